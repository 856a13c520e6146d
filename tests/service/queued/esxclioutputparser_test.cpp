// The esxcli output parser: one table of console texts shaped like esxcli's
// own (each header, CRLF and tab variants, phrase order, lines without ":",
// values with colons, empty text), and the parser's state between runs.
#include <gtest/gtest.h>

#include <QString>
#include <map>
#include <string>
#include <vector>

#include "queued/esxclioutputparser.h"
#include "support/logcapture.h"

namespace {

// The text before the colon in esxcli's refusal of a downgrade. The parser files the impacted
// names under exactly this attribute key, so it serves both as an expected key and as a piece of
// input.
const char kImpacted[] = "Downgrade of a Component is not supported. Impacted Components in this transaction";

struct Case {
    const char* name;
    std::string text;
    int code;
    const char* resultName;
    std::map<std::string, std::string> attributes;  // expected among the parsed ones
    const char* errorLine;                          // an ERROR record expected, or null
};

// Puts a carriage return before each line feed, turning "a\nb" into "a\r\nb". Rows built with it
// expect values without a trailing "\r".
std::string crlf(std::string text)
{
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

// "Components Skipped:" has nothing after its colon. It must still become an attribute, with an
// empty value, rather than be dropped.
const std::string kApplied =
    "Installation Result\n"
    "   Components Installed: Zorvex-nic_1.2.0-1OEM.700.1.0.15843807\n"
    "   Components Removed: Zorvex-nic_1.1.0-1OEM.700.1.0.15843807\n"
    "   Components Skipped:\n"
    "   Message: Operation finished successfully.\n"
    "   Reboot Required: false\n";

// Reports a completed update together with "Reboot Required: true", which gives code 1 and not 0.
const std::string kVibInstalled =
    "Installation Result\n"
    "\tMessage: The update completed successfully, but the system needs to be rebooted for the changes "
    "to be effective.\n"
    "\tReboot Required: true\n"
    "\tVIBs Installed: Zorvex_bootbank_nic_1.2.0-1OEM.670.0.0.8169922\n"
    "\tVIBs Removed: Zorvex_bootbank_nic_1.1.0-1OEM.670.0.0.8169922\n"
    "\tVIBs Skipped:\n";

// For a report, the Message phrase picks the code (0 for finished, 2 for not changed) and "Reboot
// Required: true" in either case turns it into 1. Error headers lead to 100, 6 or 3 when a known
// phrase follows. What is not recognised ends as 7 with an ERROR record.
std::vector<Case> cases()
{
    // Two rows are worth tracing. " Note: a : b:c  :" splits at its first colon, and the rest is
    // simplified to "a : b:c :", with one blank where there were two. "[AcceptanceError]" is
    // logged in double brackets, because the message adds its own pair around the header. A header
    // in the wrong case gives 7, yet the lines below it are still read as attributes.
    return {
        {"component apply, CRLF",
         crlf(kApplied),
         0,
         "Success",
         {{"Message", "Operation finished successfully."},
          {"Components Skipped", ""},
          {"Components Installed", "Zorvex-nic_1.2.0-1OEM.700.1.0.15843807"}},
         nullptr},
        {"vib install with tabs, reboot required",
         kVibInstalled,
         1,
         "SystemResetRequired",
         {{"Reboot Required", "true"}},
         nullptr},
        {"header with its colon, blanks around, host not changed",
         "\n\n  Installation Result:  \n   Message: Host is not changed.\n   Reboot Required: false\n",
         2,
         "Success",
         {{"Message", "Host is not changed."}},
         nullptr},
        {"host not changed, reboot TRUE",
         "Installation Result\n Message: Host is not changed.\n Reboot Required: TRUE\n",
         1,
         "SystemResetRequired",
         {},
         nullptr},
        {"inner blanks of the header simplified",
         "Installation \t  Result\n Message: operation FINISHED successfully\n",
         0,
         "Success",
         {},
         nullptr},
        {"first phrase wins",
         "Installation Result\n Message: Operation finished successfully. Host is not changed.\n"
         " Reboot Required: no\n",
         2,
         "Success",
         {},
         nullptr},
        {"value with colons",
         "Installation Result\n Message: Operation finished successfully\n Note: a : b:c  :\n",
         0,
         "Success",
         {{"Note", "a : b:c :"}},
         nullptr},
        {"header in lower case",
         "installation result\n Message: Operation finished successfully.\n",
         7,
         "UpdateFailed",
         {{"Message", "Operation finished successfully."}},
         "ESXCLI console output has an unknown header string = [installation result]"},
        {"no Message line",
         "Installation Result\n Reboot Required: false\n",
         7,
         "UpdateFailed",
         {},
         "ESXCLI console output Message string [] does not match known values"},
        {"unknown message",
         "Installation Result\n Message: Something else.\n",
         7,
         "UpdateFailed",
         {},
         "ESXCLI console output Message string [Something else.] does not match known values"},
        {"untrusted signer",
         "[InstallationError]\n Could not find a TRUSTED SIGNER: self signed certificate\n"
         " Please refer to the log file for more details.\n",
         100,
         "UpdateInvalidFile",
         {},
         nullptr},
        {"other installation error",
         "[InstallationError]\n [Errno 28] No space left on device\n",
         7,
         "UpdateFailed",
         {},
         "ESXCLI console output has an unknown installation error"},
        {"acceptance level",
         crlf("[DependencyError]\n VIB Zorvex_bootbank_nic_1.2.0 requires a host acceptance level of "
              "CommunitySupported.\n To change the host acceptance level, use the 'esxcli software "
              "acceptance set' "
              "command.\n"),
         6,
         "UpdateDependencyFailure",
         {},
         nullptr},
        {"other dependency error",
         "[DependencyError]\n VIB Zorvex_bootbank_nic requires vmkapi_2_3_0_0.\n",
         7,
         "UpdateFailed",
         {},
         "ESXCLI console output has an unknown dependency error"},
        {"refused downgrade",
         "[ComponentDowngradeError]\n Downgrade of a Component is not supported. Impacted Components in this "
         "transaction: ['Zorvex-nic', 'Zorvex-raid']\n Please refer to the log file for more details.\n",
         3,
         "UpdateFailed",
         {{kImpacted, "['Zorvex-nic', 'Zorvex-raid']"}},
         nullptr},
        {"unknown header",
         " [AcceptanceError]\n VIB acceptance level is community.\n",
         7,
         "UpdateFailed",
         {},
         "ESXCLI console output has an unknown header string = [[AcceptanceError]]"},
        {"empty text",
         " \n\t\n",
         7,
         "UpdateFailed",
         {},
         "ESXCLI console output has an unknown header string = []"},
    };
}

TEST(EsxcliOutputParser, ConsoleTexts)
{
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // Log and parser are made anew for each row, so neither an ERROR record nor an attribute
        // of one text can satisfy the next.
        kivtest::LogCapture log;
        CEsxcliOutputParser parser;
        // Parsing returns 0 even for an empty text or an unknown header; the failure shows in the
        // code that getResult hands out.
        EXPECT_EQ(parser.parse(QString::fromStdString(c.text)), 0);
        // No row expects -5, so a code that getResult failed to write is noticed.
        int code = -5;
        QString name;
        ASSERT_EQ(parser.getResult(code, name), 0);
        EXPECT_EQ(code, c.code);
        EXPECT_EQ(name.toStdString(), c.resultName);
        // Attributes beyond the listed ones are allowed; an empty list checks nothing.
        for (const auto& a : c.attributes) {
            // Presence is checked first, because value() gives an empty string for a missing key,
            // which would pass for an attribute such as "Components Skipped" that is really empty.
            ASSERT_TRUE(parser.attributes().contains(QString::fromStdString(a.first))) << a.first;
            EXPECT_EQ(parser.attributes().value(QString::fromStdString(a.first)).toStdString(), a.second);
        }
        // Having no error line is a statement too: the recognised failures 3, 6 and 100 must log
        // no ERROR record, just like the successes. An unrecognised text is logged in full beside
        // its error line.
        if (c.errorLine) {
            EXPECT_EQ(log.count("ERROR", c.errorLine), 1) << log.text();
            EXPECT_TRUE(log.text().find("ESXCLI console output is :") != std::string::npos);
        } else {
            EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
        }
        // The details are available for the refused downgrade alone. For the other rows the call
        // returns false and must leave the caller's string as it was.
        QString impacted = QStringLiteral("unchanged");
        EXPECT_EQ(parser.getDowngradeDetails(impacted), c.code == 3);
        if (c.code != 3) {
            EXPECT_EQ(impacted.toStdString(), "unchanged");
        }
    }
}

TEST(EsxcliOutputParser, ReportLinesWithoutColonAreSkipped)
{
    kivtest::LogCapture log;
    CEsxcliOutputParser parser;
    // Of the three lines below the header, one has a colon and becomes the single attribute. The
    // blank one is logged as "[]", and "   just  words " as "[just words]", since blanks are
    // simplified before the line is logged.
    parser.parse(
        QStringLiteral("Installation Result\n   Message: Host is not changed.\n\n   just  words \n"));
    EXPECT_EQ(parser.attributes().size(), 1);
    EXPECT_EQ(log.count("INFO", "Ignoring line []"), 1);
    EXPECT_EQ(log.count("INFO", "Ignoring line [just words]"), 1);
    EXPECT_TRUE(parser.errorText().isEmpty());

    // An error header keeps its lines as one error line, without attributes.
    parser.parse(QStringLiteral("[DependencyError]\r\n a: b\r\n\tc\r\n"));
    // The same parser is used again, so this also shows that a new parse drops the attributes of
    // the previous one. "a: b" has a colon but is not split under an error header.
    EXPECT_TRUE(parser.attributes().isEmpty());
    EXPECT_EQ(parser.errorText().toStdString(), "a: b c");
}

TEST(EsxcliOutputParser, ResultOnlyWhileParsedAndResetKeepsTheOutcome)
{
    CEsxcliOutputParser parser;
    // Values that the parser would not produce here, to show that a getResult returning 1 writes
    // to neither argument.
    int code = 42;
    QString name = QStringLiteral("caller's");
    EXPECT_EQ(parser.getResult(code, name), 1) << "nothing parsed yet";
    EXPECT_EQ(code, 42);
    EXPECT_EQ(name.toStdString(), "caller's");

    // This text does carry downgrade details, under the key in kImpacted with the value "A, B", so
    // their absence further down is the effect of reset.
    parser.parse(QStringLiteral("[ComponentDowngradeError]\n") + QString::fromLatin1(kImpacted) +
                 QStringLiteral(": A, B\n"));
    parser.reset();
    EXPECT_EQ(parser.getResult(code, name), 1);
    EXPECT_EQ(code, 42);
    QString impacted;
    EXPECT_FALSE(parser.getDowngradeDetails(impacted)) << "reset empties the attributes";
    EXPECT_TRUE(parser.header().isEmpty());
    EXPECT_FALSE(parser.text().isEmpty()) << "the text stays";

    // The code and name stay too, and the next setResult does not set parsed.
    parser.parse(QStringLiteral("Installation Result\nMessage: Operation finished successfully\n"));
    parser.reset();
    QString set;
    // The name comes back through the argument, but getResult still answers 1: a result can be
    // fetched only after a parse that no reset has followed.
    parser.setResult(6, set);
    EXPECT_EQ(set.toStdString(), "UpdateDependencyFailure");
    EXPECT_EQ(parser.getResult(code, name), 1);
    // The last line has no line feed and holds just the key phrase, and both are enough for code
    // 6.
    parser.parse(QStringLiteral("[DependencyError]\nchange the host acceptance level"));
    EXPECT_EQ(parser.getResult(code, name), 0);
    EXPECT_EQ(code, 6);
}

// Names for codes set directly differ from those of parsed output: a parsed 2 is "Success" and a
// parsed 3 "UpdateFailed", while here both are "AlreadyUpToDate". Codes such as -1, 96 and 255 get
// the general "UpdateFailed".
TEST(EsxcliOutputParser, SetResultNames)
{
    const std::vector<std::pair<int, std::string>> names = {{0, "Success"},
                                                            {1, "SystemResetRequired"},
                                                            {2, "AlreadyUpToDate"},
                                                            {3, "AlreadyUpToDate"},
                                                            {4, "UpdateFailed"},
                                                            {5, "UpdateCancelled"},
                                                            {6, "UpdateDependencyFailure"},
                                                            {7, "UpdateFailed"},
                                                            {96, "UpdateFailed"},
                                                            {100, "InternalError"},
                                                            {-1, "UpdateFailed"},
                                                            {255, "UpdateFailed"}};
    // One parser takes all the codes in turn, so each name has to follow from the code passed and
    // not from the one before.
    CEsxcliOutputParser parser;
    for (const auto& n : names) {
        QString name;
        parser.setResult(n.first, name);
        EXPECT_EQ(name.toStdString(), n.second) << n.first;
    }
    // 100 from esxcli output is an invalid file; set, it is an internal error.
    parser.parse(QStringLiteral("[InstallationError]\nCould not find a trusted signer"));
    int code = 0;
    QString name;
    parser.getResult(code, name);
    EXPECT_EQ(code, 100);
    EXPECT_EQ(name.toStdString(), "UpdateInvalidFile");
}

}  // namespace
