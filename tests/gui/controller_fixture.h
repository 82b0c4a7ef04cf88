#pragma once
// A controller with its real main window for the window tests: the bundle's string table
// and signature database, a private home folder and temporary store, and a recorder in
// place of ending the application.
#include <QAbstractButton>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QtTest>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/app_settings.h"
#include "platform/localized.h"
#include "results/destination.h"
#include "results/ui/transferPage.h"
#include "wizard/controller.h"

namespace fs = std::filesystem;

inline std::string loc(const char* key) { return platform::localized(key); }

struct ControllerFixture {
    QTemporaryDir dir;
    fs::path home;
    fs::path store;
    int quitRequests = 0;
    std::unique_ptr<controller> ctrl;

    explicit ControllerFixture(std::vector<std::string> diskImages = {}) {
        home = fs::path(dir.path().toStdString()) / "home";
        fs::create_directories(home);
        qputenv("HOME", QByteArray::fromStdString(home.string()));
        for (const char* variable : {"PKEXEC_UID", "SUDO_UID", "SUDO_GID"}) qunsetenv(variable);
        store = fs::path(dir.path().toStdString()) / "tmp" / "Kelvarion";
        fs::create_directories(store.parent_path());
        platform::loadStringTable(fs::path(KELVARION_RESOURCES_DIR) / "Localizable.strings");
        AppSettings settings = appSettingsFrom("https://site.test/", nullptr, KELVARION_RESOURCES_DIR, store);
        settings.diskImages = std::move(diskImages);
        ctrl = std::make_unique<controller>(settings);
        ctrl->quitApplication = [this] { ++quitRequests; };
    }

    // A regular file of size bytes (zeros) in the fixture's folder, usable as a disk image.
    fs::path makeImage(const std::string& name, std::size_t size) const {
        fs::path path = fs::path(dir.path().toStdString()) / name;
        std::ofstream(path, std::ios::binary) << std::string(size, '\0');
        return path;
    }
};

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
