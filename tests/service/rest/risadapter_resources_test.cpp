// The gateway's resources against the simulator: virtual media (insert,
// busy, eject, each device type's own device), the processor's clock, the
// external manager, the certificate-login settings, the task queue and the
// message that says why the processor cannot be reached.
#include <gtest/gtest.h>

#include <unistd.h>

#include <QDateTime>
#include <cstdlib>
#include <string>

#include "namespacefixture.h"

namespace {

using namespace resttest;

// The lookup goes by the media types a device reports: the tests expect the floppy on device 1 and
// the DVD on device 2.
const char kFloppy[] = "/redfish/v1/Managers/1/VirtualMedia/1/";
const char kDvd[] = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char kImage[] = "http://repository.example/bundle.iso";

class Resources : public NamespaceTest {};

// One adapter is used throughout, since the test also covers what it remembers: the device found
// for one type must not be used for another, and must not be looked up again for the same one.
TEST_F(Resources, VirtualMediaOfEachTypeIsInsertedAndEjected)
{
    EXPECT_FALSE(adapter->isVirtualMediaInserted(QStringLiteral("DVD"), etag));
    // Inserted as "dvd" and then queried as "DVD", so the type has to match in any letter case.
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("dvd"), etag), 0);
    EXPECT_TRUE(stored(kDvd)["Inserted"].asBool());
    EXPECT_TRUE(adapter->isVirtualMediaInserted(QStringLiteral("DVD"), etag));
    EXPECT_TRUE(log->has("INFO", "Zem Virtual media is mounted :YES"));
    const Json::Value dvdBody = since("PATCH", kDvd).at(0)["body"];
    // A DVD insert also sends the boot option, set to false. The floppy's body further down holds
    // only the image.
    EXPECT_EQ(dvdBody, parse(std::string(R"({"Image":")") + kImage +
                             R"(","Oem":{"Zorvex":{"BootOnNextServerReset":false}}})"));

    // The floppy is its own device, though the DVD's was found first.
    mark();
    EXPECT_EQ(adapter->insertVirtualMedia(QStringLiteral("http://repository.example/config.img"),
                                          QStringLiteral("Floppy"), etag),
              0);
    // Asserted, not just expected, because the next check indexes the first element and would read
    // past the end of an empty list.
    ASSERT_EQ(since("PATCH", kFloppy).size(), 1u);
    EXPECT_EQ(since("PATCH", kFloppy)[0]["body"],
              parse(std::string(R"({"Image":"http://repository.example/config.img"})")));
    EXPECT_TRUE(since("PATCH", kDvd).empty());

    // Each type's device is looked up once.
    mark();
    EXPECT_EQ(adapter->ejectVirtualMedia(QStringLiteral("DVD")), 0);
    // Exactly two calls, the write and its read-back. A GET of the managers or of the media list
    // here would mean that the device was looked up again.
    EXPECT_EQ(calls(), (std::vector<std::string>{"PATCH " + std::string(kDvd), "GET " + std::string(kDvd)}));
    // Ejecting is a PATCH that sets the image to null on the DVD's device alone, which is why the
    // floppy is still inserted at the end.
    EXPECT_EQ(since("PATCH", kDvd)[0]["body"], parse(std::string(R"({"Image":null})")));
    EXPECT_TRUE(log->has("INFO", "ret:0"));
    EXPECT_FALSE(stored(kDvd)["Inserted"].asBool());
    EXPECT_TRUE(stored(kDvd)["Image"].isNull());
    EXPECT_TRUE(stored(kFloppy)["Inserted"].asBool());
}

TEST_F(Resources, BusyMediaIsTheirOwnResult)
{
    // In this state the simulator refuses the insert. The adapter still makes its three tries, and
    // the result is 29 rather than the 21 of an ordinary 400.
    plant(kDvd, R"({"busy":true})");
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD"), etag), 29);
    EXPECT_EQ(since("PATCH", kDvd).size(), 3u) << "tried three times first";
    EXPECT_FALSE(stored(kDvd)["Inserted"].asBool());

    // The text in any letter case; another 400 stays 21.
    answers(R"([{"method":"PATCH","status":400,"count":3,"body":{"error":{"message":"MAXIMUM NUMBER OF )"
            R"(CONNECTIONS ARE ALREADY ESTABLISHED"}}}])");
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD"), etag), 29);
    // Same status, different text: only the message separates 29 from 21. The count of 3 gives
    // every try the same reply, so the last one cannot succeed.
    answers(R"([{"method":"PATCH","status":400,"count":3,"body":{"error":{"message":"bad image"}}}])");
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("DVD"), etag), 21);
}

