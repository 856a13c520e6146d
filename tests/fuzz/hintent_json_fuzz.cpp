// JSON from the processor and the local mirror, read into the data object and
// written back.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "model/hintent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HSharedPtr intent = CHIntent::fromJsonText(
        QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (intent) {
        intent->validate();
        intent->toJson();
    }
    return 0;
}
