/*
 * Carries a byte stream over a chain of OpenSSL BIOs: a buffer on top, a TLS layer below it when
 * wanted, and the TCP connection at the bottom. Connect builds the chain, opens the TCP connection
 * under a deadline, then runs the handshake and checks the server's certificate before it reports
 * success. Reading and writing go through the top of the chain, so written bytes can wait there
 * until Flush. A non-null connection_ marks an existing chain; Close has to free it before another
 * Connect.
 */
#include "net/netsocketopenssl.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/pathutil.h"
#include "crypto/crypto.h"
#include "crypto/publickeycontext.h"

namespace qvsrv {

namespace {

using namespace crypto;

// Control codes and flags of OpenSSL's interface.
const int kBioCtrlPending = 10;
const int kBioCtrlFlush = 11;
const int kBioSetConnect = 100;
const int kBioDoStateMachine = 101;
const int kBioSetNbio = 102;
const int kBioGetFd = 105;
const int kBioGetSsl = 110;
const int kBioFlagsShouldRetry = 0x08;
const int kSslCtrlOptions = 32;  // 1.0 only
const int kSslCtrlSetTlsextHostname = 55;
const int kTlsextNametypeHostName = 0;
const int kSslVerifyNone = 0;
const long kX509VOk = 0;
// No SSL 2, no SSL 3, no compression: as the 1.0 interface numbers them, and
// as later ones do (where SSL 2 is gone and its bit means something else).
const unsigned long kOptions10 = 0x03020000UL;
// The 1.0 value without the SSL 2 bit: 0x03020000 less 0x01000000.
const uint64_t kOptions = 0x02020000ULL;

// Suites without a server certificate (aNULL, PSK) have to stay out, since Connect rests on
// checking one. OpenSSL doesn't apply this list to TLS 1.3 suites, which have a setting of their
// own.
const char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";

// The host as a certificate names it: an IPv6 literal without brackets.
String bareHost(const char* host)
{
    size_t n = std::strlen(host);
    // [::1] becomes ::1; a name or an IPv4 address passes unchanged.
    if (n >= 2 && host[0] == '[' && host[n - 1] == ']')
        return String(host + 1, host + n - 1);
    return String(host);
}

// Keeps a write to a connection the peer has closed from raising SIGPIPE in
// the caller's process: the signal is blocked for the thread meanwhile, and
// one it raised is taken before the old mask comes back.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        // A SIGPIPE that was pending before isn't ours: it is remembered so that the destructor
        // leaves it for its owner.
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        blocked_ = pthread_sigmask(SIG_BLOCK, &pipe_, &old_) == 0;
    }
    ~NoSigpipe()
    {
        // Without a successful block old_ was not filled in, so there is no mask to restore.
        if (!blocked_)
            return;
        sigset_t pending;
        sigpending(&pending);
        if (!wasPending_ && sigismember(&pending, SIGPIPE) == 1) {
            // The zero time-out takes a signal that is already there and doesn't wait for one.
            // This must happen before the mask is restored, or the signal would be delivered at
            // that moment.
            timespec none = {0, 0};
            while (sigtimedwait(&pipe_, nullptr, &none) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t pipe_;
    sigset_t old_;
    bool wasPending_;
    bool blocked_;
};

}  // namespace

// A failed initialisation isn't reported here: ready_ keeps it, and Connect then refuses with
// QVSRV_E_NOT_SUPPORTED.
NetSocketImpl_OpenSSL::NetSocketImpl_OpenSSL()
    : ready_(crypto::Initialize() == 0),
      tls_(false),
      context_(nullptr),
      connection_(nullptr),
      session_(nullptr),
      connectTimeoutMs_(NetSocket::kDefaultConnectTimeoutMs),
      ioTimeoutMs_(NetSocket::kDefaultIoTimeoutMs)
{
}

NetSocketImpl_OpenSSL::~NetSocketImpl_OpenSSL()
{
    Close();
    // Close leaves the context alone, so it is freed here. It can be non-null only after a Connect
    // that found ready_ set.
    if (context_)
        Ssl().SSL_CTX_free(context_);
}

void NetSocketImpl_OpenSSL::Close()
{
    if (connection_)
        Ssl().BIO_free_all(connection_);
    connection_ = nullptr;
    // The session belongs to the TLS layer of the chain and went with it, so the pointer is only
    // cleared, not freed.
    session_ = nullptr;
}

void NetSocketImpl_OpenSSL::SetTimeouts(uint32_t connectMs, uint32_t ioMs)
{
    if (connectMs)
        connectTimeoutMs_ = connectMs;
    if (ioMs)
        ioTimeoutMs_ = ioMs;
}

// Builds a new context for each TLS connect, so the trust anchors are read from disk again every
// time. On failure a context already made stays in context_, for the next call or the destructor
// to free.
int32_t NetSocketImpl_OpenSSL::MakeContext()
{
    const OpenSsl& api = Ssl();
    // These functions are needed to check the chain and the host name. If one is missing the
    // connect fails, rather than going on with a weaker check.
    if (!api.SSL_CTX_set_cert_store || !api.SSL_set1_host || !api.X509_STORE_new ||
        !api.X509_STORE_load_locations || !api.X509_STORE_set_default_paths) {
        QVSRV_DEBUG(DBG_ERROR, "NetSocket::Connect: TLS server checks aren't available\n");
        return QVSRV_E_NOT_SUPPORTED;
    }
    // Connect refuses to run while a chain exists, so no session of this object still uses the old
    // context.
    if (context_)
        api.SSL_CTX_free(context_);
    const ossl::SSL_METHOD* method =
        api.TLS_client_method ? api.TLS_client_method() : api.SSLv23_client_method();
    context_ = api.SSL_CTX_new(method);
    if (!context_)
        return QVSRV_E_FAIL;
    api.SSL_CTX_set_cipher_list(context_, kCipherList);
    if (api.SSL_CTX_set_options)
        api.SSL_CTX_set_options(context_, kOptions);
    else
        api.SSL_CTX_ctrl(context_, kSslCtrlOptions, static_cast<long>(kOptions10), nullptr);
    // The handshake runs to its end whatever the chain; the verification
    // result is looked at before anything is sent.
    api.SSL_CTX_set_verify(context_, kSslVerifyNone, nullptr);
    ossl::X509_STORE* store = api.X509_STORE_new();
    if (!store)
        return QVSRV_E_FAIL;
    // An anchor file that doesn't exist is passed over; the system's default locations are added
    // to the same store in either case.
    for (const char* anchor : {kZemTrustAnchor, kBmcTrustAnchor}) {
        if (PathExists(anchor))
            api.X509_STORE_load_locations(store, anchor, nullptr);
    }
    api.X509_STORE_set_default_paths(store);
    api.SSL_CTX_set_cert_store(context_, store);  // the context owns it
    // OpenSSL's error queue belongs to the thread and outlives the calls, so entries left by
    // loading the anchors could be mistaken for errors of a later operation.
    ClearSslErrors();
    return QVSRV_OK;
}

// Has to run between building the chain and the handshake, which uses the server name, the
// expected host and the client certificate set here. The caller closes the connection when this
// fails.
int32_t NetSocketImpl_OpenSSL::SetUpTls(const char* host, const CREDENTIALS* credentials)
{
    const OpenSsl& api = Ssl();
    api.BIO_ctrl(connection_, kBioGetSsl, 0, &session_);
    if (!session_)
        return QVSRV_E_FAIL;
    if (!NetSocket::IsIpAddressLiteral(host))
        api.SSL_ctrl(session_, kSslCtrlSetTlsextHostname, kTlsextNametypeHostName, const_cast<char*>(host));
    // The certificate must name the host, not only chain to an anchor.
    String expected = bareHost(host);
    // This only records the expected name. A mismatch comes out in the handshake as a verification
    // error, which Connect reads with SSL_get_verify_result.
    if (api.SSL_set1_host(session_, expected.c_str()) != 1) {
        LogSslErrors("SSL_set1_host");
        return QVSRV_E_FAIL;
    }
    if (credentials && credentials->CredentialType == CREDENTIAL_PUBLIC_KEY &&
        credentials->PublicKey.pContext) {
        const PublicKeyContext* key = credentials->PublicKey.pContext;
        ossl::X509* certificate = static_cast<ossl::X509*>(key->GetCertificateHandle());
        ossl::EVP_PKEY* privateKey = static_cast<ossl::EVP_PKEY*>(key->GetPrivateKeyHandle());
        // The certificate goes first so that SSL_use_PrivateKey can refuse a key that doesn't
        // match it. A null handle skips its half. OpenSSL takes its own references, so nothing is
        // freed here.
        if ((certificate && api.SSL_use_certificate(session_, certificate) != 1) ||
            (privateKey && api.SSL_use_PrivateKey(session_, privateKey) != 1)) {
            QVSRV_DEBUG(DBG_ERROR, "NetSocket::Connect: The client certificate can't be used\n");
            LogSslErrors("SSL_use_certificate");
            return QVSRV_E_ACCESS_DENIED;
        }
    }
    return QVSRV_OK;
}

// Drives the TCP connect without blocking, so that the connect time-out can be kept, then makes
// the socket blocking again for the handshake and all later traffic.
bool NetSocketImpl_OpenSSL::ConnectChannel(ossl::BIO* channel)
{
    const OpenSsl& api = Ssl();
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs_);
    api.BIO_ctrl(channel, kBioSetNbio, 1, nullptr);
    bool waited = false;
    for (;;) {
        if (api.BIO_ctrl(channel, kBioDoStateMachine, 0, nullptr) > 0)
            break;
        // Without BIO_test_flags (1.0), one wait for the connection.
        bool retry = api.BIO_test_flags ? api.BIO_test_flags(channel, kBioFlagsShouldRetry) != 0 : !waited;
        int fd = -1;
        api.BIO_ctrl(channel, kBioGetFd, 0, &fd);
        if (!retry || fd < 0)
            return false;
        // Worked out anew on each pass, so interruptions and retries don't extend the limit: with
        // 10000 ms allowed and 4000 gone, poll gets 6000.
        long left = static_cast<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        if (left <= 0) {
            QVSRV_DEBUG(DBG_ERROR, "NetSocket::Connect: Timed out\n");
            return false;
        }
        // A socket that is still connecting becomes writable when the attempt ends, in success or
        // failure; the next pass of the state machine finds out which.
        pollfd wait = {fd, POLLOUT, 0};
        int n = poll(&wait, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            QVSRV_DEBUG(DBG_ERROR, "NetSocket::Connect: Timed out\n");
            return false;
        }
        waited = true;
    }
    int fd = -1;
    api.BIO_ctrl(channel, kBioGetFd, 0, &fd);
    if (fd < 0)
        return false;
    // The time-outs set below act on blocking calls only, so O_NONBLOCK has to go.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        return false;
    // Split into seconds and microseconds: 1500 ms gives 1 and 500000. The values are fixed on the
    // socket here, which is why SetTimeouts has no effect on an open connection.
    timeval timeout = {static_cast<time_t>(ioTimeoutMs_ / 1000),
                       static_cast<suseconds_t>((ioTimeoutMs_ % 1000) * 1000)};
    return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) == 0 &&
           setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) == 0;
}