TEST_F(Resources, NoDeviceOfTheTypeIsAFailedLookup)
{
    // One manager, given as an object, whose media has no floppy.
    plant("/redfish/v1/Managers/", R"({"Members":{"@odata.id":"/redfish/v1/Managers/1/"}})");
    // Device 1 now offers only a USB stick, so no device matches a floppy. Insert and eject then
    // return 1 without sending a PATCH.
    plant(kFloppy, R"({"MediaTypes":["USBStick"]})");
    EXPECT_EQ(adapter->insertVirtualMedia(QString::fromLatin1(kImage), QStringLiteral("Floppy"), etag), 1);
    EXPECT_EQ(adapter->ejectVirtualMedia(QStringLiteral("Floppy")), 1);
    EXPECT_FALSE(adapter->isVirtualMediaInserted(QStringLiteral("Floppy"), etag));
    EXPECT_EQ(log->count("INFO", "Not able to retreive the virtual media path"), 2);
    EXPECT_TRUE(since("PATCH", kFloppy).empty());
    // The starting value shows whether the lookup writes its output. It returns 0 and leaves the
    // text alone when no device matches, so a caller cannot tell from the result alone that a
    // device was found.
    QString uri = QStringLiteral("kept");
    EXPECT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("Floppy")), 0) << "every fetch succeeded";
    EXPECT_EQ(uri.toStdString(), "kept");
    EXPECT_EQ(adapter->getVirtualMediaUri(uri, QStringLiteral("DVD")), 0) << "the single manager is walked";
    EXPECT_EQ(uri.toStdString(), kDvd);
}

TEST_F(Resources, ClockOfTheProcessor)
{
    // The processor's own time is passed on as it stands, with no conversion of format or zone.
    setState("processor.dateTime", R"("2031-05-06T07:08:09Z")");
    EXPECT_EQ(adapter->getZemDateTime(etag).toStdString(), "2031-05-06T07:08:09Z");
    setState("processor.dateTime", "null");
    const QDateTime now = QDateTime::fromString(adapter->getZemDateTime(etag), Qt::ISODate);
    EXPECT_TRUE(now.isValid());
    // The bound is 86400 seconds either way, so this checks for a plausible current time and not
    // an exact one.
    EXPECT_LT(std::abs(now.secsTo(QDateTime::currentDateTimeUtc())), 24 * 3600) << "the UTC clock";

    answers(R"([{"uri":"/redfish/v1/Managers/1/DateTime/","status":404,"count":3}])");
    // A failed read gives an empty string, not an error code or the local clock, so callers have
    // to test for empty.
    EXPECT_TRUE(adapter->getZemDateTime(etag).isEmpty());
    EXPECT_TRUE(log->has("INFO", "Unable to get ZEM Time at this moment."));
}

// The name is compared in any letter case and every entry is examined: the match is first the
// second of two entries, then a single object in place of a list.
TEST_F(Resources, ExternalManagerIsLookedForInEveryEntry)
{
    EXPECT_FALSE(adapter->isServerManagedByHFM()) << "the default processor has none";
    plant("/redfish/v1/", R"({"Oem":{"Zorvex":{"Manager":[{"ExternalManager":"Other"},)"
                          R"({"ExternalManager":"halvern fleet manager"}]}}})");
    EXPECT_TRUE(adapter->isServerManagedByHFM());
    EXPECT_TRUE(log->has("INFO", "Server Managed by HFM"));
    plant("/redfish/v1/", R"({"Oem":{"Zorvex":{"Manager":{"ExternalManager":"Halvern Fleet Manager"}}}})");
    EXPECT_TRUE(adapter->isServerManagedByHFM()) << "a single entry counts as a list";
    // Three shapes without a manager: an empty list, an Oem part without the expected key, and no
    // Oem part at all. Each must read as false and not fail on the missing level.
    for (const char* root :
         {R"({"Oem":{"Zorvex":{"Manager":[]}}})", R"({"Oem":{"Other":{}}})", R"({"Id":"x"})"}) {
        SCOPED_TRACE(root);
        answers(std::string(R"([{"method":"GET","uri":"/redfish/v1/","body":)") + root + "}]");
        EXPECT_FALSE(adapter->isServerManagedByHFM());
    }
}

TEST_F(Resources, CertificateLoginSettings)
{
    // Both flags start out true, so a false afterwards must have been written by the call. They
    // are set again before each later check for the same reason.
    bool certificate = true, strict = true;
    EXPECT_EQ(adapter->getCertificateLoginState(certificate, strict), 0);
    EXPECT_FALSE(certificate);
    EXPECT_FALSE(strict);
    plant("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
          R"({"CertificateLoginEnabled":true,"StrictCACModeEnabled":true})");
    EXPECT_EQ(adapter->getCertificateLoginState(certificate, strict), 0);
    EXPECT_TRUE(certificate);
    EXPECT_TRUE(strict);
    EXPECT_TRUE(log->has("INFO", "isCertificateLoginEnabled is - 1 and isStrictCACModeEnabled is - 1"));

    answers(R"([{"method":"GET","uri":"/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",)"
            R"("body":{"Name":"neither key"}}])");
    certificate = strict = true;
    EXPECT_EQ(adapter->getCertificateLoginState(certificate, strict), 0);
    EXPECT_FALSE(certificate || strict) << "missing keys read false";
    answers(R"([{"method":"GET","status":404,"count":3}])");
    certificate = strict = true;
    // A 404 on all three tries gives 72 and leaves the flags as the caller set them, unlike a
    // successful reply without the keys, which sets both to false.
    EXPECT_EQ(adapter->getCertificateLoginState(certificate, strict), 72);
    EXPECT_TRUE(certificate && strict) << "untouched";
}

