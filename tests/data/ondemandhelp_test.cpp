// The help text of data/: every command of the parser's table and every SET
// option is described, and every form it shows is one the parser accepts.
#include <gtest/gtest.h>

#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

#include "commandline/command.h"
#include "commandline/commandlineparser.h"
#include "support/testsupport.h"

namespace {

struct Help {
    QStringList synopses;  // the command lines of "Commands", without their text
    QStringList settings;  // the option names of "Settings of -set"
    QStringList examples;  // the command lines of "Examples", without "kiv "
};

Help readHelp()
{
    Help help;
    const QString text =
        QString::fromStdString(kivtest::readFile(kivtest::sourcePath("data/OnDemandHelp.txt")));
    QString section;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char(' '))) {
            section = line;
            continue;
        }
        // Entries are indented by two blanks, their text by more.
        if (!line.startsWith(QLatin1String("  ")) || line.startsWith(QLatin1String("   ")))
            continue;
        const QString entry = line.trimmed();
        if (section == QLatin1String("Commands"))
            help.synopses << entry;
        else if (section == QLatin1String("Settings of -set"))
            for (const QString& part : entry.split(QStringLiteral(", ")))
                help.settings << part.section(QLatin1Char('='), 0, 0);
        else if (section == QLatin1String("Examples"))
            help.examples << entry.mid(4);
    }
    return help;
}

bool parses(const QString& line)
{
    CCommandLineParser parser;
    return parser.parse(line) && parser.getCommandIntent();
}

TEST(OnDemandHelp, DescribesEveryCommandAndEverySetOption)
{
    const Help help = readHelp();
    QSet<QString> described;
    for (const QString& synopsis : help.synopses)
        for (const QString& word : synopsis.split(QRegularExpression(QStringLiteral("[ ,]+"))))
            if (word.startsWith(QLatin1Char('-')))
                described << word.mid(1).toUpper();
    const CCommandLineParser parser;
    for (auto it = parser.commandTable().constBegin(); it != parser.commandTable().constEnd(); ++it)
        EXPECT_TRUE(described.contains(it.key())) << it.key().toStdString();
    EXPECT_EQ(described.size(), parser.commandTable().size());

    QHash<QString, int> setOptions;
    QHash<QString, int> internalOptions;
    CCommand::initSetOptionTable(setOptions, internalOptions);
    QSet<QString> settings;
    for (const QString& name : help.settings)
        settings << name.toUpper();
    EXPECT_EQ(settings, QSet<QString>(setOptions.keyBegin(), setOptions.keyEnd()));
}

TEST(OnDemandHelp, EveryFormShownIsAccepted)
{
    const kivtest::TempDir dir;
    kivtest::writeFile(dir.file("file"), "x");
    const QString file = QString::fromStdString(dir.file("file"));
    const QString folder = QString::fromStdString(dir.path());
    // The placeholders of the synopses, by an accepted value.
    const QList<QPair<QString, QString>> values{
        {QStringLiteral("credentials"),
         QStringLiteral("zemusername=admin zempassword=secret zemcertificate=") + file},
        {QStringLiteral("=NAME"), QStringLiteral("=admin")},
        {QStringLiteral("=PASSWORD"), QStringLiteral("=secret")},
        {QStringLiteral("=FOLDER"), QLatin1Char('=') + folder},
        {QStringLiteral("=CODE"), QStringLiteral("=3")},
        {QStringLiteral("FILE"), file},
    };
    const Help help = readHelp();
    int forms = 0;
    for (const QString& synopsis : help.synopses) {
        if (synopsis.contains(QLatin1String("OPTION")))
            continue;  // -set and -configure: their forms are in the examples
        QStringList required;
        QStringList optional;
        for (QString word : synopsis.split(QLatin1Char(' '))) {
            if (word.endsWith(QLatin1Char(',')) || word.contains(QLatin1String("...")))
                continue;  // "-help," of "-help, -?" and a repetition
            for (const auto& value : values)
                word.replace(value.first, value.second);
            if (word.startsWith(QLatin1Char('[')))
                optional << word.remove(QLatin1Char('[')).remove(QLatin1Char(']'));
            else
                required << word;
        }
        const QString command = required.join(QLatin1Char(' '));
        EXPECT_TRUE(parses(command)) << command.toStdString();
        for (const QString& option : optional) {
            const QString line = command + QLatin1Char(' ') + option;
            EXPECT_TRUE(parses(line)) << line.toStdString();
            ++forms;
        }
    }
    for (const QString& example : help.examples)
        EXPECT_TRUE(parses(example)) << example.toStdString();
    EXPECT_GT(forms, 20);
    EXPECT_GE(help.examples.size(), 5);
}