int32_t NetSocketImpl_OpenSSL::Connect(const char* host, uint32_t port, bool tls,
                                       const CREDENTIALS* credentials)
{
    if (!ready_)
        return QVSRV_E_NOT_SUPPORTED;
    // An open connection is not replaced; the caller must call Close first.
    if (connection_)
        return QVSRV_E_INVALID_OPERATION;
    if (!host || !*host || port == 0 || port > 65535) {
        QVSRV_DEBUG(DBG_DETAIL, "NetSocket::Connect: Invalid host/port\n");
        return QVSRV_E_INVALID_PARAMETER;
    }
    const OpenSsl& api = Ssl();
    tls_ = port == 443 || tls;
    if (tls_) {
        int32_t r = MakeContext();
        if (r != QVSRV_OK)
            return r;
    }

    ossl::BIO* buffer = api.BIO_new(api.BIO_f_buffer());
    if (!buffer)
        return QVSRV_E_FAIL;
    ossl::BIO* channel = tls_ ? api.BIO_new_ssl_connect(context_) : api.BIO_new_connect(host);
    // For TLS the connect BIO lies under the TLS one. Having it at hand lets the TCP connect run
    // separately from the handshake.
    ossl::BIO* tcp = channel && tls_ ? (api.BIO_next ? api.BIO_next(channel) : nullptr) : channel;
    if (!channel || !tcp) {
        QVSRV_DEBUG(DBG_DETAIL, "NetSocket::Connect: BIO_new_connect failed\n");
        LogSslErrors("BIO_new_connect");
        if (channel)
            api.BIO_free_all(channel);
        api.BIO_free(buffer);
        return QVSRV_E_CANT_CONNECT;
    }
    // Until the push succeeds the two parts are separate and each must be freed; afterwards
    // freeing the head frees both.
    if (!api.BIO_push(buffer, channel)) {
        api.BIO_free_all(channel);
        api.BIO_free(buffer);
        return QVSRV_E_FAIL;
    }
    // From here on Close releases everything, so each later failure calls it and leaves the object
    // ready for another Connect.
    connection_ = buffer;

    char portText[12];
    std::snprintf(portText, sizeof portText, "%u", port);
    // BIO_new_ssl_connect takes no host, so the target is set here for both kinds of channel.
    api.BIO_ctrl(tcp, kBioSetConnect, 0, const_cast<char*>(host));
    api.BIO_ctrl(tcp, kBioSetConnect, 1, portText);

    if (tls_) {
        int32_t r = SetUpTls(host, credentials);
        if (r != QVSRV_OK) {
            Close();
            return r;
        }
    }

    if (!ConnectChannel(tcp)) {
        QVSRV_DEBUG(DBG_DETAIL, "NetSocket::Connect: BIO_do_connect failed\n");
        LogSslErrors("BIO_do_connect");
        Close();
        return QVSRV_E_CANT_CONNECT;
    }
    if (!tls_)
        return QVSRV_OK;

    // The handshake writes to the socket, so the guard starts before it and lasts until the
    // return, covering the Close calls below too.
    NoSigpipe guard;
    if (api.BIO_ctrl(connection_, kBioDoStateMachine, 0, nullptr) <= 0) {
        QVSRV_DEBUG(DBG_DETAIL, "NetSocket::Connect: BIO_do_handshake failed\n");
        LogSslErrors("BIO_do_handshake");
        Close();
        return QVSRV_E_CANT_CONNECT;
    }
    ossl::X509* peer = api.SSL_get_peer_certificate(session_);
    long verified = api.SSL_get_verify_result(session_);
    // Both tests are needed: OpenSSL also gives the OK result when the server sent no certificate
    // at all.
    if (!peer || verified != kX509VOk) {
        const char* text = !peer                               ? "no server certificate"
                           : api.X509_verify_cert_error_string ? api.X509_verify_cert_error_string(verified)
                                                               : "certificate verification failed";
        QVSRV_DEBUG(DBG_ERROR, "NetSocket::Connect: %s\n", text);
        if (peer)
            api.X509_free(peer);
        Close();
        return QVSRV_E_CA_CHAIN;
    }
    api.X509_free(peer);
    return QVSRV_OK;
}

