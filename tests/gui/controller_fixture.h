#pragma once
// A controller with its real main window for the window tests: the bundle's string table
// and signature database, a private home folder and temporary store, and a recorder in
// place of ending the application (or, with the options, a run's store as the program makes
// it, the real ending of the event loop, other resources).
#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "controller_probe.h"
#include "platform/localized.h"
#include "results/destination.h"
#include "results/ui/transferPage.h"
#include "store/temp_store.h"
#include "wizard/app_settings.h"
#include "wizard/controller.h"

namespace fs = std::filesystem;

inline std::string loc(const char* key) { return platform::localized(key); }

struct ControllerOptions {
    bool runStore = false;  // a store made as each run makes it (makeRunStore), with its owner record
    bool realEnd = false;   // terminate and terminateOnSignal end the event loop, as in the program
    fs::path resources = KELVARION_RESOURCES_DIR;
};

struct ControllerFixture {
    QTemporaryDir dir;
    fs::path home;
    fs::path store;
    int quitRequests = 0;
    std::vector<int> exitRequests;  // terminateOnSignal's exit statuses
    std::unique_ptr<controller> ctrl;

    explicit ControllerFixture(std::vector<std::string> diskImages = {}, const ControllerOptions& options = {}) {
        home = fs::path(dir.path().toStdString()) / "home";
        fs::create_directories(home);
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        for (const char* variable : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) qunsetenv(variable);
        store = fs::path(dir.path().toStdString()) / "tmp" / "Kelvarion";
        fs::create_directories(store.parent_path());
        if (options.runStore) {
            std::string error;
            store = makeRunStore(store.parent_path(), error).value_or(fs::path());
            if (store.empty()) qWarning("%s", error.c_str());
        }
        platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings");
        AppSettings settings = appSettingsFrom("https://site.test/", nullptr, options.resources, store);
        settings.diskImages = std::move(diskImages);
        ctrl = std::make_unique<controller>(settings);
        if (options.realEnd) return;
        ctrl->quitApplication = [this] { ++quitRequests; };
        ctrl->exitApplication = [this](int status) { exitRequests.push_back(status); };
    }

    // A regular file of size bytes (zeros) in the fixture's folder, usable as a disk image.
    fs::path makeImage(const std::string& name, std::size_t size) const {
        fs::path path = fs::path(dir.path().toStdString()) / name;
        std::ofstream(path, std::ios::binary) << std::string(size, '\0');
        return path;
    }
};

// Runs the application's event loop as the program runs it, with first called inside it,
// until something ends it: its exit status, or -1 when nothing did within timeoutMs.
inline int runEventLoop(const std::function<void()>& first, int timeoutMs = 20000) {
    QTimer start;
    QTimer watchdog;
    start.setSingleShot(true);
    watchdog.setSingleShot(true);
    QObject::connect(&start, &QTimer::timeout, first);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(-1); });
    start.start(0);
    watchdog.start(timeoutMs);
    return QCoreApplication::exec();
}

inline QAbstractButton* alertButton(QMessageBox* box, const QString& title) {
    if (!box) return nullptr;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) return button;
    return nullptr;
}

// Presses a button of the alert now shown; false when there is no such alert or button.
inline bool answerAlert(controller& c, const QString& title) {
    QAbstractButton* button = alertButton(c.currentAlert(), title);
    if (!button) return false;
    button->click();
    return true;
}

// Answers every alert shown with OK; returns their texts in order.
inline std::vector<std::string> drainAlerts(controller& c) {
    std::vector<std::string> texts;
    while (QMessageBox* box = c.currentAlert()) {
        texts.push_back(box->text().toStdString());
        if (!answerAlert(c, "OK")) break;
    }
    return texts;
}

// Gives the transfer folder as the checks before a scan would, for the tests that start at
// the last page.
inline void holdAsChecked(transferPage& page, const fs::path& folder) {
    int error = 0;
    std::optional<CheckedDestination> checked = holdDestination(folder.string(), std::nullopt, error);
    QVERIFY2(checked, std::strerror(error));
    page.useCheckedDestination(std::move(*checked));
}
