// The fake update manager reads the input file as the product writes it: the
// key holder's AES-128 under the fixed IV, the key as one line on standard
// input of CGlobal::runUpdateManager.
#include <gtest/gtest.h>
#include <json/json.h>

#include <QCryptographicHash>
#include <sstream>

#include "platform/global.h"
#include "support/cryptotestutil.h"
#include "support/testsupport.h"
#include "verification/cryptointerfacelinux.h"

namespace {

// The update manager runs as its own process, so the test learns what it deciphered from this
// file.
const std::string RECORDS = "/run/kivfake/loq.jsonl";

// Each pass of the loop overwrites the last line kept, so the final line is what gets parsed. With
// an empty file the parse fails and the value stays null; its members then read as empty strings,
// and the comparison with the expected text fails.
Json::Value lastRecord()
{
    std::istringstream lines(kivtest::readFile(RECORDS));
    std::string line, last;
    while (std::getline(lines, line))
        last = line;
    Json::Value value;
    std::string errors;
    std::istringstream in(last);
    Json::parseFromStream(Json::CharReaderBuilder(), in, &value, &errors);
    return value;
}

TEST(FakeUpdateManager, DeciphersTheInputFileTheProductWrites)
{
    ASSERT_TRUE(kivtest::inSandbox());
    ASSERT_TRUE(cryptotest::loadSystemCrypto());
    kivtest::TempDir dir;
    // The tree must exist first: the program started below and the input file both live under it.
    ASSERT_EQ(
        kivtest::run("/usr/bin/python3 -B " + kivtest::shellQuote(kivtest::sourcePath("sim/loq/maketree")) +
                     " " + kivtest::shellQuote(dir.file("stage")))
            .exitCode,
        0);
    const QString x64 = QString::fromStdString(dir.file("stage/x64"));
    const QString input = QString::fromStdString(dir.file("stage/stageinputfile.txt"));
    const QString password = QString::fromUtf8("p\xc3\xa4ss=w0rd");  // Latin-1 beyond ASCII, and a "="
    // The record shows this digest where the password stood. It is taken over the Latin-1 bytes,
    // where the a-umlaut is the single byte E4; hashing its two UTF-8 bytes would give another
    // value.
    const QString digest = QString::fromLatin1(
        QCryptographicHash::hash(password.toLatin1(), QCryptographicHash::Sha256).toHex());
    // A text of whole blocks (no trailing bytes) and one that needs them.
    const QString whole = QStringLiteral("SILENT=YES\nSOURCEPATH=/src/01234");
    const QString stage =
        QStringLiteral(
            "SILENT=YES\nSOURCEPATH=/src\nDRYRUN=YES\nCOMBINED_REPORT=YES\n\n[TARGETS]\nHOST=localhost\n"
            "USECURRENTCREDENTIAL=YES\nZEM_USERNAME=Administrator\nZEM_PASSWORD=") +
        password + QStringLiteral("\n[END]");
    // Guards the choice of texts: 11 characters in the first line with its line end plus 21 in the
    // second make 32, two AES blocks. If an edit changed either length class, one of the two cases
    // would silently go untested.
    ASSERT_EQ(whole.size(), 32);
    ASSERT_NE(stage.toLatin1().size() % 16, 0);
    for (const QString& text : {whole, stage}) {
        // A new holder and key for each text, so the second pass does not lean on the state of the
        // first.
        CCryptoInterfaceLinux holder(16);
        ASSERT_EQ(holder.generateKey(0), 0);
        QString cipher, key;
        ASSERT_EQ(holder.encrypt(text, cipher), 0);
        ASSERT_TRUE(CGlobal::writeTextFile(cipher, input));
        ASSERT_EQ(holder.exportKey(0, key, false), 0);

        QByteArray output, errors;
        int exitCode = -1;
        ASSERT_TRUE(CGlobal::runUpdateManager(
            x64, x64 + "/loq_bin_x64",
            {QStringLiteral("-overridedb"), QStringLiteral("-inputfileenc"), input}, key.toLatin1(), output,
            errors, exitCode, 300000, QStringLiteral("/src"), true));
        EXPECT_EQ(exitCode, 0) << errors.toStdString();
        const Json::Value record = lastRecord();
        EXPECT_FALSE(record.isMember("error")) << record["error"].asString();
        QString shown = text;
        // Changes nothing in the first text, which holds no password.
        shown.replace(password, digest);
        EXPECT_EQ(record["text"].asString(), shown.toStdString());
        EXPECT_EQ(record["mode"].asString(), "Stage");
        EXPECT_EQ(record["root"]["LOQ_ROOT"].asString(), "/src");
        // Neither the key nor the clear password may show up in the program's output or in the
        // files the fakes write.
        for (const std::string& seen :
             {output.toStdString(), errors.toStdString(), kivtest::readFile(RECORDS),
              kivtest::readFile("/run/kivfake/calls.jsonl")}) {
            EXPECT_EQ(seen.find(key.toStdString()), std::string::npos);
            EXPECT_EQ(seen.find(password.toStdString()), std::string::npos);
        }
    }
    // Comes after the loop, when both holders have been destroyed.
    CGlobal::unloadCryptoLibrary();
}

}  // namespace