int32_t NetSocketImpl_OpenSSL::Read(void* buffer, uint32_t count, uint32_t* received)
{
    NoSigpipe guard;
    if (received)
        *received = 0;
    if (!connection_)
        return QVSRV_E_NOT_CONNECTED;
    // OpenSSL counts in int, so a larger request is cut to 0x7FFFFFFF. Fewer bytes than asked for
    // is normal; a caller that needs an exact amount must loop.
    int n = Ssl().BIO_read(connection_, buffer, static_cast<int>(count > 0x7FFFFFFF ? 0x7FFFFFFF : count));
    if (n < 0) {
        LogSslErrors("NetSocket::Read");
        return QVSRV_E_IO;
    }
    if (received)
        *received = static_cast<uint32_t>(n);
    return QVSRV_OK;
}

int32_t NetSocketImpl_OpenSSL::ReadLine(char* buffer, uint32_t size, uint32_t* length)
{
    NoSigpipe guard;
    if (length)
        *length = 0;
    if (!connection_)
        return QVSRV_E_NOT_CONNECTED;
    if (!buffer || size == 0)
        return QVSRV_E_INVALID_PARAMETER;
    buffer[0] = '\0';
    // Zero bytes with QVSRV_OK means the end of the stream; an empty line still brings its line
    // end, so its length isn't 0.
    int n = Ssl().BIO_gets(connection_, buffer, static_cast<int>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size));
    if (n < 0) {
        LogSslErrors("NetSocket::ReadLine");
        buffer[0] = '\0';
        return QVSRV_E_IO;
    }
    if (length)
        *length = static_cast<uint32_t>(n);
    return QVSRV_OK;
}

