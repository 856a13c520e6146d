// The esxcli console output of an installation, as the installer hands it to
// the parser.
#include <cstddef>
#include <cstdint>

#include <QString>

#include "queued/esxclioutputparser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CEsxcliOutputParser parser;
    parser.parse(QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    int code = 0;
    QString name;
    parser.getResult(code, name);
    QString impacted;
    parser.getDowngradeDetails(impacted);
    parser.reset();
    return 0;
}
