// The virtual DVD-ROM: finding it, mounting a real ISO image through the
// mount fake, and the choice of the package in an extracted component.
#include <gtest/gtest.h>

#include <json/json.h>

#include "platform/global.h"
#include "support/logcapture.h"
#include "support/testsupport.h"

namespace {

using Argv = std::vector<std::string>;

// Reads the text as UTF-8, which the accented name in the quoting test depends on.
QString q(const std::string& text)
{
    return QString::fromStdString(text);
}

// Cuts each program path to its base name, so "/usr/bin/mount" compares as "mount". For a name
// without a slash, rfind returns npos and adding 1 wraps to 0, which keeps the whole name.
std::vector<Argv> calls(const std::string& tool)
{
    std::vector<Argv> found = kivtest::fakeCalls(tool);
    for (Argv& argv : found)
        argv[0] = argv[0].substr(argv[0].rfind('/') + 1);
    return found;
}

void setState(const Json::Value& state)
{
    kivtest::setFakeState(Json::writeString(Json::StreamWriterBuilder(), state));
}

int sh(const std::string& command)
{
    return kivtest::run(command).exitCode;
}

bool mounted(const std::string& point)
{
    // The spaces on both sides make this match a whole field, so a longer path that begins with
    // the same text doesn't count. The kernel writes a space inside a path as \040, and callers
    // must pass it in that form.
    return kivtest::readFile("/proc/mounts").find(" " + point + " ") != std::string::npos;
}

// The options of the mount at a point, as the kernel lists them.
std::string mountOptions(const std::string& point)
{
    const std::string table = kivtest::readFile("/proc/mounts");
    const size_t at = table.find(" " + point + " ");
    if (at == std::string::npos)
        return "";
    // For "/dev/sr0 /mnt iso9660 ro,nosuid 0 0" the match is at 8, so the search starts at 8 + 4 +
    // 2 = 14, the first letter of the type. It finds the space at 21, the next one is at 31, and
    // the nine characters between them are the options.
    const size_t type = table.find(' ', at + point.size() + 2);
    const size_t end = table.find(' ', type + 1);
    return table.substr(type + 1, end - type - 1);
}

// Every option of the list is among the mount's.
bool hasOptions(const std::string& point, const std::string& wanted)
{
    // The added commas let each option be matched whole: "ro" is looked up as ",ro,", so it isn't
    // found inside a longer option. A point that isn't mounted gives ",,", in which no named
    // option is found.
    const std::string options = "," + mountOptions(point) + ",";
    size_t from = 0;
    while (from <= wanted.size()) {
        // After the last option find returns npos, and min turns that into the end of the text.
        // For "ro,nosuid" the commas are at 2 and 9, so from goes 0, 3, 10, and 10 is past the
        // size of 9, which ends the loop.
        const size_t comma = std::min(wanted.find(',', from), wanted.size());
        if (options.find("," + wanted.substr(from, comma - from) + ",") == std::string::npos)
            return false;
        from = comma + 1;
    }
    return true;
}

const std::string kMountPoint = "/media/qvkivvmediaiso";
const std::string kOptions = "ro,nosuid,nodev,noexec";

// gtest builds a new fixture object for each test, so each has its own log capture. The recorded
// calls live outside the fixture and are cleared in SetUp, since tests compare the whole list.
class Media : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kivtest::inSandbox());
        kivtest::clearFakeCalls();
    }
    kivtest::LogCapture log;
};

