/*
 * Keeps wide text in owned storage or, without any, points at the shared gEmptyWide. Unlike String
 * it has no views, so capacity_ 0 means an empty text that must not be freed. Reserve is the one
 * place that allocates, with sizes from wideBytes; Assign builds a fresh string through it and
 * swaps it in. Lengths and capacities count characters, not bytes.
 */
#include "base/qvwstring.h"

#include <cstring>
#include <cwchar>
#include <new>
#include <utility>

#include "base/allocation.h"

static_assert(sizeof(wchar_t) == 4, "wide texts hold 32-bit characters");

namespace qvsrv {

namespace {
wchar_t gEmptyWide[1] = {L'\0'};

// 5 characters need 4 * 6 = 24 bytes and get 32; 3 need 16, which is past the first step, and get
// 32 as well.
uint64_t wideBytes(uint64_t count, bool exact)
{
    uint64_t b = 4 * (count + 1);
    if (b < 15)
        return 16;
    if (b <= 30)
        return 32;
    if (b < 47)
        return 48;
    if (b < 63)
        return 64;
    if (exact)
        return b;
    uint64_t p = 64;
    while (p <= b)
        p <<= 1;
    return p;
}
}  // namespace

WString::WString() : length_(0), capacity_(0), data_(gEmptyWide) {}

WString::WString(const wchar_t* text) : WString()
{
    if (text)
        Assign(text, static_cast<uint32_t>(std::wcslen(text)));
}

WString::WString(const WString& other) : WString()
{
    Assign(other.data_, other.length_);
}

WString::WString(WString&& other) noexcept
    : length_(other.length_), capacity_(other.capacity_), data_(other.data_)
{
    other.length_ = 0;
    other.capacity_ = 0;
    other.data_ = gEmptyWide;
}

WString::~WString()
{
    if (capacity_)
        Free(data_);
}

WString& WString::operator=(const WString& other)
{
    if (this != &other) {
        WString copy(other);
        Swap(copy);
    }
    return *this;
}

WString& WString::operator=(WString&& other) noexcept
{
    if (this != &other) {
        WString gone(std::move(other));
        Swap(gone);
    }
    return *this;
}

void WString::Swap(WString& other) noexcept
{
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(data_, other.data_);
}

void WString::Clear()
{
    if (capacity_)
        Free(data_);
    data_ = gEmptyWide;
    length_ = 0;
    capacity_ = 0;
}

void WString::Reserve(uint32_t count, bool exact)
{
    if (count == 0) {
        Clear();
        return;
    }
    if (count <= capacity_)
        return;
    uint64_t bytes = wideBytes(count, exact);
    if ((bytes - 1) / 4 > 0xFFFFFFFFull)
        throw std::bad_alloc();
    wchar_t* fresh = static_cast<wchar_t*>(Malloc(bytes));
    // The NUL is copied too, so an empty string brings the one from gEmptyWide and the new storage
    // is terminated.
    std::memcpy(fresh, data_, (static_cast<size_t>(length_) + 1) * sizeof(wchar_t));
    if (capacity_)
        Free(data_);
    data_ = fresh;
    // bytes is a multiple of 4, so this leaves one place for the NUL: 32 bytes give (32 - 1) / 4 =
    // 7 characters.
    capacity_ = static_cast<uint32_t>((bytes - 1) / 4);
    data_[capacity_] = L'\0';
}

void WString::Assign(const wchar_t* text, uint32_t count)
{
    if (!text || count == 0) {
        Clear();
        return;
    }
    // The old storage lives until the swap, so text may point into this string.
    WString fresh;
    fresh.Reserve(count);
    std::memcpy(fresh.data_, text, static_cast<size_t>(count) * sizeof(wchar_t));
    fresh.length_ = count;
    fresh.data_[count] = L'\0';
    Swap(fresh);
}

}  // namespace qvsrv
