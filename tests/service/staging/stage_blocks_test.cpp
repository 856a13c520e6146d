// The stage's building blocks on their own: names from outside matched
// literally, the outcome report's additional messages, the free-space rules
// against the df fake, the pruning of the staging directory, the tool's own
// package (and, end to end, a self-update staged or dropped).
#include <QDir>

#include "stagefixture.h"

namespace {

using namespace stagetest;

// Makes an install set entry that carries nothing but its file name, which is enough for the
// space, pruning and self-update checks below.
HSharedPtr item(const std::string& fileName)
{
    HSharedPtr out(new CHIntent());
    out->setString(QStringLiteral("filename"), QString::fromStdString(fileName));
    return out;
}

std::string listing(const std::string& directory)
{
    // ls -A includes hidden files, so leftovers cannot go unnoticed. Sorting in the C locale gives
    // byte order whatever the machine's language: capitals come before small letters and a dot
    // before an underscore, which the expected listings rely on.
    return trimmed(kivtest::run("cd " + kivtest::shellQuote(directory) + " && ls -A | LC_ALL=C sort").output);
}

class StageBlocks : public StageTest {
protected:
    void SetUp() override
    {
        // The base class has to be set up first, because the executor is built from the fixture's
        // adapter and facade. It receives plain pointers and does not own them.
        StageTest::SetUp();
        executor = std::make_unique<CStageCommandExecutor>(false, false, adapter.get(), facade.get(), clear,
                                                           verifier(), false, false);
    }
    // The df fake reporting that many available kilobytes (-1: df fails).
    static void available(long long kilobytes)
    {
        // A failing df is scripted as exit code 1 with no output, which lets a test tell unknown
        // free space from zero free space.
        if (kilobytes < 0) {
            kivtest::setFakeState(R"({"df":{"rc":1,"stdout":""}})");
            return;
        }
        // The reply imitates df's table, with the given number in the Available column; the total
        // stays at 9 and plays no part in the results. In the raw strings \n remains two
        // characters, which the JSON parser later turns into a line break.
        kivtest::setFakeState(
            R"({"df":{"stdout":"Filesystem 1024-blocks Used Available Capacity Mounted on\n)"
            "tmpfs 9 0 " +
            std::to_string(kilobytes) + R"( 1% /\n"}})");
    }

    std::unique_ptr<CStageCommandExecutor> executor;
    kivtest::TempDir dir;
};

