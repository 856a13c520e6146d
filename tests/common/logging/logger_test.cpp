// Record format, wrapping, banner, levels and audit kinds of the logger.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QRegularExpression>
#include <thread>

#include "logging/logger.h"
#include "logging/loggerprivate.h"
#include "platform/global.h"
#include "support/testsupport.h"

namespace {

// A pattern fragment without anchors, to be built into larger ones. Its groups are non-capturing
// on purpose: a capturing group here would shift captured(1) and the \1 back references in the
// tests that embed it. It accepts hours 01 to 12 only, so 00 or 15 fails.
const QString kStamp =
    QStringLiteral("[A-Z][a-z]{2}-\\d{2}-\\d{4} (?:0[1-9]|1[0-2]):\\d{2}:\\d{2}:\\d{3} (?:am|pm)");

// Each test starts with its own directory and a logger that has one open file holding just the
// banner. Tests then log to path and look at what was added behind bannerSize.
class LoggerTest : public ::testing::Test {
protected:
    // The order matters: a logger that is not initialised refuses files, and the banner's length
    // can be measured only once addLogFile has written it and before any record follows.
    void SetUp() override
    {
        logger.init();
        path = QString::fromStdString(dir.file("test.log"));
        ASSERT_TRUE(logger.addLogFile(path, QStringLiteral("Test Log")));
        bannerSize = contents().size();
    }
    // Reads the file anew on each call and without a flush, so the tests also rely on a record
    // being in the file by the time log returns.
    QString contents() const { return QString::fromStdString(kivtest::readFile(path.toStdString())); }
    // The text written after the banner.
    QString records() const { return contents().mid(bannerSize); }

    // Declared before the logger, so it is destroyed after it: members go in reverse order, and
    // the logger is finished before its directory object.
    kivtest::TempDir dir;
    CLogger logger{QStringLiteral("Global"), true, CLogger::LineStyle};
    QString path;
    int bannerSize = 0;
};

TEST_F(LoggerTest, BannerHasCategoryTimeAndVersion)
{
    // The banner is five lines, each ended by a line feed, so the split gives a sixth, empty part.
    const QStringList lines = contents().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 6);
    // The full width is 123: the text lines are padded to 122 characters and closed with one more
    // star.
    const QString stars(123, QLatin1Char('*'));
    EXPECT_EQ(lines[0], stars);
    EXPECT_EQ(lines[1], QStringLiteral("*          Test Log").leftJustified(122) + "*");
    EXPECT_TRUE(QRegularExpression("^\\*          " + kStamp + " +\\*$").match(lines[2]).hasMatch())
        << lines[2].toStdString();
    EXPECT_EQ(lines[2].size(), 123);
    EXPECT_EQ(lines[3],
              QStringLiteral("*          KIV Version: 2.9.1.0.QVTOOLS_SVN_BRANCH.QVTOOLS_SVN_VERSION.x64")
                      .leftJustified(122) +
                  "*");
    EXPECT_EQ(lines[4], stars);
    EXPECT_EQ(lines[5], QString());
}