// The text of one entry of a section, joined with single blanks: in
// "Commands" and "Settings of -set" the lines after the entry's own up to the
// next entry, elsewhere the paragraph that begins with it.
std::string entryText(const QString& sectionName, const QString& entryStart)
{
    const QString text =
        QString::fromStdString(kivtest::readFile(kivtest::sourcePath("data/OnDemandHelp.txt")));
    const bool entries =
        sectionName == QLatin1String("Commands") || sectionName == QLatin1String("Settings of -set");
    QString section;
    QStringList words;
    bool inEntry = false;
    bool paragraphStart = true;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (!line.isEmpty() && !line.startsWith(QLatin1Char(' '))) {
            section = line;
            inEntry = false;
            paragraphStart = true;
            continue;
        }
        if (section != sectionName)
            continue;
        if (!entries) {
            if (line.trimmed().isEmpty()) {
                inEntry = false;
                paragraphStart = true;
                continue;
            }
            if (paragraphStart)
                inEntry = line.trimmed().startsWith(entryStart);
            paragraphStart = false;
        } else if (line.startsWith(QLatin1String("  ")) && !line.startsWith(QLatin1String("   "))) {
            inEntry = line.trimmed().startsWith(entryStart);
            continue;
        }
        if (inEntry)
            words << line.simplified();
    }
    return words.join(QLatin1Char(' ')).toStdString();
}

// What the help says of the settings and the roads is what the code does:
// the reboot's fixed delay, where rebootallowed and stageretrycount are read,
// the commands a 7.0.0 host refuses, the start without a command, the logs.
TEST(OnDemandHelp, SaysWhatTheToolDoes)
{
    const struct {
        const char* section;
        const char* entry;
        std::vector<const char*> says;
    } cases[] = {
        {"Settings of -set", "rebootdelay=", {"10 seconds", "whatever this value says"}},
        {"Settings of -set", "rebootallowed=", {"Read only on the queued road", "updated the tool itself"}},
        {"Settings of -set",
         "stageretrycount=",
         {"busy", "1 + stageretrycount attempts", "StageRetryDelay", "Zem does not answer"}},
        {"Settings of -set", "action=", {"Never", "Manual reboot"}},
        {"Commands", "-register", {"ESXi 7.0.0", "Command not allowed."}},
        {"Commands", "-start", {"ESXi 7.0.0", "Command not allowed."}},
        {"Commands", "-stop", {"ESXi 7.0.0", "Command not allowed."}},
        {"Commands", "-deployreboot", {"rebootallowed is asked only"}},
        {"Usage: kiv -COMMAND [OPTION ...]", "kiv without a command", {"runs the service in the foreground"}},
        {"Logs",
         "Every run",
         {"/opt/kiv/tmp", "kiv_1.log", "kivservice_1.log", "offlinehighsecurity", "escapes"}},
        {"Commands", "-importkeys", {"root's", "named on the console", "compressed or not", "at most 256"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " / " + c.entry);
        const std::string text = entryText(QLatin1String(c.section), QLatin1String(c.entry));
        ASSERT_FALSE(text.empty());
        for (const char* part : c.says)
            EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    }
    EXPECT_EQ(entryText(QStringLiteral("Settings of -set"), QStringLiteral("rebootdelay="))
                  .find("Seconds to wait before the reboot"),
              std::string::npos);
}

}  // namespace
