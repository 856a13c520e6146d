// JSON from the processor and the local mirror, read into the data object,
// judged by the namespace objects' validation and written back.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "model/hintent.h"
#include "namespaces/qvtoolsns.h"
#include "namespaces/qvtoolssettingsns.h"
#include "namespaces/tasksettingsns.h"
#include "namespaces/yrtasksettingsns.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const HSharedPtr intent =
        CHIntent::fromJsonText(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (intent) {
        intent->validate();
        CQVToolsNS::validate(*intent);
        CQVToolsSettingsNS::validate(*intent);
        CTaskSettingsNS::validate(*intent);
        CYRTaskSettingsNS::validate(*intent);
        intent->toJson();
    }
    return 0;
}