// A banner warning follows the banner of every file opened while it is set,
// as one WARN record without a source location; the files opened before or
// after it carry none.
TEST_F(LoggerTest, BannerWarningFollowsEveryBannerWhileSet)
{
    // The warning belongs to the class, not to one logger, so it outlives this test's logger
    // unless it is cleared. Setting the empty string below does that, and third.log then shows
    // that a file opened afterwards has no warning.
    CLogger::setBannerWarning(QStringLiteral("Built for the test: not for use"));
    const QString second = QString::fromStdString(dir.file("second.log"));
    const QString database = QString::fromStdString(dir.file("database.log"));
    ASSERT_TRUE(logger.addLogFile(second, QStringLiteral("Second")));
    ASSERT_TRUE(logger.addLogFile(database, QStringLiteral("Database")));
    CLogger::setBannerWarning(QString());
    const QString third = QString::fromStdString(dir.file("third.log"));
    ASSERT_TRUE(logger.addLogFile(third, QStringLiteral("Third")));
    // This record gives the pattern below something to end on: the warning must be closed by an
    // empty line and the next record must follow at once.
    logger.log(second, CLogger::Info, "x.cpp", 3, QStringLiteral("after"));

    // After the title line, {2} skips the time and version lines and the closing stars come next.
    // The warning's text follows its stamp directly, so a source location in between would break
    // the match.
    const QRegularExpression warning(
        "^\\*{123}\n\\*          Second[^\n]*\n(?:[^\n]*\n){2}\\*{123}\n"
        "\\[WARN\\] :: " +
        kStamp + " :: Built for the test: not for use\n\n\\[INFO\\] :: ");
    EXPECT_TRUE(warning.match(QString::fromStdString(kivtest::readFile(second.toStdString()))).hasMatch())
        << kivtest::readFile(second.toStdString());
    const std::string other = kivtest::readFile(database.toStdString());
    EXPECT_EQ(QString::fromStdString(other).count(QStringLiteral("[WARN]")), 1) << other;
    EXPECT_EQ(contents().count(QStringLiteral("[WARN]")), 0);
    EXPECT_EQ(QString::fromStdString(kivtest::readFile(third.toStdString())).count(QStringLiteral("[WARN]")),
              0);
}

TEST_F(LoggerTest, AddingTheSamePathTwiceIsRefused)
{
    // Three refusals are covered: a path already open, an empty path, and a logger without init. A
    // single version line in the file shows that the refused call wrote no second banner, and the
    // missing other.log that the last one created nothing.
    EXPECT_FALSE(logger.addLogFile(path, QStringLiteral("Again")));
    EXPECT_FALSE(logger.addLogFile(QString(), QStringLiteral("Empty")));
    EXPECT_EQ(contents().count(QStringLiteral("*          KIV Version")), 1);
    CLogger uninitialised;
    EXPECT_FALSE(uninitialised.addLogFile(QString::fromStdString(dir.file("other.log")), "X"));
    EXPECT_FALSE(kivtest::fileExists(dir.file("other.log")));
}

