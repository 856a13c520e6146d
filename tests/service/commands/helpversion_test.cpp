// HELP, VERSION and ISSELFUPDATE: what reaches the console and the log, the
// help file beside the executable's directory, and without it.
#include <gtest/gtest.h>

#include <QDir>
#include <string>

#include "commands/helpcommandexecutor.h"
#include "commands/isselfupdatecommandexecutor.h"
#include "commands/versioncommandexecutor.h"
#include "lifecyclefixture.h"

namespace {

using namespace lifecycletest;

// Console comparisons need the closing newline; the log check below looks for the same sentence
// without it.
const char kNotice[] = "Copyright (C) Braxel Systems. All rights reserved.\n";
// The fixture sets the application directory to /opt/kiv/bin, so the executor's
// ../data/OnDemandHelp.txt resolves to this path.
const char kHelpFile[] = "/opt/kiv/data/OnDemandHelp.txt";

class InfoCommands : public LifecycleTest {};

TEST_F(InfoCommands, HelpPrintsTheFileAsWrittenBesideTheExecutable)
{
    const std::string text = kivtest::readFile(kivtest::sourcePath("data/OnDemandHelp.txt"));
    ASSERT_FALSE(text.empty());
    kivtest::writeFile(kHelpFile, text);
    // The working directory does not count.
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/tmp")));
    CHelpCommandExecutor help(false, false, facade.get());
    Ran ran = runExecutor(help);
    EXPECT_EQ(ran.result, 0);
    // The executor adds one newline after the file's text, so a file ending in "c\n" is printed as
    // "c\n\n".
    EXPECT_EQ(ran.out, kNotice + text + "\n");
    EXPECT_TRUE(log->has("INFO", "Copyright (C) Braxel Systems. All rights reserved."));
    EXPECT_EQ(log->text().find("Usage: kiv"), std::string::npos) << "the help text is never logged";

    // Blanks and empty lines kept.
    kivtest::writeFile(kHelpFile, "a   b\n\n\n  c\n");
    // The same executor object runs again and must show the new text, so the file has to be read
    // in each execute(), not once at construction.
    ran = runExecutor(help);
    EXPECT_EQ(ran.out, std::string(kNotice) + "a   b\n\n\n  c\n\n");

    // A missing file changes the result to 1, but the notice still comes first and the error goes
    // to standard output, where runExecutor() captures it.
    std::remove(kHelpFile);
    ran = runExecutor(help);
    EXPECT_EQ(ran.result, 1);
    EXPECT_EQ(ran.out, std::string(kNotice) + "Failed to read the ../data/OnDemandHelp.txt content\n");

    // Silent: nothing on the console, the lines still logged.
    kivtest::writeFile(kHelpFile, text);
    CHelpCommandExecutor silent(false, true, facade.get());
    ran = runExecutor(silent);
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, "");
}

TEST_F(InfoCommands, VersionLongAndShort)
{
    // The last argument picks the short form: false prints the notice and a sentence, true prints
    // the bare number without the notice.
    CVersionCommandExecutor full(false, false, facade.get(), false);
    Ran ran = runExecutor(full);
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, std::string(kNotice) + "Integrated Braxel Tools version 2.9.1.0\n");
    CVersionCommandExecutor brief(false, false, facade.get(), true);
    ran = runExecutor(brief);
    EXPECT_EQ(ran.result, 0);
    EXPECT_EQ(ran.out, "2.9.1.0\n");
    CVersionCommandExecutor background(true, false, facade.get(), false);
    ran = runExecutor(background);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(log->has("INFO", "Integrated Braxel Tools version 2.9.1.0"));
}

TEST_F(InfoCommands, IsSelfUpdateAnswersInItsWordAndAlwaysEndsWithOne)
{
    for (const char* value : {"true", "false", "missing"}) {
        SCOPED_TRACE(value);
        // "true" and "false" are pasted into the jq filter as JSON booleans, while "missing"
        // deletes the key, which must read as "no".
        tool(std::string(value) == "missing" ? "del(.IsSelfUpdate)"
                                             : std::string(".IsSelfUpdate = ") + value);
        CIsSelfUpdateCommandExecutor executor(false, false, facade.get());
        const Ran ran = runExecutor(executor);
        // The result is 1 for both answers, so a caller has to read the printed word.
        EXPECT_EQ(ran.result, 1);
        EXPECT_EQ(ran.out, std::string(value) == "true" ? "yes\n" : "no\n");
    }
    // The loop's last pass left the key deleted, so the answer here is "no".
    CIsSelfUpdateCommandExecutor silent(false, true, facade.get());
    const Ran ran = runExecutor(silent);
    EXPECT_EQ(ran.out, "");
    EXPECT_TRUE(log->has("INFO", "no"));
}

}  // namespace
