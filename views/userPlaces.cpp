/*
 * Sets up a file dialog around the invoking user's folders instead of the process's own.
 * Candidates are gathered in side bar order, and those that are not existing directories are
 * dropped.
 */
#include "views/userPlaces.h"

#include <QFileDialog>
#include <QList>
#include <QUrl>

#include <system_error>

#include "platform/invoking_user.h"

namespace fs = std::filesystem;

void showUsersPlaces(QFileDialog* dialog, const fs::path& start) {
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    const platform::InvokingUser user = platform::invokingUser();
    QList<QUrl> places;
    const auto add = [&places](const fs::path& folder) {
        std::error_code error;
        // With the error code a missing or unreadable folder yields false instead of throwing.
        if (fs::is_directory(folder, error))
            places.push_back(QUrl::fromLocalFile(QString::fromStdString(folder.string())));
    };
    add(user.home);
    for (const char* folder : {"Desktop", "Documents", "Pictures", "Videos", "Downloads"}) add(user.home / folder);
    // Where the desktop mounts the user's sticks and cards.
    if (!user.name.empty()) {
        // Either mount root may be absent, in which case add skips it; an empty name would have
        // listed the root itself.
        add(fs::path("/media") / user.name);
        add(fs::path("/run/media") / user.name);
    }
    add("/");
    dialog->setSidebarUrls(places);
    dialog->setDirectory(QString::fromStdString(start.string()));
}
