// A Qt platform plugin "planted" as another user could leave it in a folder of theirs. It
// does nothing but say that it was loaded: the file "loaded" appears beside it as soon as
// the system loads it, before Qt asks it for anything.
#include <QObject>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

namespace {

__attribute__((constructor)) void markLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<void*>(&markLoaded), &self) == 0 || !self.dli_fname) return;
    std::string marker = self.dli_fname;
    marker = marker.substr(0, marker.rfind('/') + 1) + "loaded";
    const int fd = open(marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) close(fd);
}

}  // namespace

class PlantedPlatformPlugin : public QObject {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE "planted_plugin.json")
};

#include "planted_plugin.moc"
