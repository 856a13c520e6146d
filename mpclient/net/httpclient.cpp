/*
 * Creates the HttpClientImpl behind HttpClient and deletes it with the object.
 */
#include "net/httpclient.h"

#include "net/httpclientimpl.h"

namespace qvsrv {

HttpClient::HttpClient() : impl_(new HttpClientImpl()) {}

HttpClient::~HttpClient()
{
    delete impl_;
}

}  // namespace qvsrv
