#pragma once
// The window tests' one way into the controller's private state: the frame's widgets, the
// rooms' objects and the recovery cycle's state, by the names the controller gives them. A
// test that sets state up through it stands in for steps the user would take before.
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>

#include "imaging/ui/imagingJob.h"
#include "results/ui/foundFileFilter.h"
#include "results/ui/foundFileTableModel.h"
#include "results/ui/fullSizeViewer.h"
#include "results/ui/previewPages.h"
#include "results/ui/transferPage.h"
#include "scan/ui/scanJob.h"
#include "views/stepView.h"
#include "wizard/controller.h"

struct controllerProbe {
    controller& c;

    // The cycle's state.
    foundFileList& tableData() const { return c.tableData; }
    VolumeList& volumes() const { return c.volumes; }
    std::atomic<bool>& action() const { return c.action; }
    std::atomic<bool>& sleeping() const { return c.sleeping; }
    const std::string& destFolder() const { return c.destFolder; }
    const std::vector<std::string>& desiredFiletypes() const { return c.desiredFiletypes; }
    const FormatList& choosenFileTypes() const { return c.choosenFileTypes; }
    QTimer* RedrawTimer() const { return c.RedrawTimer; }

    // The frame's widgets.
    stepView* aStage() const { return c.aStage; }
    stepView* bStage() const { return c.bStage; }
    stepView* cStage() const { return c.cStage; }
    stepView* dStage() const { return c.dStage; }
    stepView* eStage() const { return c.eStage; }
    QStackedWidget* tabs() const { return c.tabs; }
    QPushButton* backButton() const { return c.backButton; }
    QPushButton* nextButton() const { return c.nextButton; }
    QPushButton* closeButton() const { return c.closeButton; }
    QAction* newScanAction() const { return c.newScanAction; }
    QMenu* applicationMenu() const { return c.applicationMenu; }

    // The rooms' objects.
    scanJob* job() const { return c.job.get(); }
    previewPages* previews() const { return c.previews.get(); }
    foundFileTableModel* tableModel() const { return c.tableModel; }
    foundFileFilter* tableView() const { return c.tableView; }
    transferPage* transfer() const { return c.transfer; }
    fullSizeViewer* viewer() const { return c.viewer; }
    imagingJob* imaging() const { return c.imaging.get(); }
};

inline controllerProbe probe(controller& c) { return controllerProbe{c}; }
