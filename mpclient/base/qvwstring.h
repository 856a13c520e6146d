// qvsrv::WString: the wide (32-bit character) form of qvsrv::String.
#pragma once

#include <cstdint>

namespace qvsrv {

class WString {
public:
    WString();
    WString(const wchar_t* text);  // NOLINT: implicit like a C text
    WString(const WString& other);
    WString(WString&& other) noexcept;
    ~WString();
    WString& operator=(const WString& other);
    WString& operator=(WString&& other) noexcept;

    void Reserve(uint32_t count, bool exact = false);
    void Assign(const wchar_t* text, uint32_t count);
    void Clear();

    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    const wchar_t* c_str() const { return data_; }
    void Swap(WString& other) noexcept;

private:
    uint32_t length_;
    uint32_t capacity_;
    wchar_t* data_;
};

}  // namespace qvsrv
