// The data object's XML forms, as files and texts read back.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "model/hintent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    for (const HSharedPtr& intent :
         {CHIntent::fromXmlText(text), CHIntent::fromXmlTypeText(text), CHIntent::fromXmlTextTyped(text)}) {
        if (intent)
            intent->toJson();
    }
    return 0;
}
