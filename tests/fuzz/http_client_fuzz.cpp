// The bytes a server sends back to the HTTP client: the input is the whole
// reply, written by a listener on 127.0.0.1 to the client's connection, which
// then reads it as the product does (status line, header fields, a body by
// Content-Length, chunks or the end of the stream). A reply that keeps the
// connection is followed by a second request on it.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "net/httpclient.h"
#include "net/redfishrequest.h"
#include "net/url.h"

namespace {

// Bounded so that the reply fits the loopback buffers before the client reads.
const size_t kMaxReply = 32768;

int listener(uint16_t* port)
{
    static int fd = -1;
    static uint16_t bound = 0;
    if (fd < 0) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        struct sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<struct sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0 || getsockname(fd, reinterpret_cast<struct sockaddr*>(&address), &length) != 0)
            abort();
        bound = ntohs(address.sin_port);
    }
    *port = bound;
    return fd;
}

// Reads the request up to the empty line after its header fields.
void readRequest(int fd)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 2000) != 1)
            abort();
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0)
            abort();
        request.append(buffer, static_cast<size_t>(n));
    }
}

void writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            abort();
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxReply)
        return 0;
    uint16_t port = 0;
    const int server = listener(&port);
    qvsrv::Url url;
    const std::string target = "http://127.0.0.1:" + std::to_string(port) + "/";
    if (!qvsrv::Url::Parse(url, target.c_str()))
        abort();

    qvsrv::HttpClient client;
    client.SetTimeouts(2000, 2000);
    redfish::Request request;
    request.method = "get";
    request.uri = "/redfish/v1/Systems/1/";
    if (client.Connect(url) != 0 || client.SendRequest(request) != 0)
        abort();
    const int peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (peer < 0)
        abort();
    readRequest(peer);
    writeAll(peer, data, size);
    shutdown(peer, SHUT_WR);

    redfish::Response response;
    if (client.ReceiveResponse(response) == 0) {
        response.headers.get("Content-Type");
        // A kept connection carries the next request; the server has no more
        // to say, so its reply fails.
        if (response.headers.get("Connection").CompareNoCase("Keep-Alive") == 0 &&
            client.SendRequest(request) == 0)
            client.ReceiveResponse(response);
    }
    client.Close();
    close(peer);
    return 0;
}
