// The library's buffer, string and HTTP header list.
#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

#include "base/buffer.h"
#include "base/httpheaderlist.h"
#include "base/qvstring.h"

namespace {

using qvsrv::Buffer;
using qvsrv::String;

// Checks the library's byte buffer, string and HTTP header list where callers could be surprised:
// spare capacity, empty or null input, text that is viewed rather than owned, and positions past
// the end. Each test builds its own objects and changes them step by step, so the expected values
// within a test depend on the order of its calls.
TEST(MpBuffer, CapacityGrowth)
{
    // Without exact, a request gets spare room: 16 gives 48 and 64 gives 128. With it, small sizes
    // are still rounded up, 33 to 48, while 100 stays 100.
    struct Case {
        uint64_t size;
        bool exact;
        uint64_t capacity;
    } cases[] = {
        {5, false, 16},  {15, false, 32}, {16, false, 48},  {20, false, 48},
        {31, false, 48}, {40, false, 64}, {64, false, 128}, {100, true, 100},
        {5, true, 16},   {33, true, 48},  {63, true, 64},   {1000, false, 1024},
    };
    for (const Case& c : cases) {
        // A new buffer for each row, so capacity left from an earlier one cannot hide a wrong
        // step.
        Buffer b;
        b.Reserve(c.size, c.exact);
        EXPECT_EQ(b.Capacity(), c.capacity) << c.size << (c.exact ? " exact" : "");
    }
}

TEST(MpBuffer, KeepsBytesThroughGrowthInsertAndErase)
{
    Buffer b("0123456789", 10);
    b.Reserve(500);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), 10), "0123456789");
    // Returns the place of the two new bytes at offset 3, which the caller fills. The tail moves
    // up behind them.
    uint8_t* gap = b.InsertGap(3, 2);
    std::memcpy(gap, "ab", 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Length()), "012ab3456789");
    b.Erase(1, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Length()), "03456789");
    // Only two bytes follow offset 6, so the count of 100 is cut to that.
    b.Erase(6, 100);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(b.Data()), b.Length()), "034567");
    b.ShrinkToFit();
    EXPECT_EQ(b.Capacity(), 6u);
    // ShrinkToFit keeps storage for the current length, so at length 0 it frees all of it and Data
    // becomes null.
    b.Resize(0);
    b.ShrinkToFit();
    EXPECT_EQ(b.Capacity(), 0u);
    EXPECT_EQ(b.Data(), nullptr);
    // A null pointer with a nonzero size is treated as a failed allocation.
    EXPECT_THROW(b.Adopt(nullptr, 4), std::bad_alloc);
}

TEST(MpString, EmptyStatesAreReadable)
{
    String fresh;
    String cleared("text");
    cleared.Clear();
    String view;
    view.View("");
    String fromNull(static_cast<const char*>(nullptr));
    // However a string became empty, c_str gives a readable empty text and no storage is owned.
    for (const String* s : {&fresh, &cleared, &view, &fromNull}) {
        EXPECT_EQ(s->Length(), 0u);
        EXPECT_STREQ(s->c_str(), "");
        EXPECT_FALSE(s->OwnsData());
    }
}

TEST(MpString, ViewIsCopiedBeforeItChanges)
{
    char text[] = "viewed";
    String s;
    s.View(text);
    // Compares addresses, not text: the view points at the caller's array until Append makes a
    // copy.
    EXPECT_EQ(s.c_str(), text);
    s.Append(" more");
    EXPECT_STREQ(text, "viewed");
    EXPECT_STREQ(s.c_str(), "viewed more");
    EXPECT_TRUE(s.OwnsData());
}

TEST(MpString, Capacity)
{
    // The capacity leaves out a byte for the terminator: 31 is 32 less one, and 47 is 48 less one.
    EXPECT_EQ(String("123456789012345").Capacity(), 31u);
    EXPECT_EQ(String("1234567890123456789012345678901").Capacity(), 47u);
    String s;
    s.Reserve(100, true);
    EXPECT_EQ(s.Capacity(), 100u);
    s.Reserve(200);
    EXPECT_EQ(s.Capacity(), 255u);
    // Reserving nothing on a string without text gives its storage back.
    s.Reserve(0);
    EXPECT_FALSE(s.OwnsData());
}

TEST(MpString, CompareNoCase)
{
    String s("Content-Type");
    EXPECT_EQ(s.CompareNoCase("content-type"), 0);
    // When one text begins with the other, the shorter sorts first.
    EXPECT_LT(s.CompareNoCase("content-type-extra"), 0);
    EXPECT_GT(String("content-type-extra").CompareNoCase("CONTENT-TYPE"), 0);
    EXPECT_NE(s.CompareNoCase("Content-Typf"), 0);
}

