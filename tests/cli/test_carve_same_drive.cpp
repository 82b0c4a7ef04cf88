// What lies under OUTDIR (and under an image's map) decides whether kelvarion-carve writes
// onto SOURCE: an overlay whose upper folder is on the card, an ntfs-3g mount of the very image
// being carved are refused before anything is written; an exFAT stick mounted through FUSE that
// is not the card is carved into as any other drive. Needs root and the mount tools; skipped
// with the reason where they are missing.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "carver_run.h"
#include "mounted_ext4.h"
#include "support/card_image.h"

namespace fs = std::filesystem;
using namespace testSupport;

namespace {

// A file system mounted by a tool (ntfs-3g, mount.exfat-fuse), unmounted at the end whatever
// happened, before the folders under it go.
class toolMount {
public:
    toolMount(const std::vector<std::string>& mountCommand, const fs::path& mountPoint) : at(mountPoint) {
        fs::create_directories(mountPoint);
        mounted = runTool(mountCommand).has_value();
    }
    ~toolMount() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    toolMount(const toolMount&) = delete;
    toolMount& operator=(const toolMount&) = delete;
    bool mounted = false;

private:
    fs::path at;
};

// An overlay at mountPoint whose writes go to upper (and work), over lower.
class overlayMount {
public:
    overlayMount(const fs::path& lower, const fs::path& upper, const fs::path& work, const fs::path& mountPoint)
        : at(mountPoint) {
        for (const fs::path& folder : {lower, upper, work, mountPoint}) fs::create_directories(folder);
        const std::string options =
            "lowerdir=" + lower.string() + ",upperdir=" + upper.string() + ",workdir=" + work.string();
        mounted = ::mount("overlay", mountPoint.c_str(), "overlay", 0, options.c_str()) == 0;
        if (!mounted) why = std::strerror(errno);
    }
    ~overlayMount() {
        if (mounted) ::umount2(at.c_str(), MNT_DETACH);
    }
    overlayMount(const overlayMount&) = delete;
    overlayMount& operator=(const overlayMount&) = delete;
    bool mounted = false;
    std::string why;

private:
    fs::path at;
};

bool hasTool(const std::string& name) { return runTool({"sh", "-c", "command -v " + name}).has_value(); }

}  // namespace

// SOURCE is a card (an ext4 on a loop device); OUTDIR and the map lie in an overlay whose upper
// folder is a folder of that card, so writing there writes onto the card.
TEST(CarveSameDrive, AnOverlayWhoseUpperFolderIsOnTheCardIsRefused) {
    ScratchFolder scratch;
    const fs::path cardMount = scratch / "card";
    mountedExt4 card(scratch / "card.img", cardMount, 16 * 1024 * 1024);
    if (card.skipReason()) GTEST_SKIP() << *card.skipReason();
    const fs::path view = scratch / "view";
    overlayMount overlay(scratch / "lower", cardMount / "upper", cardMount / "work", view);
    if (!overlay.mounted) GTEST_SKIP() << "cannot mount an overlay here: " << overlay.why;

    const CarverResult carve = runCarver({card.loop(), (view / "recovered").string()});
    EXPECT_EQ(carve.exitCode, 2) << carve.err;
    EXPECT_NE(carve.err.find("device being scanned"), std::string::npos) << carve.err;

    const CarverResult image =
        runCarver({"--image", (scratch / "copy.img").string(), "--map", (view / "copy.map").string(), card.loop()});
    EXPECT_EQ(image.exitCode, 2) << image.err;
    EXPECT_NE(image.err.find("lies on the drive being imaged"), std::string::npos) << image.err;

    // Nothing reached the card's folder, nor was an image begun.
    EXPECT_TRUE(fs::is_empty(cardMount / "upper"));
    EXPECT_FALSE(fs::exists(scratch / "copy.img"));
}

// An NTFS image mounted with ntfs-3g (FUSE, the image as its source), carved into its own mount
// and into a bind mount of a folder of it.
TEST(CarveSameDrive, AnNtfsMountOfTheImageBeingCarvedIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount";
    if (!hasTool("mkntfs") || !hasTool("ntfs-3g")) GTEST_SKIP() << "needs mkntfs and ntfs-3g (ntfs-3g)";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
    ScratchFolder scratch;
    const fs::path image = scratch / "nt.img", mountPoint = scratch / "mnt";
    writeFile(image, {});
    fs::resize_file(image, 16 * 1024 * 1024);
    ASSERT_TRUE(runTool({"mkntfs", "-q", "-F", "-f", image.string()})) << "mkntfs failed";
    toolMount ntfs({"ntfs-3g", image.string(), mountPoint.string()}, mountPoint);
    ASSERT_TRUE(ntfs.mounted) << "ntfs-3g failed";
    writeFile(mountPoint / "photo.jpg", fixture("jpg/ia-Canon_40D.jpg"));
    fs::create_directory(mountPoint / "photos");
    const fs::path view = scratch / "view";
    fs::create_directory(view);
    ASSERT_EQ(::mount((mountPoint / "photos").c_str(), view.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    struct Unbind {
        const fs::path& at;
        ~Unbind() { ::umount2(at.c_str(), MNT_DETACH); }
    } unbind{view};
    ::sync();
    const Bytes before = readFile(image);

    for (const fs::path& outdir : {mountPoint / "recovered", view / "recovered"}) {
        const CarverResult run = runCarver({image.string(), outdir.string()});
        EXPECT_EQ(run.exitCode, 2) << run.err;
        EXPECT_NE(run.err.find("device being scanned"), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(outdir));
    }
    ::sync();
    EXPECT_TRUE(readFile(image) == before) << "the image was written";
}

// A stick that is not the card, mounted through FUSE as a desktop mounts an exFAT stick: carved
// into as any drive.
TEST(CarveSameDrive, AnExfatFuseStickThatIsNotTheCardIsCarvedInto) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a loop device";
    if (!hasTool("mkfs.exfat") || !hasTool("mount.exfat-fuse")) GTEST_SKIP() << "needs exfatprogs and exfat-fuse";
    if (::access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/fuse";
    ScratchFolder scratch;
    const Bytes photo = fixture("jpg/ia-Canon_40D.jpg");
    writeCard(scratch / "card.img", 400, {{photo, 10}});
    const fs::path stickImage = scratch / "stick.img", stick = scratch / "stick";
    writeFile(stickImage, {});
    fs::resize_file(stickImage, 128 * 1024 * 1024);  // the carver leaves 64 MiB free
    ASSERT_TRUE(runTool({"mkfs.exfat", stickImage.string()})) << "mkfs.exfat failed";
    const auto attached = runTool({"losetup", "-f", "--show", stickImage.string()});
    ASSERT_TRUE(attached) << "losetup failed";
    const std::string loop = attached->substr(0, attached->find('\n'));
    struct Detach {
        std::string loop;
        ~Detach() { runTool({"losetup", "-d", loop}); }
    } detach{loop};
    toolMount exfat({"mount.exfat-fuse", loop, stick.string()}, stick);
    ASSERT_TRUE(exfat.mounted) << "mount.exfat-fuse failed";

    const CarverResult run = runCarver({(scratch / "card.img").string(), (stick / "recovered").string()});

    EXPECT_EQ(run.exitCode, 0) << run.err;
    ASSERT_EQ(outputRows(run.out).size(), 1u) << run.out;
    EXPECT_TRUE(readFile(stick / "recovered" / "File0001.JPG") == photo);
}
