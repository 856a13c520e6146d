// The ISO mounter against the simulator's virtual media and the host view it
// presents (CD-ROM list, vendor and model files, the image at /dev/sr0, the
// operating system's own mount): the roads to a mount point, a busy device,
// no new device, a device that is not the processor's, the unmount; the
// host's mount listing and the USB mount-point search.
#include <gtest/gtest.h>

#include <QDir>
#include <string>
#include <vector>

#include "namespacefixture.h"
#include "rest/isomounter.h"

namespace {

using namespace resttest;

const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kImage[] = "http://repository.example/bundle.iso";
const std::string kOwnPoint = "/media/qvkivvmediaiso";
const std::string kOsPoint = "/media/osdvd";

bool mounted(const std::string& point)
{
    return kivtest::readFile("/proc/mounts").find(" " + point + " ") != std::string::npos;
}

std::vector<std::string> strings(const QStringList& list)
{
    std::vector<std::string> out;
    for (const QString& item : list)
        out.push_back(item.toStdString());
    return out;
}

class IsoMounter : public NamespaceTest {
protected:
    void SetUp() override
    {
        NamespaceTest::SetUp();
        ASSERT_TRUE(kivtest::coverHostDevices());
        kivtest::setFakeState("{}");
        kivtest::clearFakeCalls();
        plant(kDvd, R"({"busy":false,"host":null})");
    }
    void TearDown() override
    {
        kivtest::setFakeState("{}");
        NamespaceTest::TearDown();
    }

    // An image made by xorriso of a tree holding the directory, if any.
    std::string image(const std::string& name, const std::string& directory)
    {
        const std::string tree = images.file(name + ".d");
        std::string command = "mkdir -p " + tree + " && echo " + name + " > " + tree + "/name.txt";
        if (!directory.empty())
            command +=
                " && mkdir -p " + tree + "/" + directory + " && touch " + tree + "/" + directory + "/x";
        command += " && xorriso -as mkisofs -quiet -R -o " + images.file(name + ".iso") + " " + tree +
                   " 2>/dev/null";
        EXPECT_EQ(kivtest::run(command).exitCode, 0);
        return images.file(name + ".iso");
    }
    // The DVD device presents sr0 to the host when inserted.
    void host(const std::string& iso, const std::string& vendor, const std::string& model,
              const std::string& mountAt = "")
    {
        Json::Value host;
        host["device"] = "sr0";
        host["image"] = iso;
        host["vendor"] = vendor;
        host["model"] = model;
        if (!mountAt.empty())
            host["mountAt"] = mountAt;
        Json::Value device;
        device["host"] = host;
        plant(kDvd, R"({"host":null})");  // merged member by member otherwise
        plant(kDvd, compact(device));
    }
    bool inserted() { return stored(kDvd)["Inserted"].asBool(); }
    size_t ejects()
    {
        size_t n = 0;
        for (const Json::Value& e : since("PATCH", kDvd))
            n += e["body"]["Image"].isNull();
        return n;
    }
    // After an unmount: the image ejected and the host's view of it gone.
    void expectClean()
    {
        EXPECT_FALSE(inserted());
        EXPECT_FALSE(mounted(kOwnPoint));
        EXPECT_FALSE(mounted(kOsPoint));
        EXPECT_FALSE(kivtest::fileExists(kOwnPoint));
        EXPECT_FALSE(kivtest::fileExists("/dev/sr0"));
        EXPECT_FALSE(kivtest::fileExists("/sys/block/sr0"));
    }