// Wildcard characters are allowed, because the names are matched literally later on. Refused is
// what could lead out of the directory or name no file in it: the empty name, the two dot entries
// and names with a slash. "..a" is an ordinary name and passes.
TEST(StageNames, PlainNamesOnly)
{
    for (const char* name : {"a.rpm", "*", "*.rpm", "a b", "..a", "[x]"})
        EXPECT_TRUE(CStageCommandExecutor::isPlainName(QString::fromUtf8(name))) << name;
    for (const char* name : {"", ".", "..", "../x.rpm", "a/b", "/abs"})
        EXPECT_FALSE(CStageCommandExecutor::isPlainName(QString::fromUtf8(name))) << name;
    // The zero character is joined in as a QChar because a C string would end there. Code that
    // handed such a name to the system as a C string would act on "a" instead.
    EXPECT_FALSE(CStageCommandExecutor::isPlainName(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
}

TEST(StageNames, LiteralPatternsListOnlyTheirName)
{
    kivtest::TempDir dir;
    // The names come in pairs that catch a missing escape: as wildcards, "*.rpm" would also list
    // a.rpm, "b?c" would also list bxc, and "[x]" would list x. The lone bracket in "a]b" checks
    // that escaping does not break a name that needs none.
    const std::vector<std::string> names = {"*.rpm", "a.rpm", "b?c", "bxc", "[x]", "x", "a]b", "A.RPM.txt"};
    for (const std::string& name : names)
        kivtest::writeFile(dir.file(name), "");
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const QStringList listed =
            QDir(QString::fromStdString(dir.path()))
                .entryList(QStringList{CStageCommandExecutor::literalPattern(QString::fromStdString(name))},
                           QDir::Files);
        EXPECT_EQ(listed, QStringList{QString::fromStdString(name)});
    }
    QStringList fallback = CStageCommandExecutor::fallbackPackages();
    EXPECT_EQ(fallback.size(), 40);
    // removeDuplicates() returns how many strings it removed, so 0 means that the 40 names are
    // distinct.
    EXPECT_EQ(fallback.removeDuplicates(), 0);
    for (const QString& name : fallback)
        EXPECT_TRUE(QRegExp(QStringLiteral("CP[0-9]{6}\\.fcexe")).exactMatch(name)) << name.toStdString();
}

TEST_F(StageBlocks, OutcomeReportAddsFailedDependenciesFirst)
{
    HIntentList failed;
    for (const char* name : {"a.rpm", "b.fcexe"}) {
        HSharedPtr component(new CHIntent());
        component->setString(QStringLiteral("ComponentFileName"), QString::fromLatin1(name));
        failed << component;
    }
    // The components' names are joined with a comma into one message argument, and their message
    // goes ahead of the one for the outcome itself.
    executor->setFailedDependencies(true, failed);
    QString state = QStringLiteral("StageFailed");
    testing::internal::CaptureStdout();
    // The code passed in is returned unchanged, so a caller can return the report's result
    // directly. The state is taken by reference and may be rewritten, which is why a variable is
    // passed and why it is set again before the second report.
    EXPECT_EQ(executor->reportStageState(state, QStringLiteral("shown"), 38, false, 39,
                                         QStringList{QStringLiteral("/s"), QStringLiteral("7")}),
              38);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "shown\n");
    // rfind() with position 0 can match at the start alone, so this is a starts-with test. The
    // prefix ends in a comma because further entries follow, and these are left unchecked.
    EXPECT_EQ(additional().rfind("[" + entry(id("FailedDependencyComponent"), R"(["a.rpm,b.fcexe"])") + "," +
                                     entry(id("InsufficientDiskSpaceDetail"), R"(["/s","7"])") + ",",
                                 0),
              0u)
        << additional();

    // The flag with an empty list: one empty argument.
    executor->setFailedDependencies(true, HIntentList());
    state = QStringLiteral("StageFailed");
    EXPECT_EQ(executor->reportStageState(state, QString(), 45, false, 112, QStringList()), 45);
    EXPECT_EQ(additional().rfind("[" + entry(id("FailedDependencyComponent"), R"([""])") + ",", 0), 0u)
        << additional();
}

// While a schedule waits, the reported state becomes Scheduled, both in the caller's variable and
// in the stored RequestStatus. The exact word Activated is the exception; "activated" in small
// letters is replaced like other states.
TEST_F(StageBlocks, OutcomeReportUnderAWaitingScheduleComparesActivatedExactly)
{
    facade->setScheduleStatus(4);
    for (const char* given : {"activated", "Staged", "Activated"}) {
        SCOPED_TRACE(given);
        QString state = QString::fromLatin1(given);
        EXPECT_EQ(executor->reportStageState(state, QString(), 34, false, 112, QStringList()), 34);
        const std::string expected = std::string(given) == "Activated" ? "Activated" : "Scheduled";
        EXPECT_EQ(state.toStdString(), expected);
        // setting() yields the value as JSON text, so the expected word is wrapped in quotes.
        EXPECT_EQ(setting("RequestStatus"), "\"" + expected + "\"");
    }
}

