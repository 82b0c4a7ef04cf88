/*
 * Checks how lsblk's JSON output becomes the drive list's dictionaries. The parsing functions are
 * tested directly on saved outputs, for the list of whole disks, the details of one device and its
 * serial and model. LsblkDiskQueries is then tested with commands such as cat in place of lsblk,
 * covering failures and the reuse of one run's output, and finally with the real tool. Output that
 * cannot be used gives an empty optional, not an empty dictionary.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

#include "devices/disk_queries.h"
#include "platform/whole_file.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

const fs::path kFixtures = KELVARION_FIXTURES_DIR;
// Built from kFixtures, so it must stay below it: namespace-scope constants in one source file are
// initialised in the order they are defined.
const fs::path kSysfs = kFixtures / "sysfs" / "machine";

// An unreadable fixture comes back as empty text, which the parsers answer with no dictionary, so
// a test that expects values fails on it.
std::string readFixture(const fs::path& relative) {
    return platform::readWholeFile(kFixtures / relative).value_or(std::string());
}

std::optional<DeviceInfo> lsblkInfo(const char* fixture, const char* device) {
    return deviceInfoFromLsblk(readFixture(fs::path("lsblk") / fixture), device, kSysfs);
}

}  // namespace

TEST(LsblkListing, TopLevelDevicesInOrder) {
    // Only top-level entries count as whole disks; partitions such as sdb1 are left out here but
    // can still be asked for by name.
    EXPECT_EQ(diskListingFromLsblk(readFixture("lsblk/usb_card_reader.json")),
              (json{{"WholeDisks", {"loop0", "sda", "sdb"}}}));
    // Non-objects and nameless entries are left out; a name stands in for a missing kname.
    EXPECT_EQ(diskListingFromLsblk(readFixture("lsblk/odd_output.json")), (json{{"WholeDisks", {"sdd", "sde"}}}));
}

TEST(LsblkListing, UnparsableGivesNoDictionary) {
    for (const char* fixture : {"lsblk/garbage.txt", "lsblk/no_blockdevices.json"}) {
        std::string text = readFixture(fixture);
        EXPECT_FALSE(diskListingFromLsblk(text)) << fixture;
        EXPECT_FALSE(deviceInfoFromLsblk(text, "sda", kSysfs)) << fixture;
    }
    EXPECT_FALSE(diskListingFromLsblk(""));
    EXPECT_FALSE(diskListingFromLsblk("[1, 2]"));
}

TEST(LsblkInfo, UsbCardReaderCard) {
    // The whole dictionary is compared, so an added or missing key fails the test as well as a
    // wrong value.
    EXPECT_EQ(lsblkInfo("usb_card_reader.json", "sdb1"), (json{{"DeviceNode", "/dev/sdb1"},
                                                               {"VolumeName", "Untitled"},
                                                               {"MediaName", ""},
                                                               {"MediaType", "Generic"},
                                                               {"Protocol", "USB"},
                                                               {"Ejectable", 1},
                                                               {"DeviceType", "part"}}));
    EXPECT_EQ(lsblkInfo("usb_card_reader.json", "sdb"), (json{{"DeviceNode", "/dev/sdb"},
                                                              {"VolumeName", ""},
                                                              {"MediaName", ""},
                                                              {"MediaType", "Generic"},
                                                              {"Protocol", "USB"},
                                                              {"Ejectable", 1},
                                                              {"DeviceType", "disk"}}));
}

TEST(LsblkInfo, Ejectable) {
    struct Case {
        const char* fixture;
        const char* device;
        int ejectable;
    };
    for (Case c : {
             Case{"usb_card_reader.json", "sdb", 1},   // removable, hot-pluggable
             Case{"usb_card_reader.json", "sda", 0},   // internal disk
             Case{"usb_card_reader.json", "sda2", 0},  // holds the root file system
             Case{"usb_card_reader.json", "loop0", 0},
             Case{"builtin_sd_slot.json", "mmcblk0", 1},  // RM unset, but an SD card
             Case{"builtin_sd_slot.json", "mmcblk0p1", 1},
             Case{"phone_mass_storage.json", "sdc", 1},
             Case{"emmc_system_disk.json", "mmcblk1", 0},  // eMMC holding root
             Case{"emmc_system_disk.json", "mmcblk1p1", 0},
             Case{"root_disk_hotplug.json", "sda", 0},  // hot-pluggable, but root is on it
             Case{"root_disk_hotplug.json", "sda1", 0},
             Case{"root_disk_hotplug.json", "dm-1", 0},
             Case{"odd_output.json", "sdd", 1},  // old-style "1" for RM
             Case{"odd_output.json", "sde1", 1},
         }) {
        // An empty optional would mean that the device was not found in the listing, which is a
        // different failure from a wrong Ejectable value.
        std::optional<DeviceInfo> info = lsblkInfo(c.fixture, c.device);
        ASSERT_TRUE(info) << c.fixture << " " << c.device;
        EXPECT_EQ((*info)["Ejectable"], c.ejectable) << c.fixture << " " << c.device;
    }
}

TEST(LsblkInfo, SdCardHoldingRootIsNotEjectable) {
    // A single-board computer that runs from its SD card.
    std::string text = readFixture("lsblk/emmc_system_disk.json");
    // Renames the disk and its partitions alike, since mmcblk1p1 contains the same seven
    // characters. The loop ends because the replacement does not contain the text searched for.
    for (std::size_t at; (at = text.find("mmcblk1")) != std::string::npos;) text.replace(at, 7, "mmcblk0");
    std::optional<DeviceInfo> info = deviceInfoFromLsblk(text, "mmcblk0", kSysfs);
    ASSERT_TRUE(info);
    EXPECT_EQ((*info)["Protocol"], "SD");
    // The card in builtin_sd_slot.json has the same name and protocol but is ejectable, so holding
    // the root file system outweighs being an SD card.
    EXPECT_EQ((*info)["Ejectable"], 0);
}

TEST(LsblkInfo, NamesAndMissingValues) {
    std::optional<DeviceInfo> sd = lsblkInfo("builtin_sd_slot.json", "mmcblk0");
    ASSERT_TRUE(sd);
    EXPECT_EQ((*sd)["MediaType"], "Generic");
    EXPECT_EQ((*sd)["Protocol"], "SD");

    std::optional<DeviceInfo> phone = lsblkInfo("phone_mass_storage.json", "sdc");
    ASSERT_TRUE(phone);
    EXPECT_EQ((*phone)["VolumeName"], "PHONE");
    EXPECT_EQ((*phone)["MediaName"], "File-Stor Gadget");
    EXPECT_EQ((*phone)["MediaType"], "Linux");

    std::optional<DeviceInfo> odd = lsblkInfo("odd_output.json", "sde1");
    ASSERT_TRUE(odd);
    // Quotes, percent signs and the line break must come through unchanged: a volume name is data
    // and is never to be used as a format string.
    EXPECT_EQ((*odd)["VolumeName"], "Ann's \"%@\" card\n%s%n");
    EXPECT_EQ((*odd)["MediaName"], "");  // a number where a text belongs
    EXPECT_EQ((*odd)["DeviceType"], "");

    std::optional<DeviceInfo> bare = lsblkInfo("odd_output.json", "sdd");
    ASSERT_TRUE(bare);
    EXPECT_EQ((*bare)["DeviceNode"], "/dev/sdd");
    EXPECT_EQ((*bare)["DeviceType"], "zoned-thing");

    EXPECT_FALSE(lsblkInfo("usb_card_reader.json", "sdz"));
    EXPECT_FALSE(lsblkInfo("usb_card_reader.json", ""));
}

// The real tool, run by its argument vector: a captured output stands in for lsblk.
// The serial and model of a device, told by its number: a partition without its own has its
// disk's; a device that is not listed has none.
TEST(LsblkIdentity, OfTheDeviceWithTheNumber) {
    const std::string json = R"({"blockdevices": [
        {"maj:min": "8:0", "serial": "0123456789AB", "model": "Card  Reader ", "children": [
            {"maj:min": "8:1", "serial": null, "model": null}]},
        {"maj:min": "179:0", "serial": "0x1a2b3c4d", "model": null},
        {"maj:min": "7:0", "serial": null, "model": null}]})";
    // The trailing space of the model is trimmed, but the double space inside it stays.
    EXPECT_EQ(driveIdentityFromLsblk(json, 8, 0), (DriveIdentity{"0123456789AB", "Card  Reader"}));
    EXPECT_EQ(driveIdentityFromLsblk(json, 8, 1), (DriveIdentity{"0123456789AB", "Card  Reader"}));
    EXPECT_EQ(driveIdentityFromLsblk(json, 179, 0), (DriveIdentity{"0x1a2b3c4d", ""}));
    // A listed device with null values gives an identity of empty strings, whereas the unlisted
    // 8:2 below gives no identity at all.
    EXPECT_EQ(driveIdentityFromLsblk(json, 7, 0), (DriveIdentity{"", ""}));
    EXPECT_FALSE(driveIdentityFromLsblk(json, 8, 2));
    EXPECT_FALSE(driveIdentityFromLsblk("not json", 8, 0));
}

TEST(LsblkDiskQueries, RunsTheCommand) {
    platform::DeviceSettings settings;
    settings.sysfsRoot = kSysfs;
    // The command is a vector of separate arguments, so cat can print a saved listing where lsblk
    // would print a live one.
    settings.lsblkCommand = {"cat", (kFixtures / "lsblk/usb_card_reader.json").string()};
    LsblkDiskQueries queries(settings);
    EXPECT_EQ(queries.getVolumes(), (json{{"WholeDisks", {"loop0", "sda", "sdb"}}}));
    std::optional<DeviceInfo> card = queries.getVolumeInfo("sdb1");
    ASSERT_TRUE(card);
    EXPECT_EQ((*card)["VolumeName"], "Untitled");
}

TEST(LsblkDiskQueries, FailingToolGivesNoDictionary) {
    std::string fixture = (kFixtures / "lsblk/usb_card_reader.json").string();
    // In the third command the word after the script becomes the shell's $0, so cat prints a valid
    // listing before the exit with 1. This shows that the exit status counts even when the output
    // could be parsed.
    std::vector<std::vector<std::string>> commands = {
        {"/nonexistent/lsblk"},                               // cannot be started
        {"false"},                                            // exits with an error
        {"sh", "-c", "cat \"$0\"; exit 1", fixture},          // good output, but failed
        {"cat", (kFixtures / "lsblk/garbage.txt").string()},  // unparsable
        {},
    };
    for (const auto& command : commands) {
        platform::DeviceSettings settings;
        settings.lsblkCommand = command;
        LsblkDiskQueries queries(settings);
        // An empty command has no first element, so the message must not index it.
        EXPECT_FALSE(queries.getVolumes()) << (command.empty() ? "(empty)" : command[0]);
        EXPECT_FALSE(queries.getVolumeInfo("sdb1")) << (command.empty() ? "(empty)" : command[0]);
    }
}

TEST(LsblkDiskQueries, OneObjectAnswersFromOneRun) {
    // The process id in the name keeps test processes running at the same time from overwriting
    // each other's file.
    fs::path file = fs::temp_directory_path() / ("kelvarion-lsblk-" + std::to_string(getpid()) + ".json");
    fs::copy_file(kFixtures / "lsblk/usb_card_reader.json", file, fs::copy_options::overwrite_existing);
    platform::DeviceSettings settings;
    settings.lsblkCommand = {"cat", file.string()};
    LsblkDiskQueries first(settings);
    ASSERT_TRUE(first.getVolumes());
    fs::copy_file(kFixtures / "lsblk/phone_mass_storage.json", file, fs::copy_options::overwrite_existing);
    EXPECT_TRUE(first.getVolumeInfo("sdb1"));  // the card, as the first run saw it
    // A new object runs the command again and reads the replaced file, where sdb1 does not exist.
    // The first object still found it above because it kept its earlier output.
    EXPECT_FALSE(LsblkDiskQueries(settings).getVolumeInfo("sdb1"));
    fs::remove(file);
}

TEST(LsblkDiskQueries, RealLsblkAnswers) {
    LsblkDiskQueries queries{platform::DeviceSettings{}};
    std::optional<DiskListing> listing = queries.getVolumes();
    ASSERT_TRUE(listing) << "lsblk should run on this machine";
    ASSERT_TRUE((*listing)["WholeDisks"].is_array());
    for (const auto& disk : (*listing)["WholeDisks"]) {
        // Every listed disk must also be found by name. Both answers come from the same object and
        // so from one run, which means a disk unplugged in between cannot fail the loop.
        std::optional<DeviceInfo> info = queries.getVolumeInfo(disk.get<std::string>());
        ASSERT_TRUE(info) << disk;
        EXPECT_EQ((*info)["DeviceNode"], "/dev/" + disk.get<std::string>());
    }
}
