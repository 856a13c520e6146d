// What the tests of the configure command share: signing keys made with gpg
// (primary keys that sign, and a key that signs with a subkey), programs as
// "python" runs them (a zip archive whose __main__ records its call and exits
// with a given code), their pieces in the simulator's BLOB store, the staged
// signature directory, the list of trusted signers, the task entries on the
// processor's pages and the states written to them, and the executor's run.
#pragma once

#include <sstream>

#include "configuration/configurecommandexecutor.h"
#include "configurationfixture.h"

namespace configuretest {

using namespace configurationtest;
using kivtest::run;
using kivtest::shellQuote;

const std::string kSignatures = "/opt/kiv/signature_files/";
const std::string kWork = "/opt/kiv/tmp/stagingdirectory/configure/";
const std::string kSigners = "/opt/kiv/vital/configure_signers.txt";
const std::string kRuns = "/opt/kiv/tmp/runs.txt";

inline std::string mustRun(const std::string& command)
{
    const kivtest::CommandResult result = run(command);
    EXPECT_EQ(result.exitCode, 0) << command;
    return result.output;
}

inline std::string hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// OpenPGP keys in a GNUPGHOME of their own.
class Keys {
public:
    struct Key {
        std::string uid;
        std::string fingerprint;  // the primary key's
        std::string signer;       // what signs: the primary key or its subkey
        std::string publicFile;   // armoured
    };
    Keys() : home_(dir_.file("gnupg")) { mustRun("mkdir -m 700 " + shellQuote(home_)); }
    ~Keys() { run("gpgconf --homedir " + shellQuote(home_) + " --kill all > /dev/null 2>&1"); }
    Keys(const Keys&) = delete;
    Keys& operator=(const Keys&) = delete;

    Key make(const std::string& name, bool signingSubkey = false)
    {
        Key key;
        key.uid = name + " <" + name + "@keys.invalid>";
        gpg("--passphrase '' --quick-gen-key " + shellQuote(key.uid) + " ed25519 " +
            (signingSubkey ? "cert" : "sign") + " never");
        key.fingerprint = fingerprints(key.uid).at(0);
        key.signer = key.fingerprint;
        if (signingSubkey) {
            gpg("--passphrase '' --quick-add-key " + key.fingerprint + " ed25519 sign never");
            key.signer = fingerprints(key.uid).at(1);
        }
        key.publicFile = dir_.file(name + ".asc");
        gpg("--armor --export " + key.fingerprint + " > " + shellQuote(key.publicFile));
        return key;
    }
    // A detached binary signature of the file.
    void sign(const Key& key, const std::string& file, const std::string& signature)
    {
        run("rm -f " + shellQuote(signature));
        gpg("--local-user " + key.signer + "! --output " + shellQuote(signature) + " --detach-sign " +
            shellQuote(file));
    }

private:
    std::string gpg(const std::string& arguments)
    {
        return mustRun("gpg --batch --homedir " + shellQuote(home_) + " " + arguments + " 2>/dev/null");
    }
    std::vector<std::string> fingerprints(const std::string& uid)
    {
        std::vector<std::string> out;
        std::istringstream lines(gpg("--with-colons --list-keys " + shellQuote(uid)));
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("fpr:", 0) == 0)
                out.push_back(line.substr(12, line.find(':', 12) - 12));
        }
        return out;
    }
    kivtest::TempDir dir_;
    std::string home_;
};

class ConfigureTest : public ConfigurationTest {
protected:
    static void SetUpTestSuite()
    {
        keys = new Keys;
        trusted = new Keys::Key(keys->make("trusted"));
        stranger = new Keys::Key(keys->make("stranger"));
    }
    static void TearDownTestSuite()
    {
        delete trusted;
        delete stranger;
        delete keys;
    }
    void SetUp() override
    {
        ConfigurationTest::SetUp();
        CGlobal::initDirectories(QString());
        run("rm -rf " + kSignatures + " " + kWork + " " + kRuns + " " + kSigners);
        setState("blobStore.namespaces.tmp", "{}");
        setState("blobStore.namespaces.perm", "{}");
        tasks({});
        signers(trusted->fingerprint + "\n");
        staged({trusted});
        kivtest::clearFakeCalls();
    }

