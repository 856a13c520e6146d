/*
 * Holds text in one of three states: the shared gEmpty, a view of foreign text (both with
 * capacity_ 0), or owned storage with a capacity above 0. Only owned storage is written or freed,
 * so methods that change text call Detach or build a fresh string and swap it in. Grow is the one
 * place that enlarges storage, with sizes from stringBytes. Copying a non-empty view gives owned
 * text; a move or Swap passes the view on, and the viewed text must then outlive the new holder.
 */
#include "base/qvstring.h"

#include <strings.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "base/allocation.h"

namespace qvsrv {

namespace {
// Shared by empty strings without storage, so c_str() still gives a valid text; it must not be
// written or freed.
char gEmpty[1] = {'\0'};

// Storage for count characters and the NUL: steps of 16 up to 64, then a power of two, or just the
// needed bytes when exact. A step is taken only if it exceeds the need: 20 characters need 21
// bytes and get 32, 63 need 64 and get 128.
uint64_t stringBytes(uint64_t count, bool exact)
{
    uint64_t b = count + 1;
    if (b <= 15)
        return 16;
    if (b <= 31)
        return 32;
    if (b <= 47)
        return 48;
    if (b <= 63)
        return 64;
    if (exact)
        return b;
    uint64_t p = 64;
    while (p <= b)
        p <<= 1;
    return p;
}
}  // namespace

String::String() : length_(0), capacity_(0), data_(gEmpty) {}

String::String(const char* text) : String()
{
    Assign(text);
}

String::String(const char* begin, const char* end) : String()
{
    if (begin && end > begin)
        Assign(begin, static_cast<uint32_t>(end - begin));
}

String::String(const String& other, uint32_t position, uint32_t count) : String()
{
    AssignSubstring(other, position, count);
}

String::String(const String& other) : String()
{
    Assign(other.data_, other.length_);
}

String::String(String&& other) noexcept
    : length_(other.length_), capacity_(other.capacity_), data_(other.data_)
{
    other.length_ = 0;
    other.capacity_ = 0;
    other.data_ = gEmpty;
}

String::~String()
{
    if (capacity_)
        Free(data_);
}

String String::WithCapacity(uint32_t capacity)
{
    String s;
    // Even capacity 0 gets 16 bytes here, since Grow lacks the zero test of Reserve.
    s.Grow(capacity, false);
    return s;
}

String& String::operator=(const String& other)
{
    if (this != &other)
        Assign(other.data_, other.length_);
    return *this;
}

String& String::operator=(String&& other) noexcept
{
    if (this != &other) {
        String gone(std::move(other));
        Swap(gone);
    }
    return *this;
}

String& String::operator=(const char* text)
{
    Assign(text);
    return *this;
}

String& String::AssignSubstring(const String& other, uint32_t position, uint32_t count)
{
    if (position > other.length_)
        position = other.length_;
    // Comparing with what is left, instead of adding position and count, keeps a huge count from
    // wrapping around.
    if (count > other.length_ - position)
        count = other.length_ - position;
    Assign(other.data_ + position, count);
    return *this;
}

void String::Swap(String& other) noexcept
{
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(data_, other.data_);
}

void String::MakeEmpty()
{
    if (capacity_)
        Free(data_);
    data_ = gEmpty;
    length_ = 0;
    capacity_ = 0;
}

void String::View(const char* text)
{
    MakeEmpty();
    if (text && *text) {
        data_ = const_cast<char*>(text);
        length_ = static_cast<uint32_t>(std::strlen(text));
    }
}

// Makes room for count characters; unowned text is copied into the new storage.
void String::Grow(uint32_t count, bool exact)
{
    // A view can be longer than the request, and room for less would cut its text.
    if (!capacity_ && count < length_)
        count = length_;
    uint64_t bytes = stringBytes(count, exact);
    if (bytes - 1 > 0xFFFFFFFFull)
        throw std::bad_alloc();
    if (capacity_) {
        data_ = static_cast<char*>(Realloc(data_, bytes));
    } else {
        char* fresh = static_cast<char*>(Malloc(bytes));
        if (length_ && data_[0]) {
            uint64_t n = length_ + 1;
            std::memcpy(fresh, data_, n < bytes ? n : bytes);
        } else {
            length_ = 0;
            fresh[0] = '\0';
        }
        data_ = fresh;
    }
    capacity_ = static_cast<uint32_t>(bytes - 1);
    data_[capacity_] = '\0';
}

// Makes the text writable: owned text stays where it is, a view is copied, and an empty text goes
// back to gEmpty.
void String::Detach()
{
    if (capacity_)
        return;
    if (length_ == 0 || data_[0] == '\0') {
        MakeEmpty();
        return;
    }
    Grow(length_, true);
}

char* String::Data()
{
    Detach();
    return data_;
}

void String::Reserve(uint32_t count, bool exact)
{
    // A request for 0 is not a no-op: it drops the text and frees owned storage.
    if (count == 0) {
        MakeEmpty();
        return;
    }
    if (count > capacity_)
        Grow(count, exact);
}

void String::Resize(uint32_t count, bool exact)
{
    if (count == 0) {
        MakeEmpty();
        return;
    }
    // Detach can change length_, so the old length is read after it; added characters are zeroed
    // from there.
    Detach();
    uint32_t old = length_;
    Reserve(count, exact);
    if (count > old)
        std::memset(data_ + old, 0, count - old);
    length_ = count;
    data_[length_] = '\0';
}

void String::SetLength(uint32_t count)
{
    Resize(count, false);
}

void String::Clear()
{
    SetLength(0);
}

void String::Assign(const void* bytes, uint32_t count)
{
    if (!bytes || count == 0) {
        MakeEmpty();
        return;
    }
    // The copy is finished before the old storage goes, so bytes may lie in this string itself, as
    // in s.AssignSubstring(s, 2, 3).
    String fresh;
    fresh.Grow(count, false);
    std::memcpy(fresh.data_, bytes, count);
    fresh.length_ = count;
    fresh.data_[count] = '\0';
    Swap(fresh);
}

void String::Assign(const char* text)
{
    Assign(text, text ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

void String::Append(const void* bytes, uint32_t count)
{
    if (!bytes || count == 0)
        return;
    uint64_t need = static_cast<uint64_t>(length_) + count;
    if (need > 0xFFFFFFFEull)
        throw std::bad_alloc();
    Detach();
    const char* source = static_cast<const char*>(bytes);
    // Grow can move the storage, so a source inside it is kept as an offset and found again
    // afterwards; s.Append(s) depends on this.
    bool inside = capacity_ && source >= data_ && source <= data_ + capacity_;
    size_t offset = inside ? static_cast<size_t>(source - data_) : 0;
    if (need > capacity_)
        Grow(static_cast<uint32_t>(need), false);
    if (inside)
        source = data_ + offset;
    std::memmove(data_ + length_, source, count);
    length_ = static_cast<uint32_t>(need);
    data_[length_] = '\0';
}

void String::Append(const String& other)
{
    Append(other.data_, other.length_);
}

void String::Append(const char* text)
{
    if (text && *text)
        Append(text, static_cast<uint32_t>(std::strlen(text)));
}

namespace {
String formatted(const char* format, va_list args)
{
    va_list probe;
    // vsnprintf uses up its va_list, so measuring works on a copy and args stays fresh for the
    // second pass.
    va_copy(probe, args);
    int n = std::vsnprintf(nullptr, 0, format, probe);
    va_end(probe);
    String s;
    if (n > 0) {
        s.Resize(static_cast<uint32_t>(n));
        std::vsnprintf(s.Data(), static_cast<size_t>(n) + 1, format, args);
    }
    return s;
}
}  // namespace

void String::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String s = formatted(format, args);
    va_end(args);
    // The old text is replaced only after formatting, so the arguments may point into this string.
    Swap(s);
}

void String::AppendFormat(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    String s = formatted(format, args);
    va_end(args);
    Append(s.data_, s.length_);
}

int String::CompareNoCase(const char* text) const
{
    if (!text)
        text = "";
    size_t other = std::strlen(text);
    size_t n = length_ < other ? length_ : other;
    // Compares the common length first; on a tie the shorter text sorts first, so "ab" against
    // "ABC" gives -1.
    int r = strncasecmp(data_, text, n);
    if (r != 0)
        return r;
    if (length_ == other)
        return 0;
    return length_ < other ? -1 : 1;
}

uint32_t String::Find(char c, uint32_t from) const
{
    if (from >= length_)
        return npos;
    const void* hit = std::memchr(data_ + from, c, length_ - from);
    return hit ? static_cast<uint32_t>(static_cast<const char*>(hit) - data_) : npos;
}

uint32_t String::FindLast(char c, uint32_t from) const
{
    if (length_ == 0)
        return npos;
    if (from > length_ - 1)
        from = length_ - 1;
    // The test comes before the decrement, so index 0 is still searched although i is unsigned.
    for (uint32_t i = from + 1; i-- > 0;) {
        if (data_[i] == c)
            return i;
    }
    return npos;
}

uint32_t String::Find(const void* bytes, uint32_t count, uint32_t from) const
{
    if (!bytes || count == 0 || from >= length_ || count > length_ - from)
        return npos;
    const char* needle = static_cast<const char*>(bytes);
    for (uint32_t i = from; i + count <= length_; ++i) {
        if (data_[i] == needle[0] && std::memcmp(data_ + i, needle, count) == 0)
            return i;
    }
    return npos;
}

void String::Erase(uint32_t position, uint32_t count)
{
    if (position > length_)
        position = length_;
    if (count > length_ - position)
        count = length_ - position;
    if (count == 0)
        return;
    // A view is copied here, so the text it showed stays unchanged.
    Detach();
    std::memmove(data_ + position, data_ + position + count, length_ - position - count);
    length_ -= count;
    data_[length_] = '\0';
}

// Collects the pieces between hits in a new string and goes on behind each hit, so hits do not
// overlap and replacements are not searched again: "aaa" with "aa" replaced by "b" gives "ba" and
// returns 1. Without a hit nothing changes, and a view stays a view.
uint32_t String::ReplaceAll(const char* find, const char* replacement)
{
    if (!find || !*find)
        return 0;
    uint32_t findLength = static_cast<uint32_t>(std::strlen(find));
    if (!replacement)
        replacement = "";
    uint32_t replacementLength = static_cast<uint32_t>(std::strlen(replacement));
    String result;
    uint32_t count = 0;
    uint32_t start = 0;
    for (;;) {
        uint32_t hit = Find(find, findLength, start);
        if (hit == npos)
            break;
        result.Append(data_ + start, hit - start);
        result.Append(replacement, replacementLength);
        start = hit + findLength;
        ++count;
    }
    if (count) {
        result.Append(data_ + start, length_ - start);
        Swap(result);
    }
    return count;
}

}  // namespace qvsrv