// A log is its user's only (0600, whatever the umask; an older, wider one is
// narrowed and kept), and a link planted at its place is not written
// through: a new log replaces it and says so.
TEST_F(LoggerTest, LogFilesAreTheirUsersOnlyAndNotWrittenThroughALink)
{
    // With a umask of 0 the system removes no permission bits, so the 0600 found below must come
    // from the logger itself. The umask is shared by the whole process and is put back at the end.
    const mode_t before = ::umask(0);
    kivtest::writeFile(dir.file("victim"), "victim\n");
    kivtest::writeFile(dir.file("older.log"), "older records\n");
    ::chmod(dir.file("older.log").c_str(), 0644);
    ASSERT_EQ(::symlink(dir.file("victim").c_str(), dir.file("planted.log").c_str()), 0);
    const struct {
        const char* name;
        const char* kept;  // the text the file held before, or null
        bool replaced;
    } cases[] = {
        {"new.log", nullptr, false}, {"older.log", "older records\n", false}, {"planted.log", nullptr, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString file = QString::fromStdString(dir.file(c.name));
        ASSERT_TRUE(logger.addLogFile(file, QStringLiteral("Test Log")));
        logger.log(file, CLogger::Info, "x.cpp", 1, QStringLiteral("a record"));
        struct stat status;
        // lstat looks at the path itself and does not follow a link, so a planted link left in
        // place would fail the regular file check instead of passing on its target's type.
        ASSERT_EQ(::lstat(dir.file(c.name).c_str(), &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_mode & 07777, 0600u);
        const std::string text = kivtest::readFile(dir.file(c.name));
        // rfind with position 0 is a test for the beginning of the text. The older log must still
        // start with its old records, which means the banner is appended; the other two must start
        // with the banner's stars.
        EXPECT_EQ(text.rfind(c.kept ? c.kept : "*****", 0), 0u) << text;
        EXPECT_NE(text.find(":: a record\n"), std::string::npos);
        EXPECT_EQ(text.find("A new log file replaced the link or foreign file at") != std::string::npos,
                  c.replaced)
            << text;
    }
    EXPECT_EQ(kivtest::readFile(dir.file("victim")), "victim\n");
    ::umask(before);
}

TEST_F(LoggerTest, LineRecordFormat)
{
    struct Case {
        int level;
        QByteArray file;
        QString message;
        QString header;            // level text and location between the stamp and the message
        QStringList continuation;  // lines after the header line, the closing empty line included
    };
    // Three different letters make the wrapping visible: 250 characters break into 100, 100 and
    // 50, and the second and third lines get an indent of two blanks.
    const QString l250 = QString(100, 'a') + QString(100, 'b') + QString(50, 'c');
    // The table also fixes the odd inputs: the directories in front of a file name are dropped, a
    // file name ends at its first zero byte, so "junk" is not shown, and level 7 gives a bare
    // UNKNOWN without brackets.
    const Case cases[] = {
        {1, "/src/dir/F.cpp", "Log to Flightrec failed", "[WARN]|[F.cpp:354]", {""}},
        {0, "x.cpp", "Service started\n", "[INFO]|[x.cpp:354]", {"", ""}},
        {2, "x.cpp", "", "[ERROR]|[x.cpp:354]", {""}},
        {7, "x.cpp", "odd level", "UNKNOWN|[x.cpp:354]", {""}},
        {0, "", "no file", "[INFO]|[:354]", {""}},
        {0, QByteArray("a/b.cpp\0junk", 12), "nul", "[INFO]|[b.cpp:354]", {""}},
        {0, "x.cpp", l250, "[INFO]|[x.cpp:354]", {"  " + QString(100, 'b'), "  " + QString(50, 'c'), ""}},
        // A line break inside the message is written as an escape; only a
        // line feed at its end stays one.
        {0, "x.cpp", "   indented  \n  second  ", "[INFO]|[x.cpp:354]", {""}},
    };
    for (const Case& c : cases) {
        const int before = contents().size();
        logger.log(path, c.level, c.file, 354, c.message);
        const QString record = contents().mid(before);
        const QStringList parts = c.header.split('|');
        const QStringList lines = record.split('\n');
        ASSERT_GE(lines.size(), 2) << c.message.toStdString();
        const QRegularExpression head("^" + QRegularExpression::escape(parts[0]) + " :: " + kStamp +
                                      " :: " + QRegularExpression::escape(parts[1]) + " :: (.*)$");
        const auto m = head.match(lines[0]);
        ASSERT_TRUE(m.hasMatch()) << lines[0].toStdString();
        // Rebuilds the expected first line: one line feed at the end is dropped, the others become
        // a backslash and an n, then the text is cut to 100 characters and trimmed. The last case
        // therefore loses its outer blanks but keeps those around the escape.
        QString message = c.message;
        if (message.endsWith('\n'))
            message.chop(1);
        const QString first = message.replace('\n', QStringLiteral("\\n")).left(100).trimmed();
        EXPECT_EQ(m.captured(1), first) << c.message.toStdString();
        // The added empty string is what split leaves behind the final line feed. A one-line
        // record ends in two line feeds and splits into the header and two empty parts, matching
        // {""} plus {""}.
        EXPECT_EQ(lines.mid(1), c.continuation + QStringList{""}) << c.message.toStdString();
    }
}

// Text from outside (a member's name, a program's output) holding line
// breaks, blanks to fill a wrapped line, a terminal's escapes or a copy of a
// record's header never starts a record of its own: each message gives one
// record, which starts with its own header and holds no empty line before
// its end, and each line after the header starts indented, so that a
// header's text wrapped to a line's beginning is still no header.
TEST_F(LoggerTest, NoTextInAMessageForgesARecord)
{
    const QString forged = QStringLiteral("[ERROR] :: Dec-16-2026 03:05:00:123 pm :: [y.cpp:1] :: forged");
    // The last name is sized to the wrap width: "Archive k.tar.gz: member " has 25 characters, and
    // 75 more fill the first line of 100, so the copied header begins exactly at the second line.
    const QString names[] = {
        "key\n\n" + forged + "\n\n" + forged + "\n",
        "key\r\n\r\n" + forged,
        "key" + QString(96, ' ') + QString(100, ' ') + forged,
        "key\x1b[2K\r" + forged + QChar(0x2028) + forged + QChar(0x85) + "\x7f",
        QString(50000, 'n') + "\n\n" + forged,
        // The header lands at the beginning of the second line.
        QString(75, 'w') + forged,
    };
    for (const QString& name : names) {
        const int before = contents().size();
        logger.log(path, CLogger::Info, "x.cpp", 7, "Archive k.tar.gz: member " + name + ", not taken");
        // logLines must keep its list as separate lines inside one record. The empty entry comes
        // out as two blanks, because a truly empty line would look like the end of the record.
        logger.logLines(path, CLogger::Info, "x.cpp", 8, {"Block:", "", "|  OS Name: " + name, "----"});
        const QString written = contents().mid(before);
        // An empty line is what separates records, so a name that managed to bring in one of its
        // own would give more than two parts here.
        const QStringList records = written.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
        ASSERT_EQ(records.size(), 2) << written.left(2000).toStdString();
        EXPECT_TRUE(QRegularExpression("^\\[INFO\\] :: " + kStamp +
                                       " :: \\[x.cpp:7\\] :: Archive k.tar.gz: member (key|n|w)")
                        .match(records[0])
                        .hasMatch())
            << records[0].left(300).toStdString();
        EXPECT_TRUE(QRegularExpression("^\\[INFO\\] :: " + kStamp +
                                       " :: \\[x.cpp:8\\] :: Block:\n  \n  \\|  OS Name: ")
                        .match(records[1])
                        .hasMatch())
            << records[1].left(300).toStdString();
        // The class leaves a gap at 0x0a, since the line feed is the one control character of the
        // low range that a record may hold.
        EXPECT_FALSE(written.contains(QRegularExpression("[\\x00-\\x09\\x0b-\\x1f\\x7f\\x85\\x{2028}]")))
            << written.left(300).toStdString();
        EXPECT_TRUE(written.endsWith("----\n\n"));
        int headers = 0;
        for (const QString& line : written.split('\n')) {
            // Empty lines and lines indented by two blanks cannot be headers. What is left must be
            // the two real headers, one for each call above.
            if (line.isEmpty() || line.startsWith("  "))
                continue;
            ++headers;
            EXPECT_TRUE(line.startsWith("[INFO] :: ")) << line.left(300).toStdString();
        }
        EXPECT_EQ(headers, 2);
        if (name.startsWith('w')) {
            EXPECT_TRUE(written.contains("\n  " + forged.left(30))) << written.left(300).toStdString();
        }
    }
    // The escapes, the record's closing blank line for a message ending in
    // a line feed, and an empty message.
    const int before = contents().size();
    logger.log(path, CLogger::Warning, "x.cpp", 9,
               QStringLiteral("a\tb\rc\x01"
                              "d\x1b"
                              "e\x7f"
                              "f") +
                   QChar(0x9b) + QChar(0x2029) + "g\nh\n");
    logger.log(path, CLogger::Warning, "x.cpp", 9, QString());
    EXPECT_TRUE(QRegularExpression(
                    "^\\[WARN\\] :: " + kStamp +
                    " :: \\[x.cpp:9\\] :: a\\\\tb\\\\rc\\\\x01d\\\\x1be\\\\x7ff\\\\x9b\\\\u2029g\\\\nh\n\n\n"
                    "\\[WARN\\] :: " +
                    kStamp + " :: \\[x.cpp:9\\] :: \n\n$")
                    .match(contents().mid(before))
                    .hasMatch())
        << contents().mid(before).toStdString();
}

TEST(LoggerEscapes, Table)
{
    // A most of -1 means no limit. The limit counts characters of the source, not of the escaped
    // result: 255 x and two line feeds cut at 256 keep one line feed, shown as two characters, and
    // then the dots. A text of exactly 256 gets no dots.
    const struct {
        QString text;
        int most;
        QString shown;
    } cases[] = {
        {"plain text", -1, "plain text"},
        {"a\nb\r\tc", -1, "a\\nb\\r\\tc"},
        {QStringLiteral("\x1b[31m") + QChar(0x7f) + QChar(0x85) + QChar(0x2028) + QChar(0xe9), -1,
         QStringLiteral("\\x1b[31m\\x7f\\x85\\u2028") + QChar(0xe9)},
        {QString(300, 'x'), 256, QString(256, 'x') + "..."},
        {QString(255, 'x') + "\n\n", 256, QString(255, 'x') + "\\n..."},
        {QString(256, 'x'), 256, QString(256, 'x')},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CLogger::escaped(c.text, c.most), c.shown) << c.text.toStdString();
    // A name's bytes beyond what is shown are never decoded.
    EXPECT_EQ(CLogger::loggedName(QByteArray(16 * 1024 * 1024, 'k') + "\n.pub"), QString(256, 'k') + "...");
    // The byte 0xff is not valid UTF-8 and becomes the replacement character U+FFFD, while the
    // line feed is escaped as usual.
    EXPECT_EQ(CLogger::loggedName(QByteArray("bad\xff\n.pub")),
              QStringLiteral("bad") + QChar(0xfffd) + "\\n.pub");
    // A text without control characters is not copied.
    const QString clean(1000, 'c');
    // QString shares its data between copies, so equal data pointers prove that the very same
    // buffer came back. A rebuilt string with equal text would fail.
    EXPECT_EQ(CLogger::escaped(clean).constData(), clean.constData());
    // The terminal's form keeps the line feeds alone.
    EXPECT_EQ(CLogger::consoleText(QStringLiteral("a\n\x1b]0;t\x07\r\n") + QChar(0x9b) + "2J\n"),
              QStringLiteral("a\n\\x1b]0;t\\x07\\r\n\\x9b2J\n"));
    const QString lines = clean + "\n" + clean;
    EXPECT_EQ(CLogger::consoleText(lines).constData(), lines.constData());
}

TEST_F(LoggerTest, SourceLocationsCanBeLeftOut)
{
    // With false as the second argument the location disappears together with its separator, so
    // the message follows the stamp directly.
    CLogger plain(QStringLiteral("NoLoc"), false, CLogger::LineStyle);
    plain.init();
    const QString other = QString::fromStdString(dir.file("noloc.log"));
    plain.addLogFile(other, "X");
    const int before = QString::fromStdString(kivtest::readFile(other.toStdString())).size();
    plain.log(other, 0, "file.cpp", 1, "hello");
    const QString record = QString::fromStdString(kivtest::readFile(other.toStdString())).mid(before);
    EXPECT_TRUE(QRegularExpression("^\\[INFO\\] :: " + kStamp + " :: hello\n\n$").match(record).hasMatch())
        << record.toStdString();
}

TEST_F(LoggerTest, DroppedRecords)
{
    // Debug records are dropped until setDebugEnabled is called, and the same call then succeeds
    // further down.
    logger.log(path, CLogger::Debug, "x.cpp", 1, "debug");
    // An error without a kind would normally be gathered in buffer 7. For a path that was not
    // added it goes nowhere: no file is created and the buffer stays empty.
    logger.log(QString::fromStdString(dir.file("unknown.log")), CLogger::Error, "x.cpp", 1, "elsewhere");
    EXPECT_EQ(records(), QString());
    EXPECT_TRUE(logger.privatePart()->auditBuffer(7).isEmpty());
    EXPECT_FALSE(kivtest::fileExists(dir.file("unknown.log")));
    logger.setDebugEnabled(true);
    logger.log(path, CLogger::Debug, "x.cpp", 1, "debug");
    EXPECT_TRUE(records().startsWith("[DEBUG] :: "));
}

TEST_F(LoggerTest, AuditKindsAreGatheredInTheirBuffers)
{
    CLoggerPrivate* d = logger.privatePart();
    // The header is 122 characters padded with blanks plus two line feeds, 124 in all. It opens a
    // buffer once, before the first gathered record.
    const QByteArray header = d->versionHeader().toUtf8();
    EXPECT_EQ(header.size(), 124);
    EXPECT_TRUE(header.startsWith("KIV Version: 2.9.1.0.QVTOOLS_SVN_BRANCH.QVTOOLS_SVN_VERSION.x64   "));
    EXPECT_TRUE(header.endsWith("\n\n"));

    logger.log(path, CLogger::Info, "x.cpp", 1, "plain info");
    EXPECT_TRUE(d->auditBuffer(7).isEmpty());
    // The kind picks the buffer. Warnings and errors without one go to 7, as does kind 6, even at
    // Info level; 1 and 8 have buffers of their own; kind 5 must turn up in none of these three.
    logger.log(path, CLogger::Warning, "x.cpp", 1, "warning without kind");
    logger.log(path, CLogger::Error, "x.cpp", 1, "error without kind");
    logger.log(path, CLogger::Info, "x.cpp", 1, "on demand", 6);
    logger.log(path, CLogger::Info, "x.cpp", 1, "install", 1);
    logger.log(path, CLogger::Info, "x.cpp", 1, "installer", 8);
    logger.log(path, CLogger::Info, "x.cpp", 1, "no class", 5);

    const QByteArray b = d->auditBuffer(7);
    ASSERT_TRUE(b.startsWith(header));
    EXPECT_EQ(b.count(header), 1);
    EXPECT_TRUE(b.contains("warning without kind\n\n"));
    EXPECT_TRUE(b.contains("error without kind"));
    EXPECT_TRUE(b.contains("on demand"));
    EXPECT_FALSE(b.contains("plain info"));
    EXPECT_TRUE(d->auditBuffer(1).startsWith(header));
    EXPECT_TRUE(d->auditBuffer(1).endsWith("install\n\n"));
    EXPECT_TRUE(d->auditBuffer(8).endsWith("installer\n\n"));
    for (int kind : {1, 7, 8})
        EXPECT_FALSE(d->auditBuffer(kind).contains("no class"));
    // The gathered text is the record as written.
    EXPECT_TRUE(records().contains(QString::fromUtf8(d->auditBuffer(1).mid(header.size()))));
}

TEST_F(LoggerTest, TwoThreadsWriteWholeRecords)
{
    // Each message is 150 characters, so it wraps into two lines. That gives the threads a chance
    // to mix inside a record as well as between records.
    auto writer = [this](char letter) {
        for (int i = 0; i < 200; ++i)
            logger.log(path, CLogger::Info, "t.cpp", i, QString(150, QLatin1Char(letter)));
    };
    std::thread a(writer, 'a'), b(writer, 'b');
    a.join();
    b.join();
    const QStringList blocks = records().split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(blocks.size(), 400);
    // The back reference ties a whole record to one letter: 1 plus 99 equal letters on the first
    // line and 50 of the same on the second. A single letter from the other thread breaks the
    // match.
    const QRegularExpression whole("^\\[INFO\\] :: " + kStamp +
                                   " :: \\[t.cpp:\\d+\\] :: ([ab])\\1{99}\n  \\1{50}$");
    for (const QString& block : blocks)
        ASSERT_TRUE(whole.match(block).hasMatch()) << block.toStdString();
}

TEST(LoggerWrap, Table)
{
    // The width includes the border: "| " and " |" take 4 characters, so a width of 7 leaves 3 and
    // "abcdef" becomes two lines, while a width of 8 pads "ab" to 4.
    struct Case {
        QString text;
        int width;
        bool bordered;
        QStringList lines;
    };
    // Text is cut by count, not at words, and each piece is then trimmed: "ab cd  ef" at 3 is cut
    // into "ab ", "cd " and " ef". A line feed starts a new line here, and one at the end leaves
    // an empty last line.
    const Case cases[] = {
        {"", 10, false, {""}},
        {"abc\n", 10, false, {"abc", ""}},
        {"abcdefghij", 4, false, {"abcd", "efgh", "ij"}},
        {"ab cd  ef", 3, false, {"ab", "cd", "ef"}},
        {"  x  ", 10, false, {"x"}},
        {"a\n\nb", 10, false, {"a", "", "b"}},
        {"abcdef", 7, true, {"| abc |", "| def |"}},
        {"", 8, true, {"|      |"}},
        {"ab", 8, true, {"| ab   |"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CLoggerPrivate::wrapText(c.text, c.width, c.bordered), c.lines) << c.text.toStdString();
}

TEST(LoggerTimeStamp, TwelveHourClockWithEnglishNames)
{
    // Covers both ends of the twelve-hour clock: 15 becomes 03 pm and hour 0 becomes 12 am, not
    // 00. Milliseconds are filled to three digits, so 9 is written 009.
    const QDateTime t(QDate(2026, 12, 16), QTime(15, 5, 0, 123));
    EXPECT_EQ(CLoggerPrivate::timeStamp(t), QStringLiteral("Dec-16-2026 03:05:00:123 pm"));
    const QDateTime midnight(QDate(2026, 1, 2), QTime(0, 7, 8, 9));
    EXPECT_EQ(CLoggerPrivate::timeStamp(midnight), QStringLiteral("Jan-02-2026 12:07:08:009 am"));
}

TEST(LoggerStyles, BlockAndTable)
{
    kivtest::TempDir dir;
    const QString path = QString::fromStdString(dir.file("s.log"));
    // Both styles write to the same path. A path is refused only within one logger, and each round
    // has its own, so the second round opens the existing file and measures its length before
    // logging.
    for (int style : {1, 2}) {
        CLogger logger(QStringLiteral("S"), true, style);
        logger.init();
        ASSERT_TRUE(logger.addLogFile(path, "S"));
        const int before = QString::fromStdString(kivtest::readFile(path.toStdString())).size();
        logger.log(path, CLogger::Warning, "s.cpp", 9, "message");
        const QStringList lines =
            QString::fromStdString(kivtest::readFile(path.toStdString())).mid(before).split('\n');
        if (style == 2) {
            EXPECT_TRUE(
                QRegularExpression("^\\[WARN\\] " + kStamp + " s.cpp:9  $").match(lines[0]).hasMatch());
            EXPECT_EQ(lines.mid(1), (QStringList{"-- Message --", "  message", "", ""}));
        } else {
            // The cells add up to the banner's width. On the left, 29 characters of text and 4 of
            // border make 33; on the right, 86 and 4 make 90; together they are 123, the length of
            // the closing rule.
            ASSERT_EQ(lines.size(), 6);
            EXPECT_EQ(lines[0], "| [WARN]" + QString(23, ' ') + " || message" + QString(79, ' ') + " |");
            EXPECT_EQ(lines[2], "| s.cpp:9" + QString(22, ' ') + " |" + "| " + QString(86, ' ') + " |");
            EXPECT_EQ(lines[3], "| " + QString(29, ' ') + " || " + QString(86, ' ') + " |");
            EXPECT_EQ(lines[4], QString(123, '='));
        }
    }
}

TEST(LoggerAccessors, ColumnWidthsAndCopies)
{
    CLogger logger;
    EXPECT_EQ(logger.name(), "General");
    EXPECT_EQ(logger.style(), 3);
    // The default widths are those of the table style, 33 and 90. An index without a column reads
    // as 0.
    EXPECT_EQ(logger.columnWidth(0), 33);
    EXPECT_EQ(logger.columnWidth(1), 90);
    EXPECT_EQ(logger.columnWidth(2), 0);
    // There is no column 5 either; the call must do no harm, and column 1 can still be changed
    // after it.
    logger.setColumnWidth(5, 7);
    logger.setColumnWidth(1, 50);
    EXPECT_EQ(logger.columnWidth(1), 50);
    logger.init();
    // A copy takes over the settings, such as the changed width, but not the private part, even
    // though the source was initialised. Without that part flush reports false.
    CLogger copy(logger);
    EXPECT_EQ(copy.columnWidth(1), 50);
    EXPECT_EQ(copy.privatePart(), nullptr);
    EXPECT_FALSE(copy.flush());
    EXPECT_TRUE(logger.flush());
}

}  // namespace
