#include "wizard/application.h"

#include <QApplication>
#include <QMainWindow>

#include "platform/app_settings.h"
#include "platform/localized.h"
#include "scan/found_file_finishing.h"
#include "wizard/controller.h"

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvarion"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARION_VERSION));

    AppSettings settings = appSettingsFromEnvironment();
    platform::loadStringTable(settings.resources / "Localizable.strings");
    // Before any scan thread exists.
    initialiseImageReader();

    controller appController(std::move(settings));
    QApplication::setQuitOnLastWindowClosed(appController.applicationShouldTerminateAfterLastWindowClosed());
    appController.mainWindow->show();
    appController.mainWindow->raise();
    appController.mainWindow->activateWindow();
    return QApplication::exec();
}
