/*
 * Creates and frees the OpenSSL implementation a socket owns for its whole life, and tells address
 * literals from host names by their characters alone.
 */
#include "net/netsocket.h"

#include <cctype>
#include <cstring>

#include "net/netsocketopenssl.h"

namespace qvsrv {

NetSocket::NetSocket() : impl_(new NetSocketImpl_OpenSSL()) {}

NetSocket::~NetSocket()
{
    delete impl_;
}

bool NetSocket::IsIpAddressLiteral(const char* host)
{
    if (!host || !*host)
        return false;
    bool dotted = true;
    bool dot = false;
    bool colonForm = true;
    bool colon = false;
    for (const char* p = host; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (!std::isdigit(c) && c != '.')
            dotted = false;
        if (c == '.')
            dot = true;
        if (!std::isxdigit(c) && !std::strchr(":[]%", c))
            colonForm = false;
        if (c == ':')
            colon = true;
    }
    return (dotted && dot) || (colonForm && colon);
}

}  // namespace qvsrv