int32_t NetSocketImpl_OpenSSL::ReadLine(String& line)
{
    char buffer[4096];
    uint32_t length = 0;
    // A line of 5000 bytes comes as 4095 and then 905; only the last piece carries the line end.
    int32_t r = ReadLine(buffer, sizeof buffer, &length);
    if (r != QVSRV_OK) {
        line.Clear();
        return r;
    }
    line.Assign(buffer, length);
    return QVSRV_OK;
}

int32_t NetSocketImpl_OpenSSL::Write(const void* bytes, uint32_t count)
{
    NoSigpipe guard;
    if (!connection_)
        return QVSRV_E_NOT_CONNECTED;
    const char* p = static_cast<const char*>(bytes);
    while (count > 0) {
        // Keeps each call within int: 0xC0000000 bytes go out in at least three calls. The loop
        // advances by what was really taken.
        int chunk = count > 0x40000000 ? 0x40000000 : static_cast<int>(count);
        int n = Ssl().BIO_write(connection_, p, chunk);
        // Zero counts as failure too, or the loop might never end. Part of the data may already be
        // on its way by then.
        if (n <= 0) {
            LogSslErrors("NetSocket::Write");
            return QVSRV_E_IO;
        }
        p += n;
        count -= static_cast<uint32_t>(n);
    }
    return QVSRV_OK;
}

