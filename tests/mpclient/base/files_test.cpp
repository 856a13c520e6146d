// File readers, directive splitting, Base64 and the path helpers.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "base/allocation.h"
#include "base/base64.h"
#include "base/filebuffer.h"
#include "base/pathutil.h"
#include "base/textfile.h"
#include "support/testsupport.h"

namespace {

using kivtest::shellQuote;

// Checks the file readers, the name and value splitter, Base64 and the path helpers, mostly with
// tables of input and expected output. Tests that need files make them in a temporary directory of
// their own, so no test depends on another. Small helpers such as linesOf turn the library's raw
// pointers into standard strings that can be compared and outlive the library's storage. The
// truncate and openssl commands must be available.
std::vector<std::string> linesOf(const std::string& path)
{
    qvsrv::TextFile f;
    EXPECT_TRUE(f.Load(path.c_str()));
    std::vector<std::string> lines;
    while (const char* line = f.NextLine())
        lines.push_back(line);
    return lines;
}

TEST(MpTextFile, Lines)
{
    kivtest::TempDir dir;
    // A final line end adds no empty line, but empty lines in between are kept. A carriage return
    // ends the line's text, and what follows it up to the newline is dropped: a, CR, rest gives a.
    struct Case {
        const char* content;
        std::vector<std::string> lines;
    } cases[] = {
        {"a\nb", {"a", "b"}},         {"a\nb\n", {"a", "b"}},     {"a\r\nb\r\n", {"a", "b"}},
        {"a\rrest\nb\n", {"a", "b"}}, {"\n\nx\n", {"", "", "x"}}, {"", {}},
    };
    for (const Case& c : cases) {
        std::string path = dir.file("t");
        kivtest::writeFile(path, c.content);
        EXPECT_EQ(linesOf(path), c.lines) << c.content;
    }
    qvsrv::TextFile missing;
    EXPECT_FALSE(missing.Load(dir.file("none").c_str()));
    // After a failed Load the reader has no lines, so a loop over NextLine ends at once.
    EXPECT_EQ(missing.NextLine(), nullptr);
}

TEST(MpFileReaders, SizeLimitAndEmptyFile)
{
    kivtest::TempDir dir;
    std::string limit = dir.file("limit");
    std::string over = dir.file("over");
    // The limit is 64 MiB, 64 * 1024 * 1024 = 67108864 bytes, and a file of just that size still
    // loads. One byte more is refused. truncate sets the size without writing the data.
    ASSERT_EQ(kivtest::run("truncate -s 67108864 " + shellQuote(limit)).exitCode, 0);
    ASSERT_EQ(kivtest::run("truncate -s 67108865 " + shellQuote(over)).exitCode, 0);

    qvsrv::TextFile text;
    EXPECT_TRUE(text.Load(limit.c_str()));
    EXPECT_FALSE(text.Load(over.c_str()));
    qvsrv::FileBuffer bytes;
    EXPECT_TRUE(bytes.Load(limit.c_str()));
    EXPECT_EQ(bytes.Bytes().Length(), 67108864u);
    EXPECT_FALSE(bytes.Load(over.c_str()));

    std::string empty = dir.file("empty");
    kivtest::writeFile(empty, "");
    ASSERT_TRUE(bytes.Load(empty.c_str()));
    EXPECT_EQ(bytes.Bytes().Length(), 0u);
    // Even an empty file gives readable storage, with two zero bytes after the content.
    EXPECT_EQ(bytes.Bytes().Data()[0], 0);
    EXPECT_EQ(bytes.Bytes().Data()[1], 0);

    kivtest::writeFile(empty, "ab");
    std::string more = dir.file("more");
    kivtest::writeFile(more, "cd");
    ASSERT_TRUE(bytes.Load(empty.c_str()));
    ASSERT_TRUE(bytes.Append(more.c_str()));
    // No length is passed, so this also relies on a zero after the appended bytes.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.Bytes().Data())), "abcd");
    // The size limit holds for Append as well as for Load.
    EXPECT_FALSE(bytes.Append(over.c_str()));
}

TEST(MpSplitDirective, NameAndValue)
{
    // The first separator splits the line, so the value v=w keeps its own. Blanks are trimmed at
    // the ends of both parts but kept inside them. An empty value is accepted; a line without a
    // separator is not.
    struct Case {
        const char* line;
        bool ok;
        const char* name;
        const char* value;
    } cases[] = {
        {"  user name  =  two words  ", true, "user name", "two words"},
        {"password=", true, "password", ""},
        {"\tkey\t=\tv=w\t", true, "key", "v=w"},
        {"no separator", false, nullptr, nullptr},
        {"   \t ", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        // SplitDirective takes a writable line, so the literal is copied, with one byte more for
        // its terminator.
        std::vector<char> line(c.line, c.line + std::strlen(c.line) + 1);
        char* name = nullptr;
        char* value = nullptr;
        ASSERT_EQ(qvsrv::SplitDirective(line.data(), &name, &value, '='), c.ok) << c.line;
        if (c.ok) {
            EXPECT_STREQ(name, c.name);
            EXPECT_STREQ(value, c.value);
        }
    }
}

// A null result becomes <null>, which cannot be mistaken for Base64 because < is not in its
// alphabet. The text belongs to the caller and goes back through qvsrv::Free.
std::string encode(const std::string& bytes, const char* prefix = nullptr)
{
    char* text = qvsrv::Base64Encode(bytes.data(), bytes.size(), prefix);
    std::string out = text ? text : "<null>";
    qvsrv::Free(text);
    return out;
}

// The length comes from the decoder, not from a terminator, so decoded zero bytes are kept. A
// caller passes ok where it must tell a refusal from decoded text.
std::string decode(const std::string& text, bool* ok = nullptr)
{
    size_t length = 0;
    uint8_t* bytes = qvsrv::Base64Decode(text.data(), text.size(), &length);
    if (ok)
        *ok = bytes != nullptr;
    std::string out = bytes ? std::string(reinterpret_cast<char*>(bytes), length) : "<null>";
    qvsrv::Free(bytes);
    return out;
}

TEST(MpBase64, Rfc4648VectorsAndPrefix)
{
    const char* vectors[][2] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (auto& v : vectors) {
        EXPECT_EQ(encode(v[0]), v[1]);
        EXPECT_EQ(decode(v[1]), v[0]);
    }
    // Empty input gives null rather than an empty text.
    EXPECT_EQ(encode(""), "<null>");
    EXPECT_EQ(encode("A"), "QQ==");
    // The prefix is put in front as it is and is not encoded; the 7 bytes after it become 12
    // characters.
    EXPECT_EQ(encode("user:pw", "Basic "), "Basic dXNlcjpwdw==");
}

TEST(MpBase64, LineBreaksBlanksAndPadding)
{
    // Line breaks may stand between groups and at the end, and blanks may stand before a line
    // break or at the end. Blanks before or between groups on one line are refused, as are a third
    // padding sign, a letter after padding, a carriage return inside a group and characters
    // outside the alphabet.
    struct Case {
        const char* text;
        bool valid;
        const char* bytes;
    } cases[] = {
        {"Zm9v\r\nYmFy", true, "foobar"},   {"Zm9v\nYmFy\n", true, "foobar"}, {"Zm9vYmFy   ", true, "foobar"},
        {"Zm9v  \r\nYmFy", true, "foobar"}, {"Zm9v Ym Fy", false, nullptr},   {" Zm9v", false, nullptr},
        {"Zg===", false, nullptr},          {"Zg=a", false, nullptr},         {"Zm\r9v", false, nullptr},
        {"Zm9\xC3\xA9", false, nullptr},    {"Zm*v", false, nullptr},
    };
    for (const Case& c : cases) {
        bool ok = false;
        std::string out = decode(c.text, &ok);
        EXPECT_EQ(ok, c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }

    size_t needed = 0;
    uint8_t small[2];
    // Four characters decode to three bytes, one more than fits. The call fails but still reports
    // the size needed, so a caller can allocate and try again.
    EXPECT_EQ(qvsrv::Base64DecodeInto(small, sizeof small, &needed, "Zm9v", 4), -1);
    EXPECT_EQ(needed, 3u);
    // Nothing to decode is a success, even with no destination.
    EXPECT_EQ(qvsrv::Base64DecodeInto(nullptr, 0, &needed, "", 0), 0);
    EXPECT_EQ(needed, 0u);
}

TEST(MpBase64, AgreesWithOpenssl)
{
    kivtest::TempDir dir;
    // The fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    std::string bytes;
    // 1000 is 333 groups of three and one byte over, so the padding is compared too.
    for (int i = 0; i < 1000; ++i)
        bytes.push_back(static_cast<char>(random() & 0xFF));
    std::string path = dir.file("bytes");
    kivtest::writeFile(path, bytes);
    kivtest::CommandResult oneLine = kivtest::run("openssl base64 -A -in " + shellQuote(path));
    ASSERT_EQ(oneLine.exitCode, 0);
    EXPECT_EQ(encode(bytes), oneLine.output);
    // Without -A, openssl breaks its output into lines, which the decoder has to skip.
    kivtest::CommandResult wrapped = kivtest::run("openssl base64 -in " + shellQuote(path));
    ASSERT_EQ(wrapped.exitCode, 0);
    EXPECT_EQ(decode(wrapped.output), bytes);
}

TEST(MpPaths, SplitAndNameParts)
{
    // The directory keeps its final slash, so directory and name together give the path again. The
    // last dot splits the name, and the extension comes without it. A leading dot counts too,
    // which leaves .hidden with an empty stem.
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* stem;
        const char* extension;
    } cases[] = {
        {"name", "", "name", "name", ""},
        {"/dir/", "/dir/", "", "", ""},
        {"/a/b.tar.gz", "/a/", "b.tar.gz", "b.tar", "gz"},
        {"rel/.hidden", "rel/", ".hidden", "", "hidden"},
    };
    for (const Case& c : cases) {
        EXPECT_STREQ(qvsrv::DirName(c.path).c_str(), c.dir) << c.path;
        EXPECT_STREQ(qvsrv::BaseName(c.path).c_str(), c.name) << c.path;
        EXPECT_STREQ(qvsrv::StemName(c.path).c_str(), c.stem) << c.path;
        EXPECT_STREQ(qvsrv::Extension(c.path).c_str(), c.extension) << c.path;
    }
    EXPECT_TRUE(qvsrv::HasExtension("/a/b.txt"));
    // A dot in a directory's name does not count. ChangeExtension below keeps to the same rule.
    EXPECT_FALSE(qvsrv::HasExtension("/a.d/b"));
    // The new extension may come with or without its dot, and an empty one removes the dot as
    // well.
    EXPECT_STREQ(qvsrv::ChangeExtension("/a/b.txt", "log").c_str(), "/a/b.log");
    EXPECT_STREQ(qvsrv::ChangeExtension("/a.d/b", ".log").c_str(), "/a.d/b.log");
    EXPECT_STREQ(qvsrv::ChangeExtension("/a/b.txt", "").c_str(), "/a/b");
}

TEST(MpPaths, JoinAndCanonical)
{
    // An absolute part discards what came before it, so base is lost. Null and empty parts are
    // skipped without adding a slash.
    const char* parts[] = {"base", "/abs", nullptr, "", "leaf"};
    EXPECT_STREQ(qvsrv::JoinPath(5, parts).c_str(), "/abs/leaf");
    // No slash is put after a part that ends in a colon or already ends in a slash.
    const char* relative[] = {"c:", "dir/", "x"};
    EXPECT_STREQ(qvsrv::JoinPath(3, relative).c_str(), "c:dir/x");
    // The double slash and the dot vanish, the two dots take c away, and the final slash is
    // dropped. At the root, two dots have nothing to remove and are ignored.
    EXPECT_STREQ(qvsrv::CanonicalPath("/a//b/./c/../d/").c_str(), "/a/b/d");
    EXPECT_STREQ(qvsrv::CanonicalPath("/../../x").c_str(), "/x");
    EXPECT_STREQ(qvsrv::CanonicalPath("/").c_str(), "/");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    EXPECT_STREQ(qvsrv::AbsolutePath("x/y").c_str(), (std::string(cwd) + "/x/y").c_str());
    EXPECT_STREQ(qvsrv::RelativeToCurrent("x").c_str(), "./x");
}

TEST(MpPaths, ListingAndTestsAndTemporaryFile)
{
    kivtest::TempDir dir;
    for (const char* name : {"A.txt", "b.TXT", "c.log"})
        kivtest::writeFile(dir.file(name), "");
    // The pattern ignores case, so b.TXT matches too. Results carry the directory, and the set
    // makes their order irrelevant.
    std::vector<qvsrv::String> found = qvsrv::ListFiles((dir.path() + "/*.txt").c_str());
    std::set<std::string> names;
    for (const qvsrv::String& f : found)
        names.insert(f.c_str());
    EXPECT_EQ(names, (std::set<std::string>{dir.file("A.txt"), dir.file("b.TXT")}));
    // Three files and the two dot entries make five.
    EXPECT_EQ(qvsrv::ListFiles((dir.path() + "/*").c_str()).size(), 5u) << "a star also matches . and ..";
    EXPECT_TRUE(qvsrv::ListFiles("*.txt").empty());
    EXPECT_STREQ(qvsrv::FindFirstFile((dir.path() + "/*.LOG").c_str()).c_str(), dir.file("c.log").c_str());

    EXPECT_TRUE(qvsrv::IsRegularFile(dir.file("c.log").c_str()));
    EXPECT_FALSE(qvsrv::IsRegularFile(dir.path().c_str()));
    EXPECT_TRUE(qvsrv::IsDirectory(dir.path().c_str()));
    EXPECT_TRUE(qvsrv::FileExists(dir.file("c.log").c_str()));
    EXPECT_FALSE(qvsrv::PathExists(dir.file("none").c_str()));

    qvsrv::String temp = qvsrv::MakeTempFile();
    // rfind from position 0 can match at the start alone, so this tests the beginning of the path.
    EXPECT_EQ(std::string(temp.c_str()).rfind("/tmp/zorvex", 0), 0u);
    EXPECT_TRUE(qvsrv::IsRegularFile(temp.c_str()));
    // The file exists once MakeTempFile returns, outside dir, so it has to be removed by hand.
    unlink(temp.c_str());
}

}  // namespace
