#include "wizard/application.h"

#include <QApplication>
#include <QMainWindow>

#include "platform/diagnostics.h"
#include "platform/localized.h"
#include "scan/found_file_finishing.h"
#include "wizard/app_settings.h"
#include "wizard/controller.h"
#include "wizard/terminationWatch.h"

void watchTermination(terminationWatch& watch, controller& appController) {
    QObject::connect(&watch, &terminationWatch::signalled, &appController, &controller::terminateOnSignal);
    // Made before the exit handler is registered, so that the clean-up can still log.
    platform::systemDiagnostics();
    watch.setExitCleanUp([&appController] { appController.applicationWillTerminate(); });
}

int runApplication(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kelvarion"));
    QApplication::setApplicationVersion(QStringLiteral(KELVARION_VERSION));
    // Before the run's store is made: from here on an ending signal waits in the watch until
    // the event loop takes it.
    terminationWatch watch;

    AppSettings settings = appSettingsFromEnvironment();
    platform::loadStringTable(settings.resources / "Localizable.strings");
    // Before any scan thread exists.
    initialiseImageReader();

    controller appController(std::move(settings));
    watchTermination(watch, appController);
    QApplication::setQuitOnLastWindowClosed(appController.applicationShouldTerminateAfterLastWindowClosed());
    appController.window()->show();
    appController.window()->raise();
    appController.window()->activateWindow();
    return QApplication::exec();
}
