// qvsrv::StringList: qvsrv::String objects in a qvsrv::Buffer, in the order
// they were appended.
#pragma once

#include <cstddef>

#include "base/buffer.h"
#include "base/qvstring.h"

namespace qvsrv {

class StringList {
public:
    StringList() = default;
    StringList(const StringList& other);
    StringList& operator=(const StringList& other);
    ~StringList();

    void Append(const String& text);
    void Append(const char* begin, const char* end);
    // Destroys every string and empties the list.
    void Clear();

    size_t Count() const { return static_cast<size_t>(items_.Length() / sizeof(String)); }
    const String& operator[](size_t index) const { return begin()[index]; }
    String* begin() { return reinterpret_cast<String*>(items_.Data()); }
    String* end() { return begin() + Count(); }
    const String* begin() const { return reinterpret_cast<const String*>(items_.Data()); }
    const String* end() const { return begin() + Count(); }

private:
    String* Slot();
    Buffer items_;
};

}  // namespace qvsrv
