/*
 * Keeps String objects side by side in a raw byte Buffer, so their construction and destruction
 * are done by hand here. Both Append forms build the string first, then swap it into the empty one
 * that Slot adds at the end.
 */
#include "base/stringlist.h"

#include <new>

namespace qvsrv {

StringList::StringList(const StringList& other)
{
    for (const String& s : other)
        Append(s);
}

StringList& StringList::operator=(const StringList& other)
{
    if (this != &other) {
        StringList copy(other);
        Clear();
        items_.Swap(copy.items_);
    }
    return *this;
}

StringList::~StringList()
{
    Clear();
}

// A string only holds a length, a capacity and a pointer: it may move bytewise.
String* StringList::Slot()
{
    size_t index = Count();
    items_.Resize((index + 1) * sizeof(String));
    return new (begin() + index) String();
}

void StringList::Append(const String& text)
{
    // Copied before Slot resizes the buffer, since text may be an element of this same list.
    String copy(text);
    Slot()->Swap(copy);
}

void StringList::Append(const char* first, const char* last)
{
    String copy(first, last);
    Slot()->Swap(copy);
}

void StringList::Clear()
{
    for (String& s : *this)
        s.~String();
    items_.Resize(0);
}

}  // namespace qvsrv
