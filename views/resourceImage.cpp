/*
 * Holds one folder choice for the whole process and reads the image file again at each call.
 */
#include "views/resourceImage.h"

#include "platform/bundle.h"

#include <optional>

namespace {

// A function's static is made at first use, so initialisation order across files cannot matter.
std::optional<std::filesystem::path>& chosenFolder() {
    static std::optional<std::filesystem::path> folder;
    return folder;
}

}  // namespace

void setImageFolder(const std::filesystem::path& folder) { chosenFolder() = folder; }

QImage resourceImage(const QString& fileName) {
    const auto folder = chosenFolder().value_or(platform::resourcesPath());
    return QImage(QString::fromStdString((folder / fileName.toStdString()).string()));
}
