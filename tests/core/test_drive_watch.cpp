#include "devices/drive_watch.h"

#include <poll.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "loop_device.h"
#include "scratch_dir.h"

namespace {

using namespace std::chrono_literals;

// Waits for the descriptor to become readable and drains it until it says "changed".
bool changesWithin(DriveWatch& watch, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    for (auto now = std::chrono::steady_clock::now(); now < end; now = std::chrono::steady_clock::now()) {
        pollfd ready{watch.fd(), POLLIN, 0};
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - now);
        if (poll(&ready, 1, static_cast<int>(left.count()) + 1) > 0 && watch.drain()) return true;
    }
    return false;
}

std::filesystem::path smallImage(const scratchDir& dir) {
    const std::filesystem::path image = dir / "card.img";
    std::ofstream(image, std::ios::binary).close();
    std::filesystem::resize_file(image, 1 << 20);
    return image;
}

}  // namespace

TEST(DriveWatch, TellsABlockUeventFromOthers) {
    using namespace std::string_view_literals;
    struct Case {
        std::string_view datagram;
        bool block;
    };
    const Case cases[] = {
        {"add@/devices/virtual/block/loop3\0ACTION=add\0DEVPATH=/devices/virtual/block/loop3\0SUBSYSTEM=block\0"sv,
         true},
        {"change@/devices/virtual/block/loop3\0ACTION=change\0SUBSYSTEM=block"sv, true},  // last key unended
        {"add@/devices/pci0000:00/usb1/1-1\0ACTION=add\0SUBSYSTEM=usb\0DEVTYPE=usb_device\0"sv, false},
        {"add@/devices/x\0SUBSYSTEM=blockish\0DEVNAME=SUBSYSTEM=block\0"sv, false},
        {"libudev\0\xfe\xed\xca\xfe\x28\0\0\0ACTION=add\0SUBSYSTEM=block\0DEVNAME=/dev/sdb\0"sv, true},
        {"libudev\0\xfe\xed\xca\xfe\x28\0\0\0ACTION=add\0SUBSYSTEM=usb\0"sv, false},
        {"SUBSYSTEM=block\0SUBSYSTEM=block\0"sv, false},  // no header: not a uevent
        {""sv, false},
    };
    for (const Case& c : cases) EXPECT_EQ(isBlockUevent(c.datagram), c.block) << c.datagram.substr(0, 40);
}

TEST(DriveWatch, ALoopDeviceThatComesAndGoesIsTold) {
    DriveWatch watch(1s);
    ASSERT_GE(watch.fd(), 0);
    if (!watch.followsEvents()) GTEST_SKIP() << "no kernel uevent socket here";
    scratchDir dir;
    std::optional<loopDevice> loop;
    loop.emplace(smallImage(dir), 512, loopAccess::readOnly);
    if (!loop->valid()) GTEST_SKIP() << "no loop devices here (needs root and losetup)";

    // Whether the first drain already says "changed" depends on what other drives did just
    // before (other tests attach loop devices too), so only the change itself is asserted.
    pollfd ready{watch.fd(), POLLIN, 0};
    ASSERT_GT(poll(&ready, 1, 5000), 0) << "no event for " << loop->path();
    EXPECT_TRUE(changesWithin(watch, 5s)) << loop->path() << " came";

    loop.reset();  // losetup -d
    EXPECT_TRUE(changesWithin(watch, 5s)) << "the loop device went";
}

// Events that never stop (a drive told "change" every 100 ms, far below the settle time) still
// give "changed": a burst is held back for at most three settle times.
TEST(DriveWatch, EventsThatNeverSettleAreToldAllTheSame) {
    scratchDir dir;
    std::optional<loopDevice> loop;
    loop.emplace(smallImage(dir), 512, loopAccess::readOnly);
    if (!loop->valid()) GTEST_SKIP() << "no loop devices here (needs root and losetup)";
    DriveWatch watch(500ms);
    if (!watch.followsEvents()) GTEST_SKIP() << "no kernel uevent socket here";
    const std::string uevent = "/sys/block/" + std::filesystem::path(loop->path()).filename().string() + "/uevent";
    std::atomic<bool> stop{false};
    std::thread nagging([&] {
        while (!stop) {
            std::ofstream(uevent) << "change";
            std::this_thread::sleep_for(100ms);
        }
    });
    // Told within the stream's first 5 s, while the events still come every 100 ms.
    const bool told = changesWithin(watch, 5s);
    stop = true;
    nagging.join();
    EXPECT_TRUE(told) << "changes on " << loop->path() << " held back while they go on";
}

// In a user namespace of its own the kernel's events never come: the watch looks again at its
// interval instead.
TEST(DriveWatch, WhereNoEventsComeItSaysSoAtItsInterval) {
    int toParent[2];
    ASSERT_EQ(pipe(toParent), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(toParent[0]);
        char verdict = 'u';  // no user namespace to be had
        if (unshare(CLONE_NEWUSER) == 0) {
            DriveWatch watch(300ms, 200ms);
            verdict = watch.followsEvents() ? 'e' : !changesWithin(watch, 2s) ? 's' : 'y';
        }
        (void)!write(toParent[1], &verdict, 1);
        _exit(0);
    }
    close(toParent[1]);
    char verdict = 0;
    (void)!read(toParent[0], &verdict, 1);
    close(toParent[0]);
    waitpid(child, nullptr, 0);
    if (verdict == 'u') GTEST_SKIP() << "no user namespaces here";
    EXPECT_NE(verdict, 'e') << "it listens for events that cannot come";
    EXPECT_EQ(verdict, 'y') << "it did not say to look again";
}
