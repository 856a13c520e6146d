// HttpHeaderList: HTTP header fields in the order they were added.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/buffer.h"
#include "base/qvstring.h"

class HttpHeaderList {
public:
    struct Entry {
        qvsrv::String name;
        qvsrv::String value;
    };

    HttpHeaderList() = default;
    HttpHeaderList(const HttpHeaderList& other);
    HttpHeaderList& operator=(const HttpHeaderList& other);
    ~HttpHeaderList();

    // Appends a field; leading white space of both texts is dropped.
    void add(const char* name, const char* value);
    // Replaces the first field of that name (any letter case) in place, or adds
    // one; fields that may repeat (Cookie, Set-Cookie, Connection, Server-Timing,
    // Via) are always added. Without replace an existing field stays.
    void set(const char* name, const char* value, bool replace);
    Entry* find(const char* name);
    const Entry* find(const char* name) const;
    qvsrv::String get(const char* name) const;
    void merge(const HttpHeaderList& other);
    // The size of the fields as request text ("name: value" and a line end each).
    uint64_t textSize() const;
    void clear();

    size_t count() const { return static_cast<size_t>(entries_.Length() / sizeof(Entry)); }
    Entry* begin() { return reinterpret_cast<Entry*>(entries_.Data()); }
    Entry* end() { return begin() + count(); }
    const Entry* begin() const { return reinterpret_cast<const Entry*>(entries_.Data()); }
    const Entry* end() const { return begin() + count(); }

private:
    qvsrv::Buffer entries_;
};
