// Imaging a failing drive before the scan: the controller's wiring of the imaging room. The
// room offers the imaging on the scan options page and runs its own page; a finished image
// is listed, chosen and scanned as the wizard scans any drive.
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>

#include "devices/ui/drivesPopupController.h"
#include "imaging/ui/imagingJob.h"
#include "ui_mainwindow.h"
#include "ui_scanOptionsPageView.h"
#include "wizard/controller.h"

void controller::createImaging(const AlertFn& alertFn) {
    ImagingWidgets widgets;
    widgets.drivesPopup = scanOptionsPage().drivesPopup;
    widgets.imageFirstBox = scanOptionsPage().imageFirstBox;
    widgets.imagePathField = scanOptionsPage().imagePathField;
    widgets.imagePathBtn = scanOptionsPage().imagePathBtn;
    widgets.optionsPage = ui->scanOptionsPage;
    widgets.imagingPage = ui->imagingPage;
    widgets.tabs = tabs;
    widgets.backButton = backButton;
    widgets.nextButton = nextButton;
    widgets.mainWindow = mainWindow;
    imaging = std::make_unique<imagingJob>(widgets, volumes, alertFn);
    // After the controller has taken the new volumes (connected before this).
    connect(drivesMenu.get(), &drivesPopupController::volumesChanged, imaging.get(), &imagingJob::driveChanged);
    connect(imaging.get(), &imagingJob::imageMade, this, [this](const QString& image) {
        const auto listed = drivesMenu->imageChosen(image);
        if (!listed) return;
        volumes = *listed;
        imaging->driveChanged();
        // The wizard goes on with the image chosen: the options' checks, then the scan.
        nextStage();
    });
}
