// qvsrv::Guid: a GUID and its text form.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/qvstring.h"
#include "base/qvwstring.h"

namespace qvsrv {

struct Guid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];

    // "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" in lower case, optionally in braces.
    char* ToText(char* buffer, size_t size, bool braces) const;
    wchar_t* ToWideText(wchar_t* buffer, size_t size, bool braces) const;
    String ToString(bool braces = false) const;
    WString ToWString(bool braces = false) const;
};

}  // namespace qvsrv
