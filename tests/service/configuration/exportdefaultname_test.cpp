// The export's default file name, under a clock set to a known day: the
// executable's directory, the local date and the 24-hour time. Only the
// local mirror is read, so no simulator runs.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>

#include "configuration/exportconfigcommandexecutor.h"
#include "records/jsoninterface.h"
#include "records/kivmetadatainterface.h"
#include "service/records/mirrorfixture.h"

namespace {

TEST(ExportDefaultName, ExecutablesDirectoryDateAndTime)
{
    mirrortest::MirrorFiles files;
    kivtest::LogCapture log;
    kivtest::run("rm -rf /opt/kiv/bin && mkdir -p /opt/kiv/bin");
    CJsonInterface seeding(false, true, nullptr);
    for (const char* name : {"CKIVData", "CKIVSettingsData", "CSystemInventory"})
        seeding.ensureInitialized(QString::fromLatin1(name));
    CJsonInterface mirror(false, true, nullptr);
    CKIVMetadataInterface facade(nullptr, &mirror, false);

    const QDateTime before = QDateTime::currentDateTime();
    ASSERT_EQ(before.date(), QDate(2026, 12, 16));
    // An empty FILENAME and no parameter at all both take the default.
    HSharedPtr empty(new CHIntent());
    empty->setString(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    empty->setString(QStringLiteral("parameter_value"), QString());
    for (const HIntentList& parameters : {HIntentList{empty}, HIntentList()}) {
        kivtest::run("rm -f /opt/kiv/bin/*");
        CExportConfigCommandExecutor exporter(false, true, false, &facade, parameters, false);
        EXPECT_EQ(exporter.execute(), 0);
        const QDateTime after = QDateTime::currentDateTime();
        const QStringList written = QDir(QStringLiteral("/opt/kiv/bin")).entryList(QDir::Files);
        ASSERT_EQ(written.size(), 1);
        QStringList names;
        for (QDateTime t = before.addSecs(-1); t <= after.addSecs(1); t = t.addSecs(1))
            names << QStringLiteral("BraxelToolsConfiguration_16-12-2026_") +
                         t.toString(QStringLiteral("hh-mm-ss")) + QStringLiteral(".dat");
        EXPECT_TRUE(names.contains(written.first())) << written.first().toStdString();
        EXPECT_TRUE(written.first().startsWith(QStringLiteral("BraxelToolsConfiguration_16-12-2026_13-")))
            << written.first().toStdString();
    }
}

}  // namespace
