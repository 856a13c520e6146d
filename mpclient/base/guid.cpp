/*
 * Formats a GUID as narrow or wide text; the string forms print into a local array through the
 * buffer forms and return a copy of it.
 */
#include "base/guid.h"

#include <cstdio>
#include <cwchar>

namespace qvsrv {

// Returns buffer itself so that calls can be nested. The text takes 37 characters with its NUL, or
// 39 with braces, and snprintf cuts it when size is smaller.
char* Guid::ToText(char* buffer, size_t size, bool braces) const
{
    std::snprintf(buffer, size,
                  braces ? "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                         : "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  data1, data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                  data4[7]);
    return buffer;
}

wchar_t* Guid::ToWideText(wchar_t* buffer, size_t size, bool braces) const
{
    std::swprintf(buffer, size,
                  braces ? L"{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}"
                         : L"%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  data1, data2, data3, data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6],
                  data4[7]);
    return buffer;
}

String Guid::ToString(bool braces) const
{
    char buffer[48];
    return String(ToText(buffer, sizeof buffer, braces));
}

WString Guid::ToWString(bool braces) const
{
    wchar_t buffer[192];
    return WString(ToWideText(buffer, sizeof buffer / sizeof buffer[0], braces));
}

}  // namespace qvsrv
