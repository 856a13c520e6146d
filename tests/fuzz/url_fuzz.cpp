// URLs as a console or a bundle gives them: parsed, rebuilt and masked by the
// client library, and masked by the logger's rule.
#include <cstddef>
#include <cstdint>
#include <string>

#include <QString>

#include "net/url.h"
#include "platform/global.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    qvsrv::Url url;
    if (qvsrv::Url::Parse(url, text.c_str())) {
        qvsrv::Url::ToString(url);
        qvsrv::Url::RequestTarget(url);
    }
    qvsrv::Url::Masked(text.c_str());
    qvsrv::UrlEncode(text.c_str());
    QString uri = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    CGlobal::maskUri(uri);
    return 0;
}
