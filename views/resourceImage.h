#pragma once
// The application's image resources, looked up by file name.
#include <QImage>
#include <QString>

#include <filesystem>

// The folder the images are read from; platform::resourcesPath() until set otherwise.
void setImageFolder(const std::filesystem::path& folder);

// The image `fileName` (for example "left_panel_checked.png") of that folder; a null
// image when it is missing or does not decode.
QImage resourceImage(const QString& fileName);
