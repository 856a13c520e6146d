// The mirror shared by two processes: both write one file at once while a
// thread of one stores the management processor's credentials in the record
// beside it. No write is lost and every file parses (jq).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "mirrorfixture.h"
#include "platform/global.h"
#include "records/jsoninterface.h"
#include "rest/risadapter.h"

namespace {

using namespace mirrortest;

const char kSettings[] = "CKIVSettingsData";
const char kUser[] = "Administrator";
const char kPassword[] = "kiv-sim-password";
const int kWrites = 60;

// Writes its own keys into the settings file; the number of failed writes.
int writeKeys(const std::string& prefix)
{
    CJsonInterface mirror(false, true, nullptr);
    int failed = 0;
    for (int i = 0; i < kWrites; ++i)
        failed += mirror.setString(QString::fromLatin1(kSettings),
                                   QString::fromStdString(prefix + std::to_string(i)),
                                   QStringLiteral("written")) != 0;
    return failed;
}

TEST(MirrorShared, TwoProcessesAndACredentialStoreLoseNothing)
{
    MirrorFiles files;
    kivtest::LogCapture log;
    ASSERT_EQ(CGlobal::loadCryptoLibrary(), 0);
    CJsonInterface(false, true, nullptr).ensureInitialized(QString::fromLatin1(kSettings));

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        _exit(writeKeys("Child") == 0 ? 0 : 1);

    std::atomic<int> stored{0};
    std::thread store([&] {
        CRISAdapter adapter(QStringLiteral("/opt/kiv/bin"), false, true);
        for (int i = 0; i < 5; ++i)
            stored +=
                adapter.updateZemCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword)) == 0;
    });
    const int failed = writeKeys("Parent");
    store.join();
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);

    EXPECT_EQ(failed, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(stored, 5);
    for (const char* prefix : {"Child", "Parent"})
        EXPECT_EQ(jq(kSettings, std::string("[keys[] | select(startswith(\"") + prefix + "\"))] | length"),
                  std::to_string(kWrites))
            << prefix;
    EXPECT_EQ(jq(kSettings, ".RequestStatus"), R"("Idle")") << "the defaults are still there";
    EXPECT_EQ(jq("CKIVZemDetails", ".username"), std::string("\"") + kUser + "\"");

    CRISAdapter reader(QStringLiteral("/opt/kiv/bin"), false, true);
    EXPECT_EQ(reader.loadZemCredentials(), 0);
    QString user, password;
    reader.getZemCredentials(user, password);
    EXPECT_EQ(user.toStdString(), kUser);
    EXPECT_EQ(password.toStdString(), kPassword);
}

}  // namespace
