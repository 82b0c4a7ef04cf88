#pragma once
// A loop device over an image file, for tests that need a real block device. Needs root
// and losetup; valid() is false where neither is at hand. Read-only (losetup -r), it reads a
// file that cannot be written, such as the failing card's: through the kernel's page cache and
// read-ahead, as a card in a USB reader is read.
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

enum class loopAccess { readWrite, readOnly };

class loopDevice {
public:
    loopDevice(const std::filesystem::path& image, unsigned sectorSize = 512,
               loopAccess access = loopAccess::readWrite) {
        if (geteuid() != 0) return;
        std::vector<std::string> args{"losetup", "--find", "--show", "--sector-size", std::to_string(sectorSize)};
        if (access == loopAccess::readOnly) args.push_back("--read-only");
        args.push_back(image.string());
        std::string out = run(args);
        while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
        if (out.rfind("/dev/loop", 0) == 0) node = out;
    }
    ~loopDevice() {
        if (!node.empty()) run({"losetup", "--detach", node});
    }
    loopDevice(const loopDevice&) = delete;
    loopDevice& operator=(const loopDevice&) = delete;

    bool valid() const { return !node.empty(); }
    const std::string& path() const { return node; }

private:
    // Runs the program with these arguments (no shell) and gives its standard output.
    static std::string run(const std::vector<std::string>& args) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0) return {};
        const pid_t child = fork();
        if (child == 0) {
            dup2(pipeEnds[1], STDOUT_FILENO);
            close(pipeEnds[0]);
            close(pipeEnds[1]);
            std::vector<char*> argv;
            for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        close(pipeEnds[1]);
        std::string out;
        char buffer[256];
        ssize_t got;
        while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<std::size_t>(got));
        close(pipeEnds[0]);
        int status = 0;
        if (child > 0) waitpid(child, &status, 0);
        return out;
    }

    std::string node;
};