// A component needs twice its size, and exactly enough is enough. The sizes of 512 and 1 bytes put
// the sums right at the limit: 2 x 512 = 1024 fits into one kilobyte, 2 x 513 = 1026 does not.
TEST_F(StageBlocks, FreeSpaceRules)
{
    kivtest::writeFile(dir.file("a.rpm"), std::string(512, 'a'));
    kivtest::writeFile(dir.file("b.rpm"), std::string(1, 'b'));
    const QString source = QString::fromStdString(dir.path());
    const QString target = QString::fromLatin1(kStaging);
    quint64 needed = 0;

    available(1);  // 1024 bytes: twice a.rpm exactly
    // The missing gone.rpm adds nothing and is no error, so the need stays at 1024 bytes.
    EXPECT_TRUE(executor->checkComponentSpace(source, {QStringLiteral("a.rpm"), QStringLiteral("gone.rpm")},
                                              target, needed));
    EXPECT_FALSE(executor->checkComponentSpace(source, {QStringLiteral("a.rpm"), QStringLiteral("b.rpm")},
                                               target, needed));
    EXPECT_EQ(needed, 1026u);
    // The entry with a path in its name adds nothing to the sum; counting a.rpm a second time
    // would need 2048 bytes and fail.
    EXPECT_TRUE(executor->checkInstallSetSpace(source, {item("a.rpm"), item("../a.rpm")}, target));
    EXPECT_FALSE(executor->checkInstallSetSpace(source, {item("a.rpm"), item("b.rpm")}, target));

    // The update manager: 1 000 000 000 bytes more, even for nothing.
    available(976563);  // 1 000 000 512 bytes
    needed = 0;
    // Here the list holds wildcard patterns, not literal names. "none*" matches no file, which
    // leaves the fixed 1 000 000 000 bytes, 512 fewer than are available. "*.rpm" then adds 1026
    // and goes over.
    EXPECT_TRUE(executor->checkLOQSpace(source, {QStringLiteral("none*")}, target, needed));
    EXPECT_FALSE(executor->checkLOQSpace(source, {QStringLiteral("*.rpm")}, target, needed));
    EXPECT_EQ(needed, 1000001026u);
    // One kilobyte less makes 999 999 488 bytes, 512 short of the fixed amount. The need drops
    // from 1000001026 back to 1000000000, which shows that each call sets it anew and does not add
    // to it.
    available(976562);
    EXPECT_FALSE(executor->checkLOQSpace(source, {QStringLiteral("none*")}, target, needed));
    EXPECT_EQ(needed, 1000000000u);

    // Free space that cannot be read passes.
    available(-1);
    EXPECT_TRUE(executor->checkLOQSpace(source, {QStringLiteral("*.rpm")}, target, needed));
    EXPECT_TRUE(executor->checkComponentSpace(source, {QStringLiteral("a.rpm")}, target, needed));
}

// A package's signature and its _conf folder stay or go with the package. Files that are not
// components, such as other.txt, are left alone even though the install set does not name them.
TEST_F(StageBlocks, PruningKeepsTheInstallSetsEntriesByTheirNames)
{
    // A staging directory whose own path holds "_conf".
    const std::string staging = dir.file("stage_conf_dir/stage");
    // gone-2.0_conf holds a file in a subfolder, so removing it has to work recursively. CP000001
    // has a folder and CP000002 has none, which covers both kinds of .fcexe package.
    must("mkdir -p " + staging + "/keep-1.0_conf " + staging + "/gone-2.0_conf/sub " + staging +
         "/CP000001_conf && cd " + staging +
         " && touch keep-1.0.rpm keep-1.0.compsig gone-2.0.rpm gone-2.0.compsig gone-2.0_conf/sub/f "
         "CP000001.fcexe CP000001.compsig CP000002.fcexe other.txt");
    // The last three entries must not protect anything: taken as a wildcard, "*" would keep
    // gone-2.0 and CP000002. The path and the entry without a file name must do no harm either.
    const HIntentList installSet = {item("keep-1.0.rpm"), item("CP000001.fcexe"), item("*"), item("../stage"),
                                    HSharedPtr(new CHIntent())};
    // 0 means that something was removed and 1 that there was nothing to remove, as the second
    // call shows, so 1 is not a failure here.
    EXPECT_EQ(executor->deleteInapplicableComponents(QString::fromStdString(staging), installSet), 0)
        << log->text();
    EXPECT_EQ(listing(staging),
              "CP000001.compsig\nCP000001.fcexe\nCP000001_conf\nkeep-1.0.compsig\nkeep-1.0.rpm\n"
              "keep-1.0_conf\nother.txt");
    EXPECT_FALSE(log->has("INFO", "Unable to delete folder " + staging + "/gone-2.0.rpm"));
    // Nothing left to remove.
    EXPECT_EQ(executor->deleteInapplicableComponents(QString::fromStdString(staging), installSet), 1);
}

