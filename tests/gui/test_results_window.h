#pragma once
// A small window with the widgets that the results pages use: the window's own preview and
// save and finish pages, a table and the transfer's other widgets, for the window tests of the results classes.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QWidget>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/localized.h"
#include "results/found_file_list.h"
#include "results/preview_page.h"
#include "results/ui/previewPageView.h"
#include "results/ui/resultsWidgets.h"
#include "results/ui/saveFinishPageView.h"
#include "ui_previewPageView.h"
#include "ui_saveFinishPageView.h"
#include "views/myImageView.h"

struct ResultsTestWindow {
    QWidget window;
    previewPageView* preview = new previewPageView;  // the window's preview page
    const Ui::previewPageView& p = preview->form();
    saveFinishPageView* saveFinish = new saveFinishPageView;  // the window's save and finish page
    const Ui::saveFinishPageView& s = saveFinish->form();
    QTableView* table = new QTableView;
    ResultsWidgets w;  // the transfer's
    std::vector<myImageView*> imageSlots = preview->pictureSlots();
    std::vector<QCheckBox*> boxes = preview->checkBoxes();
    std::vector<std::pair<std::string, int>> alerts;
    AlertFn alert = [this](const std::string& message, int type) { alerts.push_back({message, type}); };

    ResultsTestWindow() {
        // No string table: every text is its key, so the tests can read the keys back.
        platform::loadStringTable("/nonexistent/Localizable.strings");
        auto* layout = new QVBoxLayout(&window);
        w.mainWindow = &window;
        w.previewPage = preview;
        w.saveFinishPage = saveFinish;
        w.destFolderField = new QLineEdit;
        w.backButton = new QPushButton("Back");
        w.nextButton = new QPushButton("Next");
        for (QWidget* widget :
             std::initializer_list<QWidget*>{table, preview, saveFinish, w.destFolderField, w.backButton, w.nextButton})
            layout->addWidget(widget);
        window.resize(800, 900);
    }
};

inline std::string fixture(const std::string& relative) { return std::string(KELVARION_FIXTURES_DIR) + "/" + relative; }

inline std::string fileName(int number, const std::string& ext) {
    char name[64];
    std::snprintf(name, sizeof name, "File%04d.%s", number, ext.c_str());
    return name;
}

inline QByteArray fileBytes(const std::filesystem::path& path) {
    QFile file(QString::fromStdString(path.string()));
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

inline void writeBytes(const std::filesystem::path& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path.string()));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Records named File0001.<ext>... with their files copied into store from the fixtures.
inline foundFileList carvedFiles(const std::filesystem::path& store, const std::vector<std::string>& fixtures) {
    foundFileList list;
    int number = 1;
    for (const std::string& source : fixtures) {
        std::string ext = source.substr(source.rfind('.') + 1);
        for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const std::string name = fileName(number, ext);
        writeBytes(store / name, fileBytes(fixture(source)));
        list.append({number, name, "1 kB", "", ext, 1});
        ++number;
    }
    return list;
}
