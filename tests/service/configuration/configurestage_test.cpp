// The configure command's stage run against the simulator's floppy device,
// whose insert mounts a FAT image (mkfs.vfat and mcopy) read-only with
// fusefat at a USB mount point and whose eject unmounts it: an image mounted
// by the run and dismounted again, one already in place and left so, a wrong
// one replaced, busy media tried three times, the mount's retries ended
// within a command's bound, URLs that are not accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "configurefixture.h"

namespace {

using namespace configuretest;

const char kFloppy[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
const std::string kFloppyAt = "/media/usbfloppy";

bool mounted(const std::string& point)
{
    return kivtest::readFile("/proc/mounts").find(" " + point + " ") != std::string::npos;
}

class Stage : public ConfigureTest {
protected:
    void SetUp() override
    {
        ConfigureTest::SetUp();
        // The floppy is a USB disk of the host's: its node and sysfs place.
        ASSERT_TRUE(kivtest::coverHostDevices());
        plant(kFloppy,
              R"({"busy":false,"Inserted":false,"Image":null,"host":{"floppyAt":")" + kFloppyAt + "\"}}");
        run("rm -rf " + kSignatures);
    }
    void TearDown() override
    {
        run("fusermount -u " + kFloppyAt + " 2>/dev/null; fusermount -u /media/usbother 2>/dev/null");
        ConfigureTest::TearDown();
    }
    // A FAT image holding the named files (each holding its name).
    std::string image(const std::string& name, const std::vector<std::string>& files)
    {
        const std::string path = images.file(name);
        mustRun("mkfs.vfat -C " + path + " 1440 > /dev/null");
        for (const std::string& file : files) {
            kivtest::writeFile(images.file(file), file + "\n");
            mustRun("mcopy -i " + path + " " + shellQuote(images.file(file)) + " ::/");
        }
        return path;
    }
    // The floppy's URL on the console's task entry.
    void uri(const std::string& url) { tasks({task("bios", 1, "/tmp/biosActuatorZIP", "Pending", url)}); }
    size_t patches(bool eject)
    {
        size_t n = 0;
        for (const Json::Value& e : since("PATCH", kFloppy))
            n += e["body"]["Image"].isNull() == eject;
        return n;
    }
    std::string staged() { return run("ls " + kSignatures).output; }

    kivtest::TempDir images;
};

TEST_F(Stage, AnImageMountedForTheRunIsCopiedAndDismounted)
{
    const std::string path =
        image("SIGNATURES.IMG", {"biosActuatorZIP.sig", "trusted-key.pub", "release-notes.txt"});
    // Written in capitals, credentials in it.
    uri("HTTPS://console:s3cret@console.invalid" + path);
    mustRun("mkdir -p " + kSignatures + " && touch " + kSignatures + "old.sig");
    mark();
    EXPECT_EQ(configure({{"stage", ""}}), std::make_pair(0, std::string()));
    EXPECT_EQ(staged(), "biosActuatorZIP.sig\nrelease-notes.txt\ntrusted-key.pub\n");
    EXPECT_EQ(kivtest::readFile(kSignatures + "trusted-key.pub"), "trusted-key.pub\n");
    EXPECT_EQ(patches(false), 1u);
    EXPECT_EQ(patches(true), 1u);
    EXPECT_FALSE(mounted(kFloppyAt));
    EXPECT_FALSE(stored(kFloppy)["Inserted"].asBool());
    EXPECT_TRUE(log->has("INFO", "KIV will mount the correct image available in TaskSettings."));
    // Long records are wrapped in the log file.
    std::string flat = log->unwrapped();
    flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
    EXPECT_NE(
        flat.find("Floppy URI [https://<********>console.invalid" + path + "] mount attempt 1 retry count 3"),
        std::string::npos);
    EXPECT_TRUE(log->has("INFO", "Floppy location = " + kFloppyAt));
    EXPECT_TRUE(log->has("INFO", "Floppy dismounted successfully"));
    EXPECT_EQ(log->text().find("s3cret"), std::string::npos);
}

TEST_F(Stage, AnImageInPlaceIsUsedAndLeftMounted)
{
    // The console's image is there already, with the storage signature only.
    const std::string path = image("present.img", {"localStorageActuatorZIP.sig", "trusted-key.pub"});
    QString tag;
    ASSERT_EQ(adapter->insertVirtualMedia(q("http://console.invalid" + path), QStringLiteral("Floppy"), tag),
              0);
    ASSERT_TRUE(mounted(kFloppyAt));
    uri("http://console.invalid/elsewhere.img");
    mark();
    EXPECT_EQ(configure({{"stage", ""}}).first, 0);
    EXPECT_EQ(staged(), "localStorageActuatorZIP.sig\ntrusted-key.pub\n");
    EXPECT_EQ(patches(false) + patches(true), 0u);
    EXPECT_TRUE(mounted(kFloppyAt));

    // A second run replaces the directory's contents with what it finds.
    ASSERT_EQ(
        adapter->insertVirtualMedia(q("http://console.invalid" + image("next.img", {"biosActuatorZIP.sig"})),
                                    QStringLiteral("Floppy"), tag),
        0);
    EXPECT_EQ(configure({{"stage", ""}}).first, 0);
    EXPECT_EQ(staged(), "biosActuatorZIP.sig\n");
}

TEST_F(Stage, AWrongImageIsReplaced)
{
    QString tag;
    ASSERT_EQ(adapter->insertVirtualMedia(q("http://console.invalid" + image("wrong.img", {"other.txt"})),
                                          QStringLiteral("Floppy"), tag),
              0);
    uri("https://console.invalid" + image("right.img", {"biosActuatorZIP.sig"}));
    mark();
    EXPECT_EQ(configure({{"stage", ""}}).first, 0);
    EXPECT_EQ(staged(), "biosActuatorZIP.sig\n");
    EXPECT_TRUE(log->has("INFO", "Required files are not available at mounted location."));
    EXPECT_TRUE(log->has("INFO", "KIV will dismount the existing image."));
    // The wrong one ejected, the right one inserted and ejected after the copy.
    EXPECT_EQ(patches(true), 2u);
    EXPECT_EQ(patches(false), 1u);
    EXPECT_FALSE(mounted(kFloppyAt));
}

TEST_F(Stage, BusyMediaIsTriedThreeTimes)
{
    plant(kFloppy, R"({"busy":true})");
    uri("https://console.invalid" + image("busy.img", {"biosActuatorZIP.sig"}));
    EXPECT_EQ(configure({{"stage", ""}}).first, 1);
    EXPECT_EQ(log->count("INFO", "Zem Virtual Media is busy."), 3);
    for (int retry : {2, 3})
        EXPECT_TRUE(log->has("INFO", "Mount attempt failed sleeping for 60 seconds before retry " +
                                         std::to_string(retry) + " out of total 3 retries."));
    EXPECT_FALSE(log->has("INFO",
                          "Mount attempt failed sleeping for 60 seconds before retry 4 out of total 3 "
                          "retries."));
    EXPECT_TRUE(log->has("INFO", "Successfully mounted the floppy drive."));
    EXPECT_TRUE(log->has("ERROR",
                         "Staging for configuration operation failed. The discovered floppy path is "
                         "incorrect"));
    EXPECT_EQ(staged(), "");
}

// The whole stage run ends within a command's bound of 3 minutes. Busy media
// fails at once and keeps its three tries; an image inserted but mounted
// nowhere costs the host's detection wait on every try, so its third try is
// given up (three tries took the run past the bound after a wrong image's
// replacement and its wait).
TEST_F(Stage, MountRetriesEndWithinTheBound)
{
    const struct {
        const char* name;
        bool wrongImageFirst;
        bool busy;
        size_t tries;
        bool cut;  // whether the retries were given up
    } cases[] = {
        {"busy media", false, true, 3, false},
        {"an image mounted nowhere", false, false, 2, true},
        {"an image mounted nowhere after a wrong image", true, false, 2, true},
    };
    const std::string cut =
        "Mount attempt failed; a retry after 60 seconds would end past the mount's time limit of 135 "
        "seconds, no more retries.";
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        run("fusermount -u " + kFloppyAt + " 2>/dev/null");
        plant(kFloppy,
              R"({"busy":false,"Inserted":false,"Image":null,"host":{"floppyAt":")" + kFloppyAt + "\"}}");
        if (c.wrongImageFirst) {
            QString tag;
            ASSERT_EQ(
                adapter->insertVirtualMedia(
                    q("http://console.invalid" + image("wrong" + std::to_string(n) + ".img", {"other.txt"})),
                    QStringLiteral("Floppy"), tag),
                0);
        }
        // An image file that is not there is inserted and mounted nowhere.
        const std::string url =
            "https://console.invalid" + images.file("absent" + std::to_string(++n) + ".img");
        uri(url);
        if (c.busy)
            plant(kFloppy, R"({"busy":true})");
        const int cutsBefore = log->count("ERROR", cut);
        const auto began = std::chrono::steady_clock::now();
        EXPECT_EQ(configure({{"stage", ""}}).first, 1);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        EXPECT_LT(took, 180.0);
        // Long records are wrapped in the log file.
        std::string flat = log->unwrapped();
        flat.erase(std::remove(flat.begin(), flat.end(), '\n'), flat.end());
        size_t tries = 0;
        for (int k = 1; k <= 3; ++k)
            tries += flat.find("[" + url + "] mount attempt " + std::to_string(k) + " retry count 3") !=
                     std::string::npos;
        EXPECT_EQ(tries, c.tries) << log->text();
        EXPECT_EQ(log->count("ERROR", cut) - cutsBefore, c.cut ? 1 : 0);
        EXPECT_EQ(staged(), "");
    }
}

TEST_F(Stage, OnlyAnHttpUrlOfAnImageIsMounted)
{
    for (const char* url : {"https://console.invalid/signatures.iso", "ftp://console.invalid/signatures.img",
                            "/tmp/signatures.img"}) {
        SCOPED_TRACE(url);
        uri(url);
        mark();
        EXPECT_EQ(configure({{"stage", ""}}).first, 1);
        EXPECT_EQ(patches(false), 0u);
    }
    tasks({task("bios", 1, "/tmp/biosActuatorZIP")});
    EXPECT_EQ(configure({{"stage", ""}}).first, 1);
    EXPECT_TRUE(log->has("ERROR", "Floppy URI not found in TaskSettings."));
}

}  // namespace
