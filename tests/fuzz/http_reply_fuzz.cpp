// The HTTP/1.1 reply text the processor's Redfish operation hands back over
// the channel, parsed by the local transport into the response, and the
// session a login reply carries (token and location).
#include <cstddef>
#include <cstdint>

#include "net/redfishrequest.h"
#include "redfish/localtransport.h"
#include "redfish/redfishclient.h"
#include "redfish/redfishtransport.h"

namespace {

// The transport's reading of a login reply.
class SessionReader : public redfish::Transport {
public:
    using Transport::Transport;
    void take(const redfish::Response& response) { TakeSession(response); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    redfish::Response response;
    if (redfish::LocalTransport::ParseHttpResponse(data, size, response) != 0)
        return 0;
    redfish::Client client;
    SessionReader reader(&client);
    reader.take(response);
    response.headers.get("Content-Type");
    response.headers.get("ETag");
    redfish::PathOfUrl(response.headers.get("Location"));
    return 0;
}
