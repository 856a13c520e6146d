/*
 * Keeps header fields as Entry objects placed directly in the bytes of a Buffer. add constructs an
 * entry at the end, clear runs the destructors by hand, and copying goes through add so that each
 * list has its own strings. set and merge look a field up with find and then add, replace or keep
 * it. An add can move the storage, after which pointers from find or begin are no longer valid.
 */
#include "base/httpheaderlist.h"

#include <cctype>
#include <new>

namespace {
const char* skipSpace(const char* text)
{
    if (!text)
        return "";
    while (*text && std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    return text;
}

const char* skipBlanks(const char* text)
{
    if (!text)
        return "";
    while (*text == ' ')
        ++text;
    return text;
}

bool mayRepeat(const char* name)
{
    static const char* const kRepeating[] = {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"};
    qvsrv::String view;
    view.View(name);
    for (const char* field : kRepeating) {
        if (view.CompareNoCase(field) == 0)
            return true;
    }
    return false;
}
}  // namespace

HttpHeaderList::HttpHeaderList(const HttpHeaderList& other)
{
    for (const Entry& e : other)
        add(e.name.c_str(), e.value.c_str());
}

HttpHeaderList& HttpHeaderList::operator=(const HttpHeaderList& other)
{
    if (this != &other) {
        // The copy is made first, so this list is unchanged if copying throws. After clear and the
        // swap, copy holds no entries to destroy.
        HttpHeaderList copy(other);
        clear();
        entries_.Swap(copy.entries_);
    }
    return *this;
}

HttpHeaderList::~HttpHeaderList()
{
    clear();
}

void HttpHeaderList::add(const char* name, const char* value)
{
    // Both texts are copied before Resize, so name and value may point into this list's own
    // entries.
    qvsrv::String n(skipSpace(name));
    qvsrv::String v(skipSpace(value));
    size_t index = count();
    // Entries only hold a length, a capacity and a pointer: they may move bytewise.
    entries_.Resize((index + 1) * sizeof(Entry));
    Entry* slot = new (begin() + index) Entry();
    slot->name.Swap(n);
    slot->value.Swap(v);
}

HttpHeaderList::Entry* HttpHeaderList::find(const char* name)
{
    for (Entry& e : *this) {
        if (e.name.CompareNoCase(name) == 0)
            return &e;
    }
    return end();
}

const HttpHeaderList::Entry* HttpHeaderList::find(const char* name) const
{
    return const_cast<HttpHeaderList*>(this)->find(name);
}

void HttpHeaderList::set(const char* name, const char* value, bool replace)
{
    value = skipBlanks(value);
    Entry* e = find(name);
    if (e == end()) {
        add(name, value);
        return;
    }
    if (!replace)
        return;
    if (mayRepeat(name)) {
        add(name, value);
        return;
    }
    e->value.Assign(value);
}

qvsrv::String HttpHeaderList::get(const char* name) const
{
    const Entry* e = find(name);
    return e == end() ? qvsrv::String() : e->value;
}

// Later fields win: when other holds a non-repeating name twice, its second value remains.
void HttpHeaderList::merge(const HttpHeaderList& other)
{
    if (&other == this)
        return;
    for (const Entry& e : other)
        set(e.name.c_str(), e.value.c_str(), true);
}

uint64_t HttpHeaderList::textSize() const
{
    uint64_t total = 0;
    // The 4 stands for ": " and CR LF: "Host" with "a.b" counts 4 + 3 + 4 = 11.
    for (const Entry& e : *this)
        total += e.name.Length() + e.value.Length() + 4;
    return total;
}

void HttpHeaderList::clear()
{
    for (Entry& e : *this)
        e.~Entry();
    entries_.Resize(0);
}
