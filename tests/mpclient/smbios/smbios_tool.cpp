// Lookups on the process-wide SMBIOS object, one answer line per query:
//   smbios_tool QUERY...
// loaded | security | securitybyte | securitycode | code3 | bits | bit:N
// find:TYPE:INSTANCE (the record's handle or "none") | count:TYPE | list:TYPE
// handle:HANDLE (the record's type) | string:TYPE:INSTANCE:NUMBER ("[text]")
// text:TYPE:OFFSET | byte:TYPE:OFFSET | word:TYPE:OFFSET | uuid
// signature:HEX (the entry's index or "none") | entries | versions:KIND
// vname:N | vnumber:N | v1 | v3 | v4 | v9 | v195
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "smbios/smbios.h"

namespace {

// Returns at least one part, even for an empty query, so answer() can read q[0] without a check.
// "find:42:1" gives three parts.
std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t colon = text.find(':', start);
        // Without a further colon the count becomes huge, and substr() cuts it to the rest of the
        // text.
        parts.push_back(text.substr(start, colon - start));
        if (colon == std::string::npos)
            return parts;
        start = colon + 1;
    }
}

// A missing or unreadable part counts as 0, so "bit" alone asks for bit 0. Base 0 accepts the
// prefixes of C: "0x11" is 17 and "010" is 8.
int number(const std::vector<std::string>& parts, size_t i)
{
    return i < parts.size() ? static_cast<int>(std::strtol(parts[i].c_str(), nullptr, 0)) : 0;
}

std::string handleOf(Smbios::Record r)
{
    // The handle lies in bytes 2 and 3, low byte first: 10 00 gives 16. A null record becomes
    // "none".
    return r ? std::to_string(r[2] | (r[3] << 8)) : "none";
}

// The brackets make an empty text visible in the output, and passing the length keeps any NUL
// inside the text.
std::string bracketed(const qvsrv::String& s)
{
    return "[" + std::string(s.c_str(), s.Length()) + "]";
}

std::string answer(const std::string& query)
{
    // All queries of a run share this object, so a table loaded for one query also serves the
    // later ones.
    Smbios& s = Smbios::Instance();
    std::vector<std::string> q = split(query);
    const std::string& what = q[0];
    if (what == "loaded")
        return std::to_string(s.Load());
    if (what == "security")
        return std::to_string(s.HasOemSecurityFlag());
    if (what == "securitybyte")
        return std::to_string(s.GetOemSecurityByte());
    if (what == "securitycode")
        return std::to_string(s.GetOemSecurityCode());
    if (what == "code3")
        return std::to_string(s.IsOemSecurityCode3());
    if (what == "bits")
        return std::to_string(s.HasOemSecurityBits());
    if (what == "bit")
        return std::to_string(s.HasOemSecurityBit(number(q, 1)));
    if (what == "find")
        return handleOf(s.FindRecord(number(q, 1), number(q, 2)));
    if (what == "count")
        return std::to_string(s.CountRecords(number(q, 1)));
    if (what == "list") {
        qvsrv::Buffer list = s.ListRecords(number(q, 1));
        std::string out;
        // The buffer is a packed array of record pointers, so its byte length is divided by the
        // pointer size. The list must stay alive while the loop reads through this pointer. With
        // no records the answer is an empty line.
        const Smbios::Record* records = reinterpret_cast<const Smbios::Record*>(list.Data());
        for (uint64_t i = 0; i < list.Length() / sizeof(Smbios::Record); ++i)
            out += (i ? "," : "") + handleOf(records[i]);
        return out;
    }
    if (what == "handle") {
        // A handle above 0x7FFF turns negative in this cast: 0x8001 is passed as -32767.
        Smbios::Record r = s.FindRecordByHandle(static_cast<int16_t>(number(q, 1)));
        return r ? std::to_string(r[0]) : "none";
    }
    if (what == "string")
        return bracketed(s.GetString(s.FindRecord(number(q, 1), number(q, 2)), number(q, 3)));
    if (what == "text")
        return bracketed(s.GetRecordText(number(q, 1), number(q, 2)));
    if (what == "byte")
        return std::to_string(s.GetRecordByte(number(q, 1), number(q, 2)));
    if (what == "word")
        return std::to_string(s.GetRecordWord(number(q, 1), number(q, 2)));
    if (what == "uuid") {
        uint8_t uuid[16];
        s.GetSystemUuid(uuid);
        std::string out;
        // Room for two hex digits and the closing NUL that snprintf() writes.
        char hex[3];
        for (uint8_t b : uuid) {
            std::snprintf(hex, sizeof hex, "%02x", b);
            out += hex;
        }
        return out;
    }
    // Both queries need the same list: one reports its size, the other uses it to turn a found
    // entry into an index.
    if (what == "signature" || what == "entries") {
        qvsrv::Buffer list = s.ListSignatureEntries();
        const uint8_t* const* entries = reinterpret_cast<const uint8_t* const*>(list.Data());
        size_t count = static_cast<size_t>(list.Length() / sizeof(const uint8_t*));
        if (what == "entries")
            return std::to_string(count);
        // The signature is read as hex with or without a 0x prefix, unlike the other numbers,
        // which need the prefix.
        const uint8_t* hit =
            s.FindSignatureEntry(static_cast<uint32_t>(std::strtoul(q[1].c_str(), nullptr, 16)));
        for (size_t i = 0; i < count; ++i) {
            // Compares addresses, not contents, so the index is that of the very entry the search
            // returned. A result that is not in the list ends as "none".
            if (entries[i] == hit)
                return std::to_string(i);
        }
        return "none";
    }
    if (what == "versions")
        return std::to_string(s.CountVersionRecords(static_cast<uint16_t>(number(q, 1))));
    if (what == "vname")
        return bracketed(s.GetVersionName(number(q, 1)));
    if (what == "vnumber")
        return std::to_string(s.GetVersionNumber(number(q, 1)));
    if (what == "v1")
        return bracketed(s.GetKind1Version());
    if (what == "v3")
        return bracketed(s.GetKind3Version());
    if (what == "v4")
        return bracketed(s.GetKind4Version());
    if (what == "v9")
        return bracketed(s.GetKind9Version());
    if (what == "v195")
        return bracketed(s.GetType195CodeText());
    // An unknown query still yields a line, so the answers after it keep their positions.
    return "unknown query " + query;
}

}  // namespace

int main(int argc, char** argv)
{
    // Answers come out in argument order. The exit code is 0 even when a lookup finds nothing;
    // that shows in the text alone.
    for (int i = 1; i < argc; ++i)
        std::printf("%s\n", answer(argv[i]).c_str());
    return 0;
}