TEST_F(Media, FindsTheVirtualDvdRom)
{
    // The entry "keep" shows both outcomes: it survives when the drive list can't be opened, and
    // is replaced, not added to, once the list can be read.
    QStringList devices{"keep"};
    CGlobal::findCdromDevices(devices);
    EXPECT_EQ(devices, QStringList{"keep"});
    EXPECT_TRUE(log.has("INFO", "Failed to open file [/proc/sys/dev/cdrom/info] in read only mode"));

    // A host with two CD-ROM drives, the second of them the virtual DVD-ROM.
    ASSERT_TRUE(kivtest::coverHostDevices());
    ASSERT_EQ(sh("mkdir -p /proc/sys/dev/cdrom && printf 'CD-ROM information, Id: cdrom.c 3.20\\n\\n"
                 "drive name:\\t\\tsr1\\tsr0\\ndrive speed:\\t\\t24\\t1\\n' > /proc/sys/dev/cdrom/info"),
              0);
    CGlobal::findCdromDevices(devices);
    // The order is the one in the "drive name:" line, not a sorted one.
    EXPECT_EQ(devices, (QStringList{"sr1", "sr0"}));
    EXPECT_TRUE(log.has("INFO", "Found [2] number of CDROm devices"));

    // The vendor may be Zem or BMC and trailing blanks don't matter, but case does: "zem" fails.
    // Vendor and model must both fit, so a right model with an empty vendor fails too.
    const struct {
        const char* vendor;
        const char* model;
        int result;
    } cases[] = {
        {"Zem     \\n", "Virtual DVD-ROM \\n", 0}, {"BMC\\n", "Virtual DVD-ROM\\n", 0},
        {"zem\\n", "Virtual DVD-ROM\\n", 1},       {"Zem\\n", "Virtual CD-ROM\\n", 1},
        {"\\n\\n", "Virtual DVD-ROM\\n", 1},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(
            sh(std::string("mkdir -p /sys/block/sr0/device && printf '") + c.vendor +
               "' > /sys/block/sr0/device/vendor && printf '" + c.model + "' > /sys/block/sr0/device/model"),
            0);
        // The argument is both input and output, so it is set afresh for each row. A match turns
        // "sr0" into "/dev/sr0"; otherwise the bare name stays.
        QString device = "sr0";
        EXPECT_EQ(CGlobal::findVirtualMediaDevice(device), c.result) << c.vendor << c.model;
        EXPECT_EQ(device, c.result == 0 ? "/dev/sr0" : "sr0");
    }
    EXPECT_TRUE(log.has("INFO", "Found Zem virtual media created device at /dev/sr0"));
    // Three of the five rows fail, yet this message is expected twice, so one of the failures is
    // reported without it.
    EXPECT_EQ(log.count("ERROR", "Mounted devices does not match Zem virtual media"), 2);
    EXPECT_TRUE(log.has("ERROR", "CDROM device sr0 vendor zem model Virtual DVD-ROM"));
    QString missing = "sr7";
    EXPECT_EQ(CGlobal::findVirtualMediaDevice(missing), 1);
    EXPECT_EQ(missing, "sr7");
}

TEST_F(Media, MountsAndUnmountsTheIsoImage)
{
    kivtest::TempDir dir;
    // The image is written to the path /dev/sr0 itself, so the mount below can use the name a real
    // drive would have.
    ASSERT_EQ(sh("mkdir " + dir.file("iso") + " && echo bundle > " + dir.file("iso") +
                 "/bundle.txt && xorriso -as mkisofs -quiet -o /dev/sr0 " + dir.file("iso") + " 2>/dev/null"),
              0);
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    // Read-only, and nothing on the image runs or acts as a device.
    EXPECT_EQ(calls("mount"), std::vector<Argv>{Argv({"mount", "-o", kOptions, "/dev/sr0", kMountPoint})});
    ASSERT_TRUE(mounted(kMountPoint));
    // The recorded call shows what was asked for; this shows what the mount table holds, so an
    // option that was passed but had no effect would be noticed.
    EXPECT_TRUE(hasOptions(kMountPoint, kOptions)) << mountOptions(kMountPoint);
    EXPECT_EQ(kivtest::readFile(kMountPoint + "/bundle.txt"), "bundle\n");
    EXPECT_TRUE(log.has("INFO", "Mounting virtual media using command [mount -o " + kOptions + " /dev/sr0 " +
                                    kMountPoint + " > /dev/null 2>&1]"));

    EXPECT_TRUE(CGlobal::unmountVirtualMedia(q(kMountPoint)));
    EXPECT_FALSE(mounted(kMountPoint));
    EXPECT_FALSE(kivtest::fileExists(kMountPoint));
    EXPECT_TRUE(log.has("INFO", "Unmount command returned 0"));
    // The first unmount also removed the folder, so this second one fails, and umount's status 32
    // reaches the log while the caller just gets false.
    EXPECT_FALSE(CGlobal::unmountVirtualMedia(q(kMountPoint)));  // nothing mounted there
    EXPECT_TRUE(log.has("INFO", "Unmount command returned 32"));

    // Through a loop device, at a directory of the caller's.
    const std::string point = dir.file("loop point");
    EXPECT_EQ(CGlobal::mountIsoLoop("/dev/sr0", q(point)), 0);
    EXPECT_EQ(calls("mount").back(), Argv({"mount", "-o", "loop," + kOptions, "/dev/sr0", point}));
    // The directory name has a space on purpose: the call above must carry it as one argument,
    // while the mount table spells it \040.
    EXPECT_TRUE(mounted(dir.file("loop\\040point")));
    EXPECT_TRUE(hasOptions(dir.file("loop\\040point"), kOptions)) << mountOptions(dir.file("loop\\040point"));
    // The test takes this mount down itself, using the real path with its space, quoted for the
    // shell.
    EXPECT_EQ(sh("/usr/bin/fusermount -u " + kivtest::shellQuote(point)), 0);
}

