// What every HTTP client keeps: the target of its requests, its credentials
// and its own header fields.
#include <cstring>

#include "base/errortext.h"
#include "crypto/crypto.h"
#include "net/httpclientimpl.h"

namespace qvsrv {

HttpClientImplCommon::HttpClientImplCommon()
    : ready_(crypto::Initialize() == 0), secure_(true), port_(0), credentials_()
{
    credentials_.CredentialType = CREDENTIAL_NONE;
}

HttpClientImplCommon::~HttpClientImplCommon()
{
    FreeCredentials(&credentials_);
}

int32_t HttpClientImplCommon::UseCredentials(const CREDENTIALS& credentials)
{
    // The old credentials are released before the new ones are processed, so a failed call does
    // not keep the earlier login.
    FreeCredentials(&credentials_);
    return ProcessCredentials(&credentials, &credentials_);
}

int32_t HttpClientImplCommon::Connect(const Url& url)
{
    if (!ready_)
        return QVSRV_E_NOT_SUPPORTED;
    if (url.host.IsEmpty())
        return QVSRV_E_BAD_SERVER_NAME;
    // A user name in the URL replaces the held credentials. This happens before the scheme is
    // checked, so a URL refused for its scheme has already changed them.
    if (!url.userName.IsEmpty()) {
        CREDENTIALS user = {};
        user.CredentialType = CREDENTIAL_USER_PASSWORD;
        user.User.pszUserName = const_cast<char*>(url.userName.c_str());
        user.User.pszPassword = const_cast<char*>(url.password.c_str());
        int32_t r = UseCredentials(user);
        if (r != QVSRV_OK)
            return r;
    }
    if (url.scheme.IsEmpty() || url.scheme.CompareNoCase("https") == 0)
        secure_ = true;
    else if (url.scheme.CompareNoCase("http") == 0)
        secure_ = false;
    else
        return QVSRV_E_INVALID_FORMAT;
    // An explicit port wins. Otherwise a URL without a scheme gets 443, as https does, and "http"
    // gets 80.
    port_ = url.port ? url.port : (secure_ ? 443 : 80);
    // The host is stored last, so a refused URL leaves the previous host and port in place.
    host_ = url.host;
    return QVSRV_OK;
}

void HttpClientImplCommon::SetHeader(const char* name, const char* value)
{
    headers_.set(name, value, true);
}

}  // namespace qvsrv
