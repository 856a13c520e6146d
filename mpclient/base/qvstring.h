// qvsrv::String: the library's narrow string; owns its text or views one.
#pragma once

#include <cstdint>

namespace qvsrv {

class String {
public:
    static constexpr uint32_t npos = 0x7FFFFFFF;

    String();
    String(const char* text);  // NOLINT: implicit like a C text
    String(const char* begin, const char* end);
    String(const String& other, uint32_t position, uint32_t count);
    String(const String& other);
    String(String&& other) noexcept;
    ~String();

    // An owned, empty string with room for at least capacity characters.
    static String WithCapacity(uint32_t capacity);

    String& operator=(const String& other);
    String& operator=(String&& other) noexcept;
    String& operator=(const char* text);
    String& AssignSubstring(const String& other, uint32_t position, uint32_t count);

    // Shows text without copying; the text must outlive the view.
    void View(const char* text);

    void Reserve(uint32_t count, bool exact = false);
    void Resize(uint32_t count, bool exact = false);
    void SetLength(uint32_t count);
    void Clear();
    void Assign(const void* bytes, uint32_t count);
    void Assign(const char* text);
    void Append(const void* bytes, uint32_t count);
    void Append(const String& other);
    void Append(const char* text);
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));

    int CompareNoCase(const char* text) const;
    uint32_t Find(char c, uint32_t from = 0) const;
    uint32_t FindLast(char c, uint32_t from = npos) const;
    uint32_t Find(const void* bytes, uint32_t count, uint32_t from = 0) const;
    void Erase(uint32_t position, uint32_t count);
    uint32_t ReplaceAll(const char* find, const char* replacement);

    uint32_t Length() const { return length_; }
    uint32_t Capacity() const { return capacity_; }
    bool IsEmpty() const { return length_ == 0; }
    bool OwnsData() const { return capacity_ != 0; }
    const char* c_str() const { return data_; }
    char operator[](uint32_t index) const { return data_[index]; }
    // Writable characters (the string is detached first).
    char* Data();

    void Swap(String& other) noexcept;

private:
    void Detach();
    void Grow(uint32_t count, bool exact);
    void MakeEmpty();

    uint32_t length_;
    uint32_t capacity_;
    char* data_;
};

}  // namespace qvsrv