// The installed package is 2.9.1, release 1.linux. Versions compare as numbers, so 2.10.0 is newer
// although it sorts lower as text. The version comes before the release: 2.9.0-7 is older, 2.9.1-2
// is newer, and the same version and release is not newer. A bare kiv.rpm is recognised as the
// tool's own but not as newer.
TEST_F(StageBlocks, OwnPackageVersions)
{
    kivtest::setFakeState(R"({"rpm":{"packages":{"kiv":{"VERSION":"2.9.1","RELEASE":"1.linux"}}}})");
    const struct {
        const char* name;
        bool own;
        bool newer;
    } cases[] = {
        {"kiv-3.0.0-1.linux.noarch.rpm", true, true},  {"KIV-2.10.0-1.LINUX.noarch.rpm", true, true},
        {"kiv-2.9.0-7.linux.noarch.rpm", true, false}, {"kiv-2.9.1-2.linux.noarch.rpm", true, true},
        {"kiv-2.9.1-1.linux.noarch.rpm", true, false}, {"kiv.rpm", true, false},
        {"zemchan-1.4.0-1.noarch.rpm", false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The version check leaves static state behind in CGlobal. It is reset before each case
        // and once more after the loop, so that nothing carries over into the next case or test.
        CGlobal::resetComponentBuildCheck();
        QString name = QString::fromLatin1(c.name);
        bool own = false;
        EXPECT_EQ(executor->isNewerOwnComponent(QStringLiteral("/opt/kiv/staging"), name, own), c.newer);
        EXPECT_EQ(own, c.own);
        // The name is an in-out argument and comes back in small letters, so a caller that needs
        // the file on disk must keep the original spelling.
        EXPECT_EQ(name.toStdString(), QString::fromLatin1(c.name).toLower().toStdString());
    }
    CGlobal::resetComponentBuildCheck();

    // The name as the install set holds it.
    QString found;
    // Unlike the call above, this search returns the spelling of the install set, since on a
    // case-sensitive file system the lowered name would not find the file.
    EXPECT_TRUE(executor->findOwnComponent({item("a.rpm"), item("KIV-3.0.0-1.linux.noarch.rpm")},
                                           QStringLiteral("/x"), found));
    EXPECT_EQ(found.toStdString(), "KIV-3.0.0-1.linux.noarch.rpm");
}

// A result of 1 confirms the self-update. With 0 the flag is cleared in the caller's variable and
// in the tool's stored settings, and an own package that was held disappears from both the install
// set and the staging directory.
TEST_F(StageBlocks, ConfirmSelfUpdateDropsAnOwnPackageThatIsNotNewer)
{
    const std::string older = "kiv-2.9.0-1.linux.noarch.rpm";
    const QString staging = QString::fromLatin1(kStaging);
    const struct {
        const char* given;  // the own-component name known before
        const char* held;   // the own package in the install set
        int result;
        // An own package that is dropped still counts as found if its name was known beforehand,
        // as in the first case. In the second case the same package is held but the name was not
        // given, and the answer is false.
        bool ownFound;
        bool deleted;
    } cases[] = {
        {"kiv-2.9.0-1.linux.noarch.rpm", "kiv-2.9.0-1.linux.noarch.rpm", 0, true, true},
        {"", "kiv-2.9.0-1.linux.noarch.rpm", 0, false, true},
        {"", "", 0, false, false},
        {"", "kiv-3.0.0-1.linux.noarch.rpm", 1, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.given) + "|" + c.held);
        must(std::string("rm -rf ") + kStaging + " && mkdir -p " + kStaging + " && touch " + kStaging +
             "/a.rpm" + (*c.held ? std::string(" ") + kStaging + "/" + c.held : std::string()));
        // The stored flag and both variables start as true, so a false afterwards must come from
        // the call.
        edit(kTool, ".IsSelfUpdate = true");
        HIntentList installSet = {item("a.rpm")};
        if (*c.held)
            installSet << item(c.held);
        bool selfUpdate = true;
        bool ownFound = true;
        QString name = QString::fromLatin1(c.given);
        EXPECT_EQ(executor->confirmSelfUpdate(selfUpdate, name, installSet, staging, ownFound), c.result);
        EXPECT_EQ(ownFound, c.ownFound);
        EXPECT_EQ(selfUpdate, c.result == 1);
        EXPECT_EQ(tool("IsSelfUpdate"), c.result == 1 ? "true" : "false");
        // The install set is changed in place: a.rpm stays in each case, and the own package is
        // the second entry if it survives.
        EXPECT_EQ(installSet.size(), (*c.held && !c.deleted) ? 2 : 1);
        EXPECT_EQ(listing(kStaging), (*c.held && !c.deleted) ? "a.rpm\n" + std::string(c.held) : "a.rpm");
    }
}

