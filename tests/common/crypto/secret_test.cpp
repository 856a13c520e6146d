// Base64 (RFC 4648 and coreutils base64 as oracles) and the in-memory scrambling of secrets.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "platform/global.h"
#include "support/cryptotestutil.h"

namespace {

// Decodes with the library's decoder; "<refused>" when it gives nothing.
std::string decode(const std::string& text)
{
    // A start value that no refusal should leave behind: a decoder that returns null without
    // setting the count to 0 shows up as "<bad count>".
    size_t count = 99;
    unsigned char* bytes = CGlobal::base64Decode(text.data(), text.size(), &count);
    if (!bytes)
        return count == 0 ? "<refused>" : "<bad count>";
    std::string out(reinterpret_cast<char*>(bytes), count);
    delete[] bytes;
    return out;
}

// A null result becomes "<nothing>", so tests can compare strings throughout. The text is the
// caller's to free with delete[], which accepts null.
std::string encode(const std::string& bytes)
{
    char* text = CGlobal::base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out = text ? text : "<nothing>";
    delete[] text;
    return out;
}

TEST(Base64, Rfc4648Vectors)
{
    // The lengths 1 to 6 cover each remainder of three twice: "foob" is one full group and one
    // byte over, giving 8 characters that end in "==".
    const char* vectors[][2] = {{"f", "Zg=="},        {"fo", "Zm8="},        {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        EXPECT_EQ(encode(v[0]), v[1]);
        EXPECT_EQ(decode(v[1]), v[0]);
    }
    // Empty input gives a null pointer in both directions, not an empty buffer.
    EXPECT_EQ(encode(""), "<nothing>");
    EXPECT_EQ(decode(""), "<refused>");
}

TEST(Base64, AgreesWithCoreutils)
{
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    kivtest::TempDir dir;
    // 1, 2 and 3 cover the padding forms; 47, 48 and 49 lie around 48 bytes, which fill exactly 64
    // characters.
    for (size_t length : {1, 2, 3, 47, 48, 49, 200}) {
        std::string bytes(length, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random());
        kivtest::writeFile(dir.file("in"), bytes);
        // With -w0 the tool adds no line breaks, not even a last one, so its output can be
        // compared with the encoder's as it stands.
        const auto expected = kivtest::run("base64 -w0 " + kivtest::shellQuote(dir.file("in")));
        ASSERT_EQ(expected.exitCode, 0);
        EXPECT_EQ(encode(bytes), expected.output) << length;
        EXPECT_EQ(decode(expected.output), bytes) << length;
        // The tool's wrapped form (LF line breaks) decodes too.
        const auto wrapped = kivtest::run("base64 -w16 " + kivtest::shellQuote(dir.file("in")));
        EXPECT_EQ(decode(wrapped.output), bytes) << length;
    }
}

// A line break may fall even inside a group of four, as in "Zm\n9vYmFy\n". Blanks pass only before
// a line break or at the end of the text, and nothing but those may follow the padding.
TEST(Base64, DecoderAcceptsLineBreaksAndTrailingBlanksOnly)
{
    struct Case {
        std::string text;
        std::string result;
    };
    const Case cases[] = {
        {"Zm9vYmFy\r\n", "foobar"},
        {"Zm9v\r\nYmFy", "foobar"},
        {"Zm\n9vYmFy\n", "foobar"},
        {"Zm9vYmFy   ", "foobar"},
        {"Zm9v  \r\nYmFy", "foobar"},
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QQ==", "A"},
        {"Zg===", "<refused>"},      // three "="
        {"Zm9v YmFy", "<refused>"},  // a blank inside a line
        {" Zm9v", "<refused>"},
        {"Zg==Zm8=", "<refused>"},  // data after "="
        {"Zm8=\r\nZg==", "<refused>"},
        {"Zm9*", "<refused>"},         // outside the alphabet
        {"Zm9\xc3\xa9", "<refused>"},  // above 127
        {"Zm9v\rYmFy", "<refused>"},   // a lone carriage return
        {"Zm9", "<refused>"},          // not a whole group
        {"Zm9vY", "<refused>"},
        {"====", "<refused>"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.text), c.result) << c.text;
}

TEST(Base64, TwoPassesReportTheSizeNeeded)
{
    const unsigned char bytes[] = "fooba";
    size_t written = 0;
    // With no buffer the call fails but reports the room needed, counting the terminator: 5 bytes
    // make 8 characters, so 9. On success the count leaves the terminator out, hence 8 further
    // down.
    EXPECT_EQ(CGlobal::base64EncodeTo(nullptr, 0, &written, bytes, 5), -1);
    EXPECT_EQ(written, 9u);
    char small[8];
    EXPECT_EQ(CGlobal::base64EncodeTo(small, sizeof small, &written, bytes, 5), -1);
    EXPECT_EQ(written, 9u);
    char exact[9];
    ASSERT_EQ(CGlobal::base64EncodeTo(exact, sizeof exact, &written, bytes, 5), 0);
    EXPECT_EQ(written, 8u);
    EXPECT_STREQ(exact, "Zm9vYmE=");
    // Nothing to encode is a success that needs no room, even for a terminator.
    EXPECT_EQ(CGlobal::base64EncodeTo(nullptr, 0, &written, bytes, 0), 0);
    EXPECT_EQ(written, 0u);

    size_t length = 0;
    EXPECT_EQ(CGlobal::base64DecodeTo(nullptr, 0, &length, "Zm9vYmE=", 8), -1);
    EXPECT_EQ(length, 5u);
    unsigned char out[5];
    // One byte short of the 5 needed: the size is reported again, as in the pass without a buffer.
    EXPECT_EQ(CGlobal::base64DecodeTo(out, 4, &length, "Zm9vYmE=", 8), -1);
    EXPECT_EQ(length, 5u);
    ASSERT_EQ(CGlobal::base64DecodeTo(out, 5, &length, "Zm9vYmE=", 8), 0);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::memcmp(out, "fooba", 5), 0);
    // Both failures return -1, so the count tells them apart: non-zero means a larger buffer would
    // do, 0 means the text itself is refused.
    EXPECT_EQ(CGlobal::base64DecodeTo(out, 5, &length, "Zm9v*", 5), -1);
    EXPECT_EQ(length, 0u);  // refused, not short of room
}

// The encoded text is freed with delete[], the decoded secret through releaseSecret, which also
// receives the null of a refused text.
std::string roundTrip(const char* secret)
{
    char* text = CGlobal::encodeSecret(secret);
    if (!text)
        return "<nothing>";
    char* back = CGlobal::decodeSecret(text);
    delete[] text;
    std::string out = back ? back : "<nothing>";
    CGlobal::releaseSecret(back);
    return out;
}

TEST(Secret, RoundTripsAndSizes)
{
    struct Case {
        std::string secret;
        size_t characters;
    };
    // The sizes follow from 8 extra bytes and base64 rounding up to whole groups: "x" gives 1 + 8
    // = 9 bytes and 12 characters, while "Adm1n!:x" gives 16 bytes, six groups and 24 characters.
    // Lengths are in UTF-8 bytes, so the third-last kind of text, with accents and a euro sign,
    // counts 15.
    const Case cases[] = {{"x", 12},
                          {"abcd", 16},
                          {"Adm1n!:x", 24},
                          {"p\xc3\xa4ss w\xc3\xb6rd \xe2\x82\xac", 32},
                          {std::string(300, 'q'), 412}};
    for (const Case& c : cases) {
        char* text = CGlobal::encodeSecret(c.secret.c_str());
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(strlen(text), c.characters) << c.secret;
        // A very short secret could turn up in the encoded text by chance, so only longer ones are
        // searched for.
        if (c.secret.size() > 3) {
            EXPECT_EQ(std::string(text).find(c.secret), std::string::npos);
        }
        delete[] text;
        EXPECT_EQ(roundTrip(c.secret.c_str()), c.secret);
    }
    EXPECT_EQ(roundTrip(""), "<nothing>");
    EXPECT_EQ(CGlobal::encodeSecret(nullptr), nullptr);
    EXPECT_EQ(CGlobal::decodeSecret(nullptr), nullptr);
    EXPECT_EQ(CGlobal::decodeSecret(""), nullptr);
}

TEST(Secret, LayoutAndMaskingOrder)
{
    const std::string secret = "s3cr3t-pw";
    const size_t n = secret.size();
    char* first = CGlobal::encodeSecret(secret.c_str());
    char* second = CGlobal::encodeSecret(secret.c_str());
    ASSERT_TRUE(first && second);
    EXPECT_STRNE(first, second);  // other random bytes

    for (const char* text : {first, second}) {
        std::string raw = decode(text);
        // The layout is the secret, 4 check bytes, then 4 random bytes. For the 9-byte secret here
        // that makes 17 bytes, with the random ones starting at 13.
        ASSERT_EQ(raw.size(), n + 8);
        const std::string random = raw.substr(n + 4);
        // A zero would leave each byte it masks unchanged.
        for (char r : random)
            EXPECT_NE(r, '\0');
        // Walking down from the last check-value byte, the k-th byte was
        // masked with random byte k mod 4.
        size_t k = 0;
        // With n = 9 this starts at position 12 with random[0], goes on to 11 with random[1], and
        // reaches position 0 at k = 12, again with random[0].
        for (size_t position = n + 4; position-- > 0; ++k)
            raw[position] ^= random[k % 4];
        EXPECT_EQ(raw.substr(0, n), secret);
    }
    delete[] first;
    delete[] second;
}

TEST(Secret, DecoderRefusesTamperedAndShortTexts)
{
    char* text = CGlobal::encodeSecret("operator");
    ASSERT_NE(text, nullptr);
    const std::string raw = decode(text);
    delete[] text;
    // Any changed byte breaks the check: of the secret, the check value or the
    // random bytes.
    for (size_t at = 0; at < raw.size(); ++at) {
        // Each round starts from the intact bytes and flips one bit, so a refusal can be laid to
        // that one position.
        std::string changed = raw;
        changed[at] ^= 0x01;
        char* back = CGlobal::decodeSecret(encode(changed).c_str());
        EXPECT_EQ(back, nullptr) << "byte " << at;
        CGlobal::releaseSecret(back);
    }
    // Every encoded secret carries 8 bytes besides the secret, so anything shorter cannot be one.
    // The last text below already fails as base64.
    EXPECT_EQ(CGlobal::decodeSecret("QUJDREVGRw=="), nullptr);  // seven bytes
    EXPECT_EQ(CGlobal::decodeSecret("QUJD"), nullptr);
    EXPECT_EQ(CGlobal::decodeSecret("not base64!"), nullptr);
}

TEST(Secret, RandomBytesAreNeverZero)
{
    // Were zero as likely as any other byte value, 5000 draws would contain about twenty of them,
    // so a missing exclusion would hardly slip through.
    for (int i = 0; i < 5000; ++i)
        ASSERT_NE(CGlobal::randomNonZeroByte(), 0);
}

}  // namespace