    // The list of trusted signers, root's and 0644.
    static void signers(const std::string& text, const std::string& mode = "644")
    {
        kivtest::writeFile(kSigners, text);
        mustRun("chmod " + mode + " " + kSigners);
    }
    // The signature directory as a stage run leaves it: the keys' files.
    static void staged(const std::vector<const Keys::Key*>& with)
    {
        mustRun("mkdir -p " + kSignatures);
        for (const Keys::Key* key : with)
            mustRun("cp " + shellQuote(key->publicFile) + " " + kSignatures +
                    key->uid.substr(0, key->uid.find(' ')) + ".pub");
    }
    // A program that sleeps, records its directory and argument and exits
    // with the code (a negative one: ends by that signal); filler makes it
    // long enough to split.
    std::string program(int exitCode, size_t filler = 0, int sleepSeconds = 0)
    {
        const std::string end = exitCode < 0 ? "os.kill(os.getpid(), " + std::to_string(-exitCode) + ")\n"
                                             : "sys.exit(" + std::to_string(exitCode) + ")\n";
        kivtest::TempDir tree;
        kivtest::writeFile(tree.file("__main__.py"),
                           "import os, sys, time\n"
                           "time.sleep(" +
                               std::to_string(sleepSeconds) +
                               ")\n"
                               "with open('" +
                               kRuns +
                               "', 'a') as f:\n"
                               "    f.write(os.getcwd() + ' ' + sys.argv[0] + '\\n')\n" +
                               end);
        std::string content(filler, '\0');
        for (size_t i = 0; i < filler; ++i)
            content[i] = static_cast<char>((i * 7919 + i / 13) & 0xFF);
        kivtest::writeFile(tree.file("filler.bin"), content);
        const std::string zip = programs.file("program" + std::to_string(++made) + ".zip");
        mustRun("cd " + tree.path() + " && zip -q -0 " + shellQuote(zip) + " __main__.py filler.bin");
        return kivtest::readFile(zip);
    }
    // The program's pieces under the keys, in the namespace; its signature
    // staged under the program's name, by the key.
    void pieces(const std::string& program, const std::vector<std::string>& keysInOrder,
                const std::string& name, const Keys::Key& by, const std::string& nameSpace = "tmp")
    {
        const size_t size = (program.size() + keysInOrder.size() - 1) / keysInOrder.size();
        std::string blobs;
        for (size_t i = 0; i < keysInOrder.size(); ++i) {
            const std::string piece = program.substr(std::min(program.size(), i * size), size);
            blobs +=
                std::string(i ? "," : "") + "\"" + keysInOrder[i] + "\":{\"hex\":\"" + hex(piece) + "\"}";
        }
        merge(R"({"blobStore":{"namespaces":{")" + nameSpace + R"(":{)" + blobs + "}}}}");
        const std::string file = programs.file("signed");
        kivtest::writeFile(file, program);
        keys->sign(by, file, kSignatures + name + ".sig");
    }
    // A task entry.
    static std::string task(const std::string& type, int order, const std::string& programName,
                            const std::string& state = "Pending", const std::string& sourceUri = "")
    {
        return R"({"Properties":{"BaselineSettings":{"Type":")" + type + R"(","Order":)" +
               std::to_string(order) + R"(,"SourceUri":")" + sourceUri + R"(","ProgramName":")" +
               programName + R"("},"TaskResults":{"TaskState":")" + state + R"(","MessageID":"m"}}})";
    }
    // The task list on the console's page and the tool's (whose first load
    // copies the console's).
    void tasks(const std::vector<std::string>& entries)
    {
        std::string list;
        for (const std::string& e : entries)
            list += (list.empty() ? "" : ",") + e;
        for (const char* page : {resttest::kConsoleTaskSettingsPage, resttest::kTaskSettingsPage})
            replace(page, R"({"TaskSettings":[)" + list + "]}");
    }
    // "State/MessageID" of each entry as a page holds it now.
    std::vector<std::string> results(bool console = false)
    {
        std::vector<std::string> out;
        const Json::Value page = stored(console ? resttest::kConsoleTaskSettingsPage
                                                : resttest::kTaskSettingsPage)["TaskSettings"];
        for (const Json::Value& e : page)
            out.push_back(e["Properties"]["TaskResults"]["TaskState"].asString() + "/" +
                          e["Properties"]["TaskResults"]["MessageID"].asString());
        return out;
    }
    // The "State/MessageID" of one entry in each write to a page since the
    // mark; the copy of the untouched list at the tool's first load left out.
    std::vector<std::string> writtenStates(size_t index, bool console = false)
    {
        std::vector<std::string> out;
        const std::string page = console ? resttest::kConsoleTaskSettingsPage : resttest::kTaskSettingsPage;
        for (const Json::Value& e : since()) {
            const std::string method = e["method"].asString();
            if ((method != "PUT" && method != "PATCH") ||
                QString::fromStdString(e["uri"].asString()).compare(q(page), Qt::CaseInsensitive) != 0)
                continue;
            const Json::Value r =
                e["body"]["TaskSettings"][static_cast<int>(index)]["Properties"]["TaskResults"];
            // The planted entries say "m"; the command never writes it.
            if (r["MessageID"].asString() != "m")
                out.push_back(r["TaskState"].asString() + "/" + r["MessageID"].asString());
        }
        return out;
    }
    // The executor's run, in a process of its own as far as the namespace
    // cache goes: its result and what it printed.
    std::pair<int, std::string> configure(const std::vector<std::pair<std::string, std::string>>& options,
                                          bool offline = true, bool serverSettings = false,
                                          bool silent = false)
    {
        CRISInterface fresh(adapter.get(), offline, false);
        CConfigureCommandExecutor executor(silent, false, parameters(options), facade.get(), &fresh,
                                           adapter.get(), offline, serverSettings);
        int result = -1;
        const std::string out = printed([&] { result = executor.execute(); });
        return {result, out};
    }
    // What the programs recorded: "directory argument" per run.
    static std::string runs() { return kivtest::fileExists(kRuns) ? kivtest::readFile(kRuns) : ""; }
    // BLOB store requests: lists, and operations other than the Redfish one.
    static size_t blobCalls()
    {
        size_t n = requestsOf(0x0108).size();
        for (const Json::Value& r : requestsOf(0x011C))
            n += r["op"].asString() != "redfish";
        return n;
    }

    static Keys* keys;
    static Keys::Key* trusted;
    static Keys::Key* stranger;
    kivtest::TempDir programs;
    int made = 0;
};

inline Keys* ConfigureTest::keys = nullptr;
inline Keys::Key* ConfigureTest::trusted = nullptr;
inline Keys::Key* ConfigureTest::stranger = nullptr;

}  // namespace configuretest