TEST_F(Media, FailedMountLeavesNoMountPoint)
{
    Json::Value state;
    state["mount"]["rc"] = 32;
    setState(state);
    // mountVirtualMedia returns 0 although the mount failed with 32; the failure shows only in the
    // log and in the missing mount point. mountIsoLoop, below, returns 1 in the same situation.
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    EXPECT_TRUE(log.has("INFO", "Mount command failed with status [32]"));
    EXPECT_FALSE(kivtest::fileExists(kMountPoint));
    kivtest::TempDir dir;
    kivtest::writeFile(dir.file("keep"), "");
    // Both a and a/b are missing at first, so both have to be removed again after the failure,
    // while the directory that holds them stays.
    EXPECT_EQ(CGlobal::mountIsoLoop("/dev/sr0", q(dir.file("a/b"))), 1);
    EXPECT_FALSE(kivtest::fileExists(dir.file("a")));
    EXPECT_TRUE(kivtest::fileExists(dir.file("keep")));
}

// Only the mount point goes, and only what the tool made: an empty /media,
// a folder that was there before, stay.
TEST_F(Media, OnlyTheMountPointItMadeIsRemoved)
{
    kivtest::TempDir dir;
    ASSERT_EQ(sh("mkdir " + dir.file("iso") + " && echo bundle > " + dir.file("iso") +
                 "/bundle.txt && xorriso -as mkisofs -quiet -o /dev/sr0 " + dir.file("iso") + " 2>/dev/null"),
              0);
    setState(Json::Value(Json::objectValue));
    // /media holds nothing but the mount point.
    ASSERT_EQ(sh("mkdir -p /media && find /media -mindepth 1 -delete"), 0);
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    ASSERT_TRUE(mounted(kMountPoint));
    EXPECT_TRUE(CGlobal::unmountVirtualMedia(q(kMountPoint)));
    EXPECT_FALSE(kivtest::fileExists(kMountPoint));
    EXPECT_TRUE(kivtest::fileExists("/media"));

    // A failed mount at a folder below one that was there (and empty).
    ASSERT_EQ(sh("mkdir " + dir.file("there")), 0);
    Json::Value state;
    state["mount"]["rc"] = 32;
    setState(state);
    EXPECT_EQ(CGlobal::mountIsoLoop("/dev/sr0", q(dir.file("there/new/point"))), 1);
    EXPECT_FALSE(kivtest::fileExists(dir.file("there/new")));
    EXPECT_TRUE(kivtest::fileExists(dir.file("there")));
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 0);
    EXPECT_FALSE(kivtest::fileExists(kMountPoint));
    EXPECT_TRUE(kivtest::fileExists("/media"));

    // A link at the mount point is never mounted over or followed.
    setState(Json::Value(Json::objectValue));
    kivtest::clearFakeCalls();
    ASSERT_EQ(sh("ln -s " + dir.file("there") + " " + kMountPoint), 0);
    // Here the result is 1, unlike the 0 after a failed mount: a mount point that can't be
    // prepared is reported to the caller.
    EXPECT_EQ(CGlobal::mountVirtualMedia("/dev/sr0"), 1);
    EXPECT_TRUE(log.has("INFO", "Creating path [" + kMountPoint + "] failed: " + kMountPoint + " is a link"));
    EXPECT_TRUE(calls("mount").empty());
    EXPECT_FALSE(mounted(dir.file("there")));
    // The mount point's path is shared by the tests, so a link left here would make later mounts
    // fail.
    ASSERT_EQ(sh("rm " + kMountPoint), 0);
}