TEST(MpString, FindAndFindLast)
{
    String s("a/b/c");
    EXPECT_EQ(s.Find('/'), 1u);
    // The start position is included in the search; FindLast goes backwards from its own.
    EXPECT_EQ(s.Find('/', 2), 3u);
    EXPECT_EQ(s.Find('x'), 0x7FFFFFFFu);
    EXPECT_EQ(s.Find('/', 99), String::npos);
    EXPECT_EQ(s.FindLast('/'), 3u);
    EXPECT_EQ(s.FindLast('/', 2), 1u);
    EXPECT_EQ(s.FindLast('a', 0), 0u);
    EXPECT_EQ(String().FindLast('a'), String::npos);
    // The second argument is the length of the text sought, the third where to start.
    EXPECT_EQ(s.Find("b/c", 3), 2u);
    EXPECT_EQ(s.Find("b/c", 3, 3), String::npos);
    // Empty text is not found, unlike with std::string::find, which returns the start position.
    EXPECT_EQ(s.Find("", 0), String::npos);
    EXPECT_EQ(s.Find(nullptr, 2), String::npos);
    EXPECT_EQ(s.Find("c/d", 3), String::npos) << "a match may not run past the end";
}

TEST(MpString, EditingOperations)
{
    String s("line one\nline two\n");
    // The inserted text contains the newline being replaced, so replacements must not be scanned
    // again.
    EXPECT_EQ(s.ReplaceAll("\n", "\r\n"), 2u);
    EXPECT_STREQ(s.c_str(), "line one\r\nline two\r\n");
    EXPECT_EQ(s.ReplaceAll("zz", "y"), 0u);

    String e("0123456789");
    e.Erase(8, 50);
    EXPECT_STREQ(e.c_str(), "01234567");
    e.Erase(50, 2);
    EXPECT_STREQ(e.c_str(), "01234567");
    e.Erase(2, 3);
    EXPECT_STREQ(e.c_str(), "01567");

    EXPECT_STREQ(String(String("abcdef"), 2, 99).c_str(), "cdef");
    EXPECT_STREQ(String(String("abcdef"), 9, 2).c_str(), "");

    String f;
    f.Format("%s-%04X", "id", 0x2Au);
    EXPECT_STREQ(f.c_str(), "id-002A");
    // The argument is the string's own text, so it must be read before the storage changes.
    // Appending f to itself below needs the same care.
    f.AppendFormat("/%s", f.c_str());
    EXPECT_STREQ(f.c_str(), "id-002A/id-002A");
    f.Append(f);
    EXPECT_STREQ(f.c_str(), "id-002A/id-002Aid-002A/id-002A");
    f.Append(nullptr);
    f.Append("");
    EXPECT_EQ(f.Length(), 30u);
    f.SetLength(2);
    EXPECT_STREQ(f.c_str(), "id");
}

TEST(MpHttpHeaders, AddSetFindAndMerge)
{
    HttpHeaderList h;
    h.add("  Content-Type", "  application/json");
    EXPECT_STREQ(h.begin()->name.c_str(), "Content-Type");
    EXPECT_STREQ(h.begin()->value.c_str(), "application/json");

    h.add("Connection", "keep-alive");
    h.set("Connection", "close", true);
    // Connection gets a second entry even with true, which replaces the value of Content-Type
    // below.
    EXPECT_EQ(h.count(), 3u) << "Connection may repeat";

    // With false an existing value stays. With true the value changes, but the name keeps its
    // first spelling.
    h.set("content-type", "text/plain", false);
    EXPECT_STREQ(h.get("Content-Type").c_str(), "application/json");
    h.set("content-type", "  text/plain", true);
    EXPECT_STREQ(h.begin()->name.c_str(), "Content-Type");
    EXPECT_STREQ(h.begin()->value.c_str(), "text/plain");
    EXPECT_EQ(h.count(), 3u);
    EXPECT_STREQ(h.get("Missing").c_str(), "");
    EXPECT_EQ(h.find("content-typ"), h.end());

    HttpHeaderList other;
    other.add("X-Auth-Token", "abc");
    other.add("Content-Type", "application/xml");
    // Content-Type is overwritten where it stands and X-Auth-Token is added at the end, so 3
    // entries become 4.
    h.merge(other);
    EXPECT_EQ(h.count(), 4u);
    EXPECT_STREQ(h.get("content-type").c_str(), "application/xml");
    EXPECT_STREQ((h.end() - 1)->name.c_str(), "X-Auth-Token");

    // "Content-Type: application/xml" and so on, each with ": " and a line end.
    uint64_t expected = 0;
    for (const HttpHeaderList::Entry& e : h)
        expected += e.name.Length() + 2 + e.value.Length() + 2;
    EXPECT_EQ(h.textSize(), expected);

    HttpHeaderList copy(h);
    h.clear();
    EXPECT_EQ(h.count(), 0u);
    EXPECT_EQ(copy.count(), 4u);
    // Adding this many entries makes the list grow, and the earlier ones must survive that.
    for (int i = 0; i < 100; ++i)
        copy.add("X-Many", "value");
    EXPECT_STREQ(copy.get("x-auth-token").c_str(), "abc");
}

}  // namespace