int32_t NetSocketImpl_OpenSSL::WriteString(const char* text)
{
    NoSigpipe guard;
    if (!connection_)
        return QVSRV_E_NOT_CONNECTED;
    // Writing nothing makes BIO_puts return 0, which the test below would take for an error.
    if (!text || !*text)
        return QVSRV_OK;
    if (Ssl().BIO_puts(connection_, text) <= 0) {
        LogSslErrors("NetSocket::WriteString");
        return QVSRV_E_IO;
    }
    return QVSRV_OK;
}

// Pushes out what the buffer BIO still holds. Reading doesn't do this, so a request must be
// flushed before its answer is awaited.
int32_t NetSocketImpl_OpenSSL::Flush()
{
    NoSigpipe guard;
    if (!connection_)
        return QVSRV_E_NOT_CONNECTED;
    if (Ssl().BIO_ctrl(connection_, kBioCtrlFlush, 0, nullptr) <= 0) {
        LogSslErrors("NetSocket::Flush");
        return QVSRV_E_IO;
    }
    return QVSRV_OK;
}

uint32_t NetSocketImpl_OpenSSL::Pending()
{
    if (!connection_)
        return 0;
    // The buffer answers for its own bytes first and asks the layers below when it is empty. 0
    // doesn't mean the stream has ended.
    long n = Ssl().BIO_ctrl(connection_, kBioCtrlPending, 0, nullptr);
    return n > 0 ? static_cast<uint32_t>(n) : 0;
}

}  // namespace qvsrv