TEST_F(Media, OutsideNamesReachTheToolAsOneWord)
{
    // With each tool failing, nothing stays mounted and the directories made for the mounts are
    // removed again. The calls are recorded all the same, and they are what this test compares.
    Json::Value state;
    state["mount"]["rc"] = 32;
    state["umount"]["rc"] = 32;
    state["df"]["rc"] = 1;
    setState(state);
    // Relative names are created (and removed again) in a directory of ours.
    kivtest::TempDir work;
    const QString saved = QDir::currentPath();
    QDir::setCurrent(q(work.path()));
    // Covers a blank, a lone quote, a command separator, both forms of command substitution, a
    // newline, and a UTF-8 letter with a wildcard. The touch commands would leave /tmp/pwned
    // behind if a shell ever ran them.
    const std::string names[] = {
        "/dev/sr0 x",         "it's",
        "a;touch /tmp/pwned", "$(touch /tmp/pwned)",
        "`touch /tmp/pwned`", "line\ntouch /tmp/pwned",
        "caf\xc3\xa9 *",
    };
    for (const std::string& name : names) {
        kivtest::clearFakeCalls();
        CGlobal::mountVirtualMedia(q(name));
        CGlobal::unmountVirtualMedia(q(name));
        CGlobal::mountIsoLoop(q(name), q(name + "2"));
        quint64 bytes = 0;
        CGlobal::freeDiskSpace(q(name), bytes);
        // Compares the full list in call order, so a name split in two, or an extra command, fails
        // the test. The calls are cleared for each name to make that possible.
        EXPECT_EQ(calls("mount"), (std::vector<Argv>{{"mount", "-o", kOptions, name, kMountPoint},
                                                     {"mount", "-o", "loop," + kOptions, name, name + "2"}}));
        EXPECT_EQ(calls("umount"), std::vector<Argv>{Argv({"umount", name})});
        EXPECT_EQ(calls("df"), std::vector<Argv>{Argv({"df", "-P", "--", name})});
    }
    QDir::setCurrent(saved);
    EXPECT_FALSE(kivtest::fileExists("/tmp/pwned"));
    // Slashes in the names make nested levels: "a;touch /tmp/pwned2" is three directories deep. An
    // empty listing shows that all of them were removed.
    EXPECT_EQ(kivtest::run("ls -A " + work.path()).output, "");
}

TEST_F(Media, ChoosesThePackageOfAComponent)
{
    // At level 1 a name ending in -VMw.zip, in any case, wins if bundles are allowed. Next comes
    // the executable: .vmexe below version 7, .vmexe64 from 7 on. A plain zip is taken when
    // neither is there, but never metadata.zip. At level 2 only a zip counts, and two of them give
    // no answer.
    const struct {
        const char* os;  // what "vmware -v" prints
        int level;
        bool bundles;
        const char* files;
        const char* answer;  // empty: none
    } cases[] = {
        {"VMware ESXi 7.0.0 build-1", 1, true, "a.zip b.vmexe64", "b.vmexe64"},
        {"VMware ESXi 7.0.0 build-1", 1, true, "a-VMw.zip b.vmexe64", "a-VMw.zip"},
        {"VMware ESXi 7.0.0 build-1", 1, false, "a-VMw.zip b.vmexe64", "b.vmexe64"},
        {"VMware ESXi 7.0.0 build-1", 1, false, "a-VMw.zip", ""},
        {"VMware ESXi 7.0.0 build-1", 1, true, "A-vmw.ZIP", "A-vmw.ZIP"},
        {"VMware ESXi 6.7.0 build-1", 1, true, "c.vmexe c.vmexe64", "c.vmexe"},
        {"VMware ESXi 7.0.3 build-1", 1, true, "c.vmexe c.vmexe64", "c.vmexe64"},
        {"", 1, true, "d.vmexe64 D.VMEXE", "D.VMEXE"},  // no version: below 7
        {"VMware ESXi 7.0.0 build-1", 2, true, "inner.zip", "inner.zip"},
        {"VMware ESXi 7.0.0 build-1", 2, true, "inner.zip other.zip", ""},
        {"VMware ESXi 7.0.0 build-1", 2, true, "x.vmexe64", ""},
        {"VMware ESXi 7.0.0 build-1", 1, true, "metadata.zip", ""},
        {"VMware ESXi 7.0.0 build-1", 1, true, "metadata.zip pkg.zip", "pkg.zip"},
    };
    for (const auto& c : cases) {
        kivtest::TempDir dir;
        // The directory sub.zip has a fitting name but isn't a file. If it were counted, the level
        // 2 row with inner.zip alone would see two candidates and fail.
        ASSERT_EQ(sh("cd " + dir.path() + " && touch " + c.files + " && mkdir sub.zip"), 0);
        Json::Value state;
        state["vmware"]["stdout"] = c.os;
        setState(state);
        CGlobal::componentBundleAllowed = c.bundles;
        // A marker that shows the argument is left as it was when no package is chosen.
        QString package = "unset";
        const int result = CGlobal::findComponentPackages(q(dir.path()), package, c.level);
        const std::string expected = c.answer;
        EXPECT_EQ(result, expected.empty() ? 1 : 0) << c.os << " / " << c.files;
        EXPECT_EQ(package.toStdString(), expected.empty() ? "unset" : expected) << c.os << " / " << c.files;
    }
    // The flag is static and the last row need not leave it as other tests expect, so it is set
    // back here.
    CGlobal::componentBundleAllowed = true;
    // Four rows have an empty answer, and each logs this line once.
    EXPECT_EQ(log.count("ERROR", "No Firmware or Software component found"), 4);
}

}  // namespace
