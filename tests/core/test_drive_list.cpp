/*
 * Checks the list of drives offered to the user: which disks, mounted volumes and image files get
 * into it, in what order and under which names, and how it is printed. findVolumes is fed either
 * captured machine output through LsblkDiskQueries or hand-written answers from FakeQueries, plus
 * a callback that supplies the mounted volumes. Its result has two linked parts: items holds the
 * visible rows, and volumes holds the names and device paths. The tag of a drive row is its index
 * in volumes, so a change in the order of one must be matched in the other.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "devices/drive_list.h"
#include "devices/drive_list_print.h"
#include "devices/mount_info.h"
#include "platform/localized.h"
#include "printers.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;

class QuietDiagnostics : public platform::Diagnostics {
public:
    void out(std::string_view) override {}
    void err(std::string_view) override {}
    void log(std::string_view) override {}
};

// These three build expected rows. The prompt and the headings carry tag -1 because no volume
// stands behind them, and the last flag is set for headings alone. The two spaces before a drive's
// name are part of the row's text, so the printed output shows them too.
DriveItem prompt() { return {platform::localized("drive_select"), -1, true, false}; }
DriveItem heading(const char* key) { return {platform::localized(key), -1, false, true}; }
DriveItem drive(const std::string& name, int tag) { return {"  " + name, tag, true, false}; }

// The drive list of a machine captured as lsblk output and a mount table.
DriveList fixtureList(const std::string& scenario, const std::vector<std::string>& images = {}) {
    platform::DeviceSettings settings;
    // Printing a saved JSON file takes the place of running lsblk, so the result does not depend
    // on the drives of the machine that runs the test.
    settings.lsblkCommand = {"cat", (kFixtures / "lsblk" / (scenario + ".json")).string()};
    settings.mountInfoPath = kFixtures / "mountinfo" / (scenario + ".mountinfo");
    // The same sysfs tree serves each scenario; only the lsblk and mount captures differ.
    settings.sysfsRoot = kFixtures / "sysfs" / "machine";
    LsblkDiskQueries queries(settings);
    QuietDiagnostics quiet;
    // The callback borrows queries, settings and quiet from this function, so it may run only
    // during this call.
    return findVolumes(
        queries, [&] { return findWholeMedia(queries, settings, quiet); }, images);
}

// Answers shaped like the old disk utility's, for the naming and exclusion rules.
class FakeQueries : public DiskQueries {
public:
    // Left unset, this means that the system gave no disk listing at all, which is a different
    // case from a listing with no disks in it.
    std::optional<DiskListing> listing;
    std::map<std::string, DeviceInfo> infos;
    std::optional<DiskListing> getVolumes() const override { return listing; }
    std::optional<DeviceInfo> getVolumeInfo(const std::string& name) const override {
        auto it = infos.find(name);
        // A name without an entry counts as a disk the system has no answer for; tests rely on
        // this by leaving the entry out.
        if (it == infos.end()) return std::nullopt;
        return it->second;
    }
};

// Starts from an ejectable USB disk with no volume or media name, then lays the given fields over
// it, so that a case states only what differs.
DeviceInfo wholeDisk(const std::string& node, json fields) {
    DeviceInfo info = {{"DeviceNode", node}, {"Ejectable", 1},         {"VolumeName", ""},
                       {"MediaName", ""},    {"MediaType", "Generic"}, {"Protocol", "USB"}};
    // Passing {} gives a JSON null rather than an empty object, and update() throws on anything
    // but an object.
    if (fields.is_object()) info.update(fields);
    return info;
}

}  // namespace

TEST(FindVolumes, CapturedMachines) {
    struct Case {
        const char* scenario;
        std::vector<DriveItem> items;
        VolumeList volumes;
    };
    std::vector<Case> cases = {
        {"usb_card_reader",
         {prompt(), heading("logical_drives"), drive("Untitled", 0), heading("physical_drives"),
          drive("Generic USB", 1)},
         {{"Untitled", "/dev/sdb1"}, {"Generic USB", "/dev/sdb", true}}},
        {"builtin_sd_slot",
         {prompt(), heading("logical_drives"), drive("CANON_DC", 0), heading("physical_drives"),
          drive("Generic SD", 1)},
         {{"CANON_DC", "/dev/mmcblk0p1"}, {"Generic SD", "/dev/mmcblk0", true}}},
        {"phone_mass_storage",
         {prompt(), heading("logical_drives"), drive("PHONE", 0), heading("physical_drives"), drive("PHONE", 1)},
         {{"PHONE", "/dev/sdc"}, {"PHONE", "/dev/sdc", true}}},
        {"emmc_system_disk", {prompt()}, {}},
        {"root_disk_hotplug", {prompt()}, {}},
        {"odd_output",
         {prompt(), heading("logical_drives"), drive("Ann's \"%@\" card\n%s%n", 0), heading("physical_drives"),
          drive("Generic ", 1), drive("Generic ", 2)},
         {{"Ann's \"%@\" card\n%s%n", "/dev/sde1"}, {"Generic ", "/dev/sdd", true}, {"Generic ", "/dev/sde", true}}},
    };
    for (const Case& c : cases) {
        DriveList list = fixtureList(c.scenario);
        EXPECT_EQ(list.items, c.items) << c.scenario;
        EXPECT_EQ(list.volumes, c.volumes) << c.scenario;
    }
}

// Without a listing the mounted volumes are not even asked for. The logical heading still appears
// with nothing under it, whereas with a listing present it is left out when there is no logical
// drive.
TEST(FindVolumes, NoDiskListingLeavesPromptAndLogicalHeading) {
    FakeQueries none;
    bool enumerated = false;
    DriveList list = findVolumes(none,
                                 [&] {
                                     enumerated = true;
                                     // Returns a card on purpose: had the callback been used, the
                                     // card could show up in volumes.
                                     return VolumeList{{"Card", "/dev/sdb1"}};
                                 },
                                 {});
    EXPECT_EQ(list.items, (std::vector<DriveItem>{prompt(), heading("logical_drives")}));
    EXPECT_TRUE(list.volumes.empty());
    EXPECT_FALSE(enumerated);

    FakeQueries empty;
    empty.listing = json::object();
    EXPECT_EQ(findVolumes(empty, [] { return VolumeList{}; }, {}).items,
              (std::vector<DriveItem>{prompt(), heading("logical_drives")}));
}

// A volume name wins over a media name, and without either the name is media type, space,
// protocol. With a null type and protocol USB that gives " USB", leading space included. The
// volume name "Partition Type:" goes straight to type and protocol, even though a media name is
// there.
TEST(FindVolumes, WholeDiskNamesAndExclusions) {
    struct Case {
        const char* what;
        json fields;
        // No value means that the disk must be left out, and its heading with it.
        std::optional<std::string> name;
    };
    std::vector<Case> cases = {
        {"volume name", {{"VolumeName", "Holiday"}, {"MediaName", "Card Reader"}}, "Holiday"},
        {"media name", {{"MediaName", "Card Reader"}}, "Card Reader"},
        {"Partition Type: read as the name",
         {{"VolumeName", "Partition Type:"}, {"MediaName", "Card Reader"}},
         "Generic USB"},
        {"nothing but type and protocol", json::object(), "Generic USB"},
        {"absent texts count as empty", {{"VolumeName", nullptr}, {"MediaType", nullptr}}, " USB"},
        {"mounted disk image", {{"MediaName", "Apple UDIF read-only Media"}}, std::nullopt},
        {"loop device", {{"DeviceType", "loop"}}, std::nullopt},
        {"not ejectable", {{"Ejectable", 0}}, std::nullopt},
        {"ejectable as a property-list boolean", {{"Ejectable", true}}, "Generic USB"},
        {"not ejectable, boolean", {{"Ejectable", false}}, std::nullopt},
    };
    for (const Case& c : cases) {
        FakeQueries q;
        q.listing = json{{"WholeDisks", {"disk2"}}};
        q.infos["disk2"] = wholeDisk("/dev/disk2", c.fields);
        DriveList list = findVolumes(q, [] { return VolumeList{}; }, {});
        if (c.name) {
            EXPECT_EQ(list.items, (std::vector<DriveItem>{prompt(), heading("physical_drives"), drive(*c.name, 0)}))
                << c.what;
            EXPECT_EQ(list.volumes, (VolumeList{{*c.name, "/dev/disk2", true}})) << c.what;
        } else {
            EXPECT_EQ(list.items, (std::vector<DriveItem>{prompt()})) << c.what;
        }
    }

    FakeQueries plainText;  // the text form has no media name: the disk is left out
    plainText.listing = json{{"WholeDisks", {"disk2"}}};
    plainText.infos["disk2"] = wholeDisk("disk2", {});
    // The key is removed altogether, unlike the empty MediaName in the cases above, which still
    // leaves the disk listed.
    plainText.infos["disk2"].erase("MediaName");
    EXPECT_TRUE(findVolumes(plainText, [] { return VolumeList{}; }, {}).volumes.empty());
}

// Four mounted volumes go in and one comes out. The second is dropped for its name although its
// disk is ejectable, the third because it is not ejectable, and the fourth for want of an answer.
// Answers are looked up by "disk2s1", without the "/dev/" of the mounted path.
TEST(FindVolumes, LogicalDrives) {
    FakeQueries q;
    q.listing = json{{"WholeDisks", json::array()}};
    q.infos["disk2s1"] = wholeDisk("/dev/disk2s1", {});
    q.infos["disk2s2"] = wholeDisk("/dev/disk2s2", {});
    q.infos["disk0s2"] = wholeDisk("/dev/disk0s2", {{"Ejectable", 0}});
    VolumeList mounted = {{"Untitled", "/dev/disk2s1"},
                          {"my kelvarion-setup disk", "/dev/disk2s2"},
                          {"Macintosh HD", "/dev/disk0s2"},
                          {"No Name", "/dev/disk3s1"}};  // no answer for it
    DriveList list = findVolumes(q, [&] { return mounted; }, {});
    EXPECT_EQ(list.items, (std::vector<DriveItem>{prompt(), heading("logical_drives"), drive("Untitled", 0)}));
    EXPECT_EQ(list.volumes, (VolumeList{{"Untitled", "/dev/disk2s1"}}));
}

TEST(FindVolumes, DiskImagesAfterThePhysicalDrives) {
    scratchDir dir;
    fs::path image = dir / "card copy.img";
    std::ofstream(image) << std::string(4096, '\0');
    fs::create_directory(dir / "folder.img");

    // Of the four paths only the first adds a row: the folder and the missing file are passed
    // over, and the last is the same file spelled with an extra "." in its path.
    DriveList list =
        fixtureList("usb_card_reader", {image.string(), (dir / "folder.img").string(), (dir / "gone.img").string(),
                                        (dir / "." / "card copy.img").string()});
    // Five rows come from the card reader, then the image heading and one image. The image gets
    // tag 2 because the reader's two volumes hold 0 and 1.
    ASSERT_EQ(list.items.size(), 7u);
    EXPECT_EQ(list.items[5], heading("disk_images"));
    EXPECT_EQ(list.items[6], drive("card copy.img", 2));
    EXPECT_EQ(list.volumes.back(), (VolumeRecord{"card copy.img", image.string()}));
    EXPECT_EQ(list.volumes.size(), 3u);

    // Images stay when the system lists nothing.
    FakeQueries none;
    DriveList alone = findVolumes(none, [] { return VolumeList{}; }, {image.string()});
    EXPECT_EQ(alone.items, (std::vector<DriveItem>{prompt(), heading("logical_drives"), heading("disk_images"),
                                                   drive("card copy.img", 0)}));
}

// An empty result means the image can be used; otherwise the text names both the path and the
// reason. /dev/null can be opened and read, so it shows that being readable is not enough.
TEST(DiskImageProblem, RefusesWhatIsNotARegularReadableFile) {
    scratchDir dir;
    fs::path image = dir / "card.img";
    std::ofstream(image) << "x";
    EXPECT_FALSE(diskImageProblem(image.string()));

    struct Case {
        std::string path;
        std::string mentions;
    };
    for (const Case& c :
         {Case{dir.path().string(), "folder"}, Case{(dir / "missing.img").string(), std::strerror(ENOENT)},
          Case{"/dev/null", "not a regular file"}}) {
        std::optional<std::string> problem = diskImageProblem(c.path);
        // Must stop the test here, since the lines below dereference the result.
        ASSERT_TRUE(problem) << c.path;
        EXPECT_NE(problem->find(c.path), std::string::npos) << *problem;
        EXPECT_NE(problem->find(c.mentions), std::string::npos) << *problem;
    }
    EXPECT_TRUE(diskImageProblem(""));
}

TEST(PrintDriveList, HeadingsNamesAndPaths) {
    DriveList list = fixtureList("usb_card_reader");
    std::ostringstream out;
    printDriveList(out, list);
    EXPECT_EQ(out.str(), platform::localized("drive_select") + "\n" + platform::localized("logical_drives") +
                             "\n  Untitled\t/dev/sdb1\n" + platform::localized("physical_drives") +
                             "\n  Generic USB\t/dev/sdb\n");
}

// A newline, tab or escape byte inside a name is printed as visible text such as \n or \x1b, so
// the only real tab left is the one between name and path. Quotes and percent signs pass through
// unchanged.
TEST(PrintDriveList, ControlCharactersCannotBreakLines) {
    DriveList list;
    list.items = {prompt(), drive("a\nb\tc\x1b[2J %@ \"q\"", 0)};
    list.volumes = {{"a\nb\tc\x1b[2J %@ \"q\"", "/dev/sdb1"}};
    std::ostringstream out;
    printDriveList(out, list);
    EXPECT_EQ(out.str(), platform::localized("drive_select") + "\n  a\\nb\\tc\\x1b[2J %@ \"q\"\t/dev/sdb1\n");
}

TEST(PrintDriveList, NoRemovableDriveGivesJustThePrompt) {
    std::ostringstream out;
    // This scenario yields the prompt row and no volumes, so neither a heading nor a path may
    // follow.
    printDriveList(out, fixtureList("root_disk_hotplug"));
    EXPECT_EQ(out.str(), platform::localized("drive_select") + "\n");
}