    kivtest::TempDir images;
};

TEST_F(IsoMounter, FindsTheImageWhereverItAppears)
{
    // A drive the host had before: it is never taken for the new device.
    ASSERT_EQ(kivtest::run("mkdir -p /proc/sys/dev/cdrom && printf 'CD-ROM information\\n\\n"
                           "drive name:\\t\\tsr1\\n' > /proc/sys/dev/cdrom/info && "
                           "mkdir -p /sys/block/sr1/device && echo Zem > /sys/block/sr1/device/vendor && "
                           "echo 'Virtual DVD-ROM' > /sys/block/sr1/device/model")
                  .exitCode,
              0);
    const struct {
        const char* name;
        const char* directory;  // the bundle root in the image
        bool osMounts;
        std::vector<std::string> points;
    } cases[] = {
        {"packages", "packages", true, {kOsPoint}},
        {"swpackages", "qv/swpackages", true, {kOsPoint}},
        // Mounted by the host, but no bundle root there: the device search follows.
        {"plain", "", true, {kOsPoint, kOwnPoint}},
        {"search", "packages", false, {kOwnPoint}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        host(image(c.name, c.directory), "Zem", "Virtual DVD-ROM", c.osMounts ? kOsPoint : "");
        kivtest::clearFakeCalls();
        mark();
        CIsoMounter mounter(adapter.get());
        QStringList points{"stale"};
        ASSERT_EQ(mounter.mount(QString::fromLatin1(kImage), points, QStringLiteral("DVD")), 0);
        EXPECT_EQ(strings(points), c.points);
        EXPECT_TRUE(inserted());
        const bool searched = c.points.back() == kOwnPoint;
        EXPECT_EQ(mounter.isIsoMounted(), searched);
        EXPECT_EQ(kivtest::readFile(c.points.back() + "/name.txt"), std::string(c.name) + "\n");
        EXPECT_EQ(log->has("INFO",
                           "No new mount points found, checking whether any new Virtual DVD-ROM "
                           "device is created"),
                  searched);
        if (searched) {
            EXPECT_EQ(kivtest::fakeCalls("mount").size(), 1u) << "the device's mount (the listings are read)";
            // The bundle's image read-only; nothing on it runs or acts as a device.
            std::vector<std::string> own;
            for (const auto& argv : kivtest::fakeCalls("mount"))
                if (argv.size() > 1)
                    own.assign(argv.begin() + 1, argv.end());
            EXPECT_EQ(own, (std::vector<std::string>{"-o", "ro,nosuid,nodev,noexec", "/dev/sr0", kOwnPoint}));
            EXPECT_TRUE(log->has("INFO", "Mounted /dev/sr0 at /media/qvkivvmediaiso successfully"));
        }
        EXPECT_EQ(ejects(), 0u);

        EXPECT_EQ(mounter.unmount(QStringLiteral("DVD")), 0);
        EXPECT_EQ(kivtest::fakeCalls("umount").size(), searched ? 1u : 0u)
            << "the host's own mount is the host's to release";
        EXPECT_EQ(ejects(), 1u);
        expectClean();
        EXPECT_EQ(kivtest::readFile("/proc/sys/dev/cdrom/info").find("sr0"), std::string::npos);
        log.reset();
        log = std::make_unique<kivtest::LogCapture>();
    }
}

TEST_F(IsoMounter, BusyMediaReturnsAtOnce)
{
    plant(kDvd, R"({"busy":true})");
    CIsoMounter mounter(adapter.get());
    QStringList points;
    EXPECT_EQ(mounter.mount(QString::fromLatin1(kImage), points, QStringLiteral("DVD")), 29);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_TRUE(log->has("ERROR", "Zem Virtual Media is busy"));
    EXPECT_FALSE(log->has("INFO", "Waiting 15s for the OS to detect the mounted device"));
    EXPECT_FALSE(log->has("INFO", "driveCountAfterMount=")) << "no listing after the insert";
    EXPECT_EQ(ejects(), 0u);

    // Any other refusal is 1, and nothing was inserted to eject either.
    plant(kDvd, R"({"busy":false})");
    answers(R"([{"method":"PATCH","status":500,"count":3}])");
    EXPECT_EQ(mounter.mount(QString::fromLatin1(kImage), points, QStringLiteral("DVD")), 1);
    EXPECT_TRUE(log->has("INFO", "Failed to mount iso"));
    EXPECT_EQ(ejects(), 0u);
}

TEST_F(IsoMounter, NoNewDeviceEjectsTheImage)
{
    CIsoMounter mounter(adapter.get());
    QStringList points;
    EXPECT_EQ(mounter.mount(QString::fromLatin1(kImage), points, QStringLiteral("DVD")), 1);
    EXPECT_TRUE(log->has("INFO", "No new Virtual DVD-ROM devices are created"));
    EXPECT_TRUE(points.isEmpty());
    EXPECT_EQ(ejects(), 1u);
    EXPECT_FALSE(inserted());
    EXPECT_FALSE(mounter.isIsoMounted());
}

TEST_F(IsoMounter, ForeignDeviceLeavesTheImageInserted)
{
    host(image("foreign", "packages"), "Acme", "DVD-RW");
    CIsoMounter mounter(adapter.get());
    QStringList points;
    EXPECT_EQ(mounter.mount(QString::fromLatin1(kImage), points, QStringLiteral("DVD")), 1);
    EXPECT_TRUE(log->has("INFO", "Device sr0 is not an Zem virtual device"));
    EXPECT_TRUE(points.isEmpty());
    EXPECT_EQ(ejects(), 0u);
    EXPECT_TRUE(inserted());
    EXPECT_FALSE(mounted(kOwnPoint));

    // A fresh mounter only ejects.
    kivtest::clearFakeCalls();
    EXPECT_EQ(CIsoMounter(adapter.get()).unmount(QStringLiteral("DVD")), 0);
    EXPECT_TRUE(kivtest::fakeCalls("umount").empty());
    expectClean();
}

// A mount of a block device that is not the processor's virtual DVD-ROM
// holds a bundle root: it is not taken for the bundle, and the device search
// finds no virtual DVD-ROM either.
TEST_F(IsoMounter, AMountOfAnotherDeviceIsNotTheBundle)
{
    host(image("other", "packages"), "Acme", "DVD-RW", kOsPoint);
    CIsoMounter mounter(adapter.get());
    QStringList points;
    EXPECT_EQ(mounter.mount(QString::fromLatin1(kImage), points, QStringLiteral("DVD")), 1);
    EXPECT_TRUE(points.isEmpty());
    EXPECT_TRUE(mounted(kOsPoint));
    EXPECT_TRUE(log->has("INFO",
                         "Mount point /media/osdvd is not the DVD medium: its device /dev/sr0 is not "
                         "the Zem virtual DVD-ROM"));
    EXPECT_EQ(mounter.unmount(QStringLiteral("DVD")), 0);
    expectClean();
}

// The host's mount points come from its mount table, a blank in a name and
// all; each is listed once.
TEST_F(IsoMounter, MountPointsComeFromTheMountTable)
{
    kivtest::TempDir dir;
    const std::string point = dir.file("a b\\c");
    ASSERT_EQ(kivtest::run("mkdir -p " + kivtest::shellQuote(point) + " && /usr/bin/mount -t tmpfs 'x y' " +
                           kivtest::shellQuote(point) + " && /usr/bin/mount -t tmpfs z " +
                           kivtest::shellQuote(point))
                  .exitCode,
              0);
    int count = -1;
    QStringList list{"kept"};
    CIsoMounter::listMountPoints(count, list);
    kivtest::run("/usr/bin/umount " + kivtest::shellQuote(point) + "; /usr/bin/umount " +
                 kivtest::shellQuote(point));
    EXPECT_EQ(list.first().toStdString(), "kept");
    EXPECT_EQ(list.count(QString::fromStdString(point)), 1);
    EXPECT_TRUE(list.contains(QStringLiteral("/proc")));
    EXPECT_EQ(count, list.size() - 1);
    EXPECT_TRUE(log->has("INFO", "Inserting mountPath=" + point));
}

// A USB medium is a block device on a USB bus, wherever it is mounted (a
// blank in the name too); a mount whose source or name only says "usb", a
// disk on another bus and a FUSE mount of another user than root are none.
TEST_F(IsoMounter, UsbMediaAreBlockDevicesOnAUsbBus)
{
    kivtest::TempDir top, work;
    const std::string first = top.file("usb stick one");
    const std::string second = top.file("two");
    const std::string named = top.file("usbfake");
    const std::string ata = top.file("usbdisk");
    ASSERT_TRUE(kivtest::plantUsbMedium(first, "sdb1"));
    ASSERT_TRUE(kivtest::plantUsbMedium(second, "sdc"));
    // A disk below a SATA controller, and a mount whose source is the word usb.
    ASSERT_EQ(kivtest::run("mknod /dev/sdd1 b 8 49 && ln -s ../../devices/pci0000:00/0000:00:1f.2/ata1/host0/"
                           "target0:0:0/0:0:0:0/block/sdd/sdd1 /sys/dev/block/8:49 && mkdir -p " +
                           ata + " " + named + " && /usr/bin/mount -t tmpfs /dev/sdd1 " + ata +
                           " && /usr/bin/mount -t tmpfs usb " + named)
                  .exitCode,
              0);
    // A FUSE mount that another user made, naming a USB disk as its source
    // (made by the mount call itself; nobody serves it, nothing reads it).
    const std::string foreign = top.file("usbforeign");
    ASSERT_EQ(
        kivtest::run("mkdir -p " + foreign +
                     " && /usr/bin/python3 -c 'import ctypes, os, sys; fd = os.open(\"/dev/fuse\", "
                     "os.O_RDWR); sys.exit(ctypes.CDLL(None).mount(b\"/dev/sdb1\", sys.argv[1].encode(), "
                     "b\"fuse\", 0, (\"fd=%d,rootmode=40000,user_id=65534,group_id=65534\" % "
                     "fd).encode()) != 0)' " +
                     foreign)
            .exitCode,
        0);
    // The first holds only a directory and a hidden file of the name; each decoy the file itself.
    ASSERT_EQ(kivtest::run("mkdir " + kivtest::shellQuote(first + "/installset.json") + " && touch " +
                           kivtest::shellQuote(first + "/.installset.json") + " " + second +
                           "/InstallSet.JSON " + named + "/installset.json " + ata + "/installset.json")
                  .exitCode,
              0);
    // The search writes nothing into the working directory and reads nothing there.
    kivtest::writeFile(work.file("output.txt"), first + "\n");
    const QString saved = QDir::currentPath();
    QDir::setCurrent(QString::fromStdString(work.path()));

    QString point = "unset";
    EXPECT_TRUE(CIsoMounter::usbMountPoints(point, {QStringLiteral("installset.json")}));
    EXPECT_EQ(point.toStdString(), second);
    EXPECT_TRUE(log->has("INFO", "Available mount points for usb are " + first + " " + second));
    EXPECT_TRUE(log->has("INFO", "Mount point " + named + " is not a USB medium: its source is no device"));
    EXPECT_TRUE(
        log->has("INFO", "Mount point " + ata + " is not a USB medium: its device is not on a USB bus"));
    EXPECT_TRUE(log->has("INFO", "Mount point " + foreign +
                                     " is not a USB medium: it is a FUSE mount of another user than root"));
    point = "unset";
    EXPECT_TRUE(CIsoMounter::usbMountPoints(point, {QStringLiteral("*.cfg")}));
    EXPECT_TRUE(point.isEmpty()) << "USB mounted, but no file matches";

    for (const std::string& p : {first, second})
        kivtest::run("/usr/bin/umount " + kivtest::shellQuote(p));
    point = "unset";
    EXPECT_FALSE(CIsoMounter::usbMountPoints(point, {QStringLiteral("installset.json")}));
    EXPECT_TRUE(point.isEmpty());
    EXPECT_TRUE(log->has("INFO", "No mount points available for usb"));
    kivtest::run("/usr/bin/umount " + named + "; /usr/bin/umount " + ata + "; /usr/bin/umount -l " + foreign);

    QDir::setCurrent(saved);
    EXPECT_EQ(kivtest::run("ls -A " + work.path()).output, "output.txt\n");
    EXPECT_EQ(kivtest::readFile(work.file("output.txt")), first + "\n");
}

}  // namespace