TEST_F(Resources, TaskQueueIsReadWholeOrNotAtAll)
{
    plant(kQueue, R"({"Members":[{"@odata.id":"/redfish/v1/UpdateService/UpdateTaskQueue/1/"}],)"
                  R"("Members@odata.count":1})");
    CHIntent queue;
    EXPECT_EQ(adapter->getTaskQueue(queue, etag), 0);
    bool ok = false;
    EXPECT_EQ(queue.getLongLong(QStringLiteral("Members@odata.count"), ok), 1);
    answers(R"([{"method":"GET","status":500,"count":3}])");
    // Holds one member of its own beforehand. After the failed read that must still be its only
    // member, which shows that the call neither clears nor partly fills the caller's object.
    CHIntent untouched;
    untouched.setString(QStringLiteral("Kept"), QStringLiteral("yes"));
    EXPECT_EQ(adapter->getTaskQueue(untouched, etag), 18);
    EXPECT_EQ(untouched.memberNames(), QStringList(QStringLiteral("Kept")));
    EXPECT_TRUE(log->has("INFO", "Failed to get data from zem task queue name space"));
}

// The causes are tried in a fixed order: firmware, driver, service, security state, then the
// general message. The first row has all of them wrong at once and must report only the firmware.
TEST_F(Resources, CommunicationFailureMessageIsChosenInOrderAndPrintedOnce)
{
    const std::string version =
        "Current Zem version is less than v2.30. Upgrade Zem firmware to v2.30 or higher";
    const std::string driver =
        "Zem Channel Interface Driver is not installed; KIV cannot function with out Zem Channel Interface "
        "Driver";
    const std::string service =
        "KIV service is not running. Execute '/etc/init.d/kiv restart' and retry the command.";
    const std::string higher = "Zem is in a higher security mode. KIV needs credentials";
    const std::string communication = "Communication to Zem failed.";
    struct Case {
        const char* name;
        // The limit is 2.30: the row with minor 10 is too old, while the row with minor 30 just
        // passes and goes on to the service check.
        int generation, minor;  // firmware 2.<minor>
        bool driverInstalled, pidFile;
        int securityState;
        std::string message;
    } cases[] = {
        {"old firmware, whatever else holds", 4, 10, false, false, kHighSecurity, version},
        {"no driver", 5, 72, false, true, kProduction, driver},
        {"no service", 4, 30, true, false, kProduction, service},
        {"a higher security state", 5, 72, true, true, kHighSecurity, higher},
        {"production", 5, 72, true, true, kProduction, communication},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // For 5 and 72 this gives
        // {"processor":{"generationNumber":5,"firmware":{"major":2,"minor":72}}}. It is merged, so
        // the rest of the processor's state stays as it was.
        merge(R"({"processor":{"generationNumber":)" + std::to_string(k.generation) +
              R"(,"firmware":{"major":2,"minor":)" + std::to_string(k.minor) + "}}}");
        setSecurityState(k.securityState);
        // The driver counts as missing when the package query for it returns 1. An empty state
        // clears that answer again for the next row.
        kivtest::setFakeState(
            k.driverInstalled ? "{}" : R"({"esxcli":{"calls":{"software vib get -n zem":{"rc":1}}}})");
        // The service is judged by its pid file. Both branches are needed because the file stays
        // from one row to the next: the second row creates it and the third must not find it.
        if (k.pidFile)
            kivtest::writeFile("/var/run/vmware/daemon-kiv-kiv.pid", "1\n");
        else
            unlink("/var/run/vmware/daemon-kiv-kiv.pid");
        // The message is printed once for an adapter, so every row needs a new one; the second
        // call below must stay silent.
        CRISAdapter fresh(QString(), false, true);
        testing::internal::CaptureStdout();
        fresh.reportCommunicationFailure();
        fresh.reportCommunicationFailure();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_EQ(printed.find(k.message), 0u) << printed;
        const std::string tail =
            "The configuration changes for the command will be saved once the details are "
            "provided\n";
        // The first line is the message, and what follows its line break must be exactly as long
        // as the closing text. A second printing would make the remainder longer.
        EXPECT_EQ(printed.size() - printed.find('\n') - 1, tail.size()) << "printed once: " << printed;
        EXPECT_NE(printed.find(tail), std::string::npos);
    }
}

}  // namespace