// The same rule through a whole stage run. The report lists the own package as needing
// installation in each case, so what keeps it out is the comparison with the installed 2.9.1-1,
// not the report.
TEST_F(StageBlocks, SelfUpdateStagedOnlyWhenNewer)
{
    const struct {
        const char* version;
        const char* build;
        bool staged;
    } cases[] = {{"2.9.0", "1", false}, {"2.9.1", "1", false}, {"2.9.1", "2", true}, {"3.0.0", "1", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.version) + "-" + c.build);
        fresh();
        CGlobal::resetComponentBuildCheck();
        bundle(std::string("--own-version ") + c.version + " --own-build " + c.build);
        // The file name is taken from the built bundle, so the report below names the package that
        // is really in it.
        const std::string own = manifest(".own.file");
        kivtest::setFakeState(
            R"({"rpm":{"packages":{"kiv":{"VERSION":"2.9.1","RELEASE":"1.linux"}}},"loq":{"combinedReport":)"
            R"({"needsInstall":[{"filename":"zemchan-1.4.0-1.noarch.rpm","name":"z"},{"filename":")" +
            own + R"(","name":"Braxel Tools","version":")" + c.version + R"("}]}}})");
        // The stage returns 34 whether or not the own package is left out: dropping it is no
        // failure, and the other component is still staged, which makes the printed count 1
        // instead of 2.
        EXPECT_EQ(stage(), 34) << log->text();
        EXPECT_EQ(kivtest::fileExists(std::string(kStaging) + "/" + own), c.staged);
        EXPECT_EQ(tool("IsSelfUpdate"), c.staged ? "true" : "false");
        if (c.staged) {
            EXPECT_EQ(tool("KIVCompName"), "\"" + own + "\"");
            EXPECT_EQ(tool("SelfUpdateStatus"), "\"Pending\"");
            EXPECT_TRUE(printedLine("Staged 2 components to [/opt/kiv/staging]")) << printedText;
        } else {
            EXPECT_TRUE(printedLine("Staged 1 components to [/opt/kiv/staging]")) << printedText;
        }
    }
    CGlobal::resetComponentBuildCheck();
}

}  // namespace

namespace {

// The signed aggregate list's second check: every listed file is staged and
// matches, and the list itself is there and readable (never through a link).
TEST(StageHashList, EveryListedFileIsStagedAndTheListReadable)
{
    const struct {
        const char* name;
        const char* change;  // a shell step in the staging directory after the good layout
        // What is named here may still be absent. A name with a trailing slash covers the files
        // below that folder, so x64/chandriver/ excuses chandriver.conf but not x64/tool.
        QStringList later;
        int expected;
    } cases[] = {
        {"all listed files staged and matching", "", {}, 0},
        {"no list", "rm loq_aggr_linux64.hash", {}, 1},
        {"a directory in the list's place", "rm loq_aggr_linux64.hash && mkdir loq_aggr_linux64.hash", {}, 1},
        {"a link in the list's place",
         "mv loq_aggr_linux64.hash good.hash && ln -s good.hash loq_aggr_linux64.hash",
         {},
         1},
        {"a listed file missing", "rm x64/tool", {}, 1},
        {"a listed file copied later, not yet there", "rm qvapi_en.qm", {QStringLiteral("qvapi_en.qm")}, 0},
        {"a listed folder copied later, not yet there",
         "rm -r x64/chandriver",
         {QStringLiteral("x64/chandriver/")},
         0},
        {"a file outside the later ones missing", "rm x64/tool", {QStringLiteral("x64/chandriver/")}, 1},
        {"a listed file changed", "echo more >> x64/tool", {}, 1},
        {"a link in a listed file's place", "mv x64/tool x64/tool.real && ln -s tool.real x64/tool", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new directory for each case, because the changes delete, move and replace files of the
        // layout.
        kivtest::TempDir staging;
        // The sums are taken inside the staging directory, so the list holds relative paths, and
        // they are taken last, when the three files exist. The list has no line for itself, which
        // is why its presence and type need a check of their own.
        const std::string layout =
            "cd " + kivtest::shellQuote(staging.path()) +
            " && mkdir -p x64/chandriver && echo tool > x64/tool && echo qm > qvapi_en.qm && "
            "echo conf > x64/chandriver/chandriver.conf && "
            "sha512sum qvapi_en.qm x64/tool x64/chandriver/chandriver.conf > loq_aggr_linux64.hash";
        ASSERT_EQ(kivtest::run(layout).exitCode, 0);
        // The change comes after the hashing, so an altered file no longer matches its line. In
        // the link cases the content behind the link still matches, so the refusal comes from the
        // link and not from a wrong sum.
        if (*c.change) {
            ASSERT_EQ(kivtest::run("cd " + kivtest::shellQuote(staging.path()) + " && " + c.change).exitCode,
                      0);
        }
        EXPECT_EQ(CStageCommandExecutor::verifyStagedAgainstHashList(QString::fromStdString(staging.path()),
                                                                     c.later),
                  c.expected);
    }
}

}  // namespace
