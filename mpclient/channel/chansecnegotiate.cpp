// The key agreement: the processor's certificate and its checks, then ECDHE
// on P-384 or RSA key transport, giving the channel its session key and IVs.
#include <cerrno>
#include <cstring>

#include "base/allocation.h"
#include "base/debuglog.h"
#include "base/errortext.h"
#include "base/pathutil.h"
#include "channel/chan.h"
#include "channel/chanprivate.h"
#include "channel/chansec.h"
#include "channel/chansecprivate.h"
#include "crypto/crypto.h"
#include "crypto/ecdh.h"
#include "crypto/msgdigest.h"
#include "crypto/publickeycontext.h"

using namespace qvsrv;
using namespace qvsrv::crypto;

namespace {

// Agrees on a session key with the processor while a channel is being prepared.
// ChanSec_NegotiateEncryption refreshes the security status, fetches and checks the processor's
// certificate, draws the send IV, and then runs ECDHE or RSA key transport. Both ways key the
// channel's cipher and end in agreementExchange, which sends the request, takes the receive IV
// from the reply and leaves a hash of both messages for the certificate login. The order matters:
// the send IV must be in the state before the agreement request copies it.
const uint32_t kCertificateRequestSize = 10;
const uint32_t kCertificateReplySize = 3602;
const uint32_t kAgreementRequestSize = 901;
const uint32_t kAgreementReplySize = 28;

// Certificate reply fields.
const uint32_t kCertLengthAt = 12;
// Each field follows the one before without a gap: 14 + 3072 = 3086, 3088 + 256 = 3344 and 3346 +
// 256 = 3602, the reply size. Each 16-bit length sits directly before its data.
const uint32_t kCertAt = 14;
const uint32_t kCertRoom = 3072;
const uint32_t kEcdhKeyLengthAt = 3086;
const uint32_t kEcdhKeyAt = 3088;
const uint32_t kEcdhKeyRoom = 256;
const uint32_t kSignatureLengthAt = 3344;
const uint32_t kSignatureAt = 3346;
const uint32_t kSignatureRoom = 256;

// Key-agreement request fields.
const uint32_t kKeyLengthAt = 8;
const uint32_t kKeyAt = 10;
const uint32_t kKeyRoom = 256;
// The IV takes 16 bytes up to 282, and the two bytes before the length at 284 stay zero. From
// there 286 + 598 = 884, 884 + 16 = 900, and the kind byte closes the 901 bytes.
const uint32_t kWrapIvAt = 266;
const uint32_t kWrappedLengthAt = 284;
const uint32_t kWrappedAt = 286;
const uint32_t kWrappedRoom = 598;
const uint32_t kSendIvAt = 884;
const uint32_t kKindAt = 900;
const uint32_t kReplyIvAt = 12;

uint16_t read16(const uint8_t* p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Keeps the low 16 bits only. The lengths written here are bounded by their rooms, at most 598, so
// nothing is lost.
void write16(uint8_t* p, uint32_t v)
{
    uint16_t w = static_cast<uint16_t>(v);
    std::memcpy(p, &w, sizeof w);
}

// Whether the processor's certificate may be used. Without a trust anchor
// every certificate goes on (with a warning when it does not validate), since
// processors ship self-signed or factory-default certificates. With
// "/etc/zem-ca.pem" it must be one of the anchor's certificates or chain to
// them.
int checkCertificate(const PublicKeyContext& certificate)
{
    if (PathExists(kZemTrustAnchor)) {
        // Being listed in the anchor file is enough by itself; chain validation is tried only for
        // a certificate that is not in it.
        if (certificate.IsCertificateIn(kZemTrustAnchor)) {
            QVSRV_DEBUG(DBG_INFO, "ChanSec_NegotiateEncryption: Certificate is pinned in %s\n",
                        kZemTrustAnchor);
            return 0;
        }
        int r = certificate.ValidateCertificateWith(kZemTrustAnchor);
        if (r == QVSRV_OK)
            return 0;
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_NegotiateEncryption: Certificate isn't trusted by %s\n",
                    kZemTrustAnchor);
        return EACCES;
    }
    int r = certificate.ValidateCertificate();
    if (r == QVSRV_E_SELF_SIGNED) {
        QVSRV_DEBUG(DBG_WARNING,
                    "ChanSec_NegotiateEncryption: Certificate is self-signed and can't be validated\n");
    } else if (r == QVSRV_E_DEFAULT_CERTIFICATE) {
        QVSRV_DEBUG(DBG_WARNING, "ChanSec_NegotiateEncryption: Default Zem certificate can't be validated\n");
    } else if (r != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_NegotiateEncryption: Unable to validate certificate\n");
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_NegotiateEncryption: %s\n", ErrorText(r));
    }
    return 0;
}

// The KeyAgreement exchange, the key-agreement hash and the receive IV.
int agreementExchange(CHANNEL* channel, ChanSecState* state, uint8_t* request, uint8_t* reply)
{
    ChanSecWriteHeader(request, kAgreementRequestSize, kSecSeqKeyAgreement, kSecCmdKeyAgreement, true);
    int r = ChanSecExchange(channel, request, reply, kAgreementReplySize, 0);
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: KeyAgreement transaction failed (%d)\n", r);
        return r;
    }
    uint32_t status = ChanSecReplyStatus(reply);
    if (status != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: KeyAgreement command failed (%08lX)\n",
                    static_cast<unsigned long>(status));
        return ENOEXEC;
    }
    if (ChanReadHeader(reply).Size < kAgreementReplySize)
        return EPROTO;
    MsgDigest hash(kAlgSha384);
    // The hash skips the 8-byte headers: 893 bytes of the request, then 20 of the reply (status
    // and receive IV). The certificate login signs this value, so a change in range or order would
    // give a signature over something else.
    if (hash.Update(request + 8, kAgreementRequestSize - 8) != QVSRV_OK ||
        hash.Update(reply + 8, kAgreementReplySize - 8) != QVSRV_OK ||
        hash.Finish(state->agreementHash, sizeof state->agreementHash) != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: Can't generate KeyAgreement packet hash\n");
        return EACCES;
    }
    std::memcpy(state->recvIv, reply + kReplyIvAt, sizeof state->recvIv);
    return 0;
}

// Takes the processor's ECDH public key and its signature from the certificate reply. The key is
// used only after the signature verifies against the certificate, which ties the key exchange to
// the certificate that was checked.
int agreeEcdhe(CHANNEL* channel, ChanSecState* state, const PublicKeyContext& certificate,
               const uint8_t* processorKey, uint32_t processorKeyLength, const uint8_t* signature,
               uint32_t signatureLength)
{
    uint8_t request[kAgreementRequestSize] = {};
    uint8_t reply[kAgreementReplySize] = {};
    std::memcpy(request + kSendIvAt, state->sendIv, sizeof state->sendIv);
    // 1 marks an ECDHE request; the RSA path leaves this byte at 0.
    request[kKindAt] = 1;

    uint8_t digest[64];
    int r = ComputeDigest(kAlgSha512, processorKey, processorKeyLength, digest, sizeof digest);
    if (r == QVSRV_OK) {
        r = const_cast<PublicKeyContext&>(certificate)
                .VerifyMsgDigest(kAlgSha512, digest, sizeof digest, signature, signatureLength);
        if (r != QVSRV_OK) {
            QVSRV_DEBUG(DBG_ERROR, "ChanSec_KeyAgreement_ECDHE: Unable to verify Zem's ECDH public key\n");
            QVSRV_DEBUG(DBG_ERROR, "ChanSec_KeyAgreement_ECDHE: %s\n", ErrorText(r));
        } else {
            QVSRV_DEBUG(DBG_INFO, "ChanSec_KeyAgreement_ECDHE: Zem's ECDH public key verified\n");
        }
    }
    WipeBytes(digest, sizeof digest, 0xFF);
    if (r != QVSRV_OK)
        return EACCES;

    ECDH ecdh;
    uint32_t keyLength = kKeyRoom;
    // The steps depend on each other and stop at the first failure: curve, own key pair, peer key,
    // shared secret, then the session key derived from it and set in the cipher. keyLength enters
    // as the 256 bytes of room and leaves as the size of the public key.
    if (ecdh.SetCurve(kAlgEcdhP384) != QVSRV_OK || ecdh.GenerateKey() != QVSRV_OK ||
        ecdh.GetPublicKey(request + kKeyAt, &keyLength) != QVSRV_OK ||
        ecdh.SetPeerPublicKey(processorKey, processorKeyLength) != QVSRV_OK ||
        ecdh.ComputeSharedSecret() != QVSRV_OK || ecdh.DeriveKey(kKdfChan, state->sessionKey) != QVSRV_OK ||
        state->cipher.SetKey(state->sessionKey) != QVSRV_OK)
        return EACCES;
    write16(request + kKeyLengthAt, keyLength);
    r = agreementExchange(channel, state, request, reply);
    SecureZero(reply, sizeof reply);
    return r;
}

// Sends the session key in two layers: the key is encrypted with AES-256-CBC under a random
// transport key, and the transport key is encrypted with the certificate's RSA key. Only the
// holder of the matching private key can unwrap it. A 2048-bit RSA key gives 256 bytes, exactly
// the room of the key field.
int agreeRsa(CHANNEL* channel, ChanSecState* state, PublicKeyContext& certificate)
{
    if (AlgorithmKindOf(certificate.GetKeyAlgorithm()) != kKindRsa) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_KeyAgreement_RSA: Certificate must use RSA public key\n");
        return EACCES;
    }
    uint8_t request[kAgreementRequestSize] = {};
    uint8_t reply[kAgreementReplySize] = {};
    std::memcpy(request + kSendIvAt, state->sendIv, sizeof state->sendIv);

    // Stands for a failure in any local step below; only a request that was sent replaces it with
    // the exchange's result.
    int r = EACCES;
    uint8_t work[32];
    SymmetricKey transport(kAlgAes256Cbc);
    if (state->sessionKey.Generate() == QVSRV_OK && state->cipher.SetKey(state->sessionKey) == QVSRV_OK &&
        transport.Generate() == QVSRV_OK && GetRandomBytes(request + kWrapIvAt, 16) == 0) {
        SymmetricCipher wrap;
        uint32_t wrappedLength = kWrappedRoom;
        uint32_t keyLength = kKeyRoom;
        // The work buffer holds the session key first and the transport key second, so the session
        // key has to be wrapped before the second export overwrites it.
        bool ok = state->sessionKey.Export(work) == QVSRV_OK && wrap.SetKey(transport) == QVSRV_OK &&
                  wrap.Encrypt(work, sizeof work, request + kWrappedAt, &wrappedLength, request + kWrapIvAt,
                               16) == QVSRV_OK &&
                  transport.Export(work) == QVSRV_OK &&
                  certificate.Encrypt(work, sizeof work, request + kKeyAt, &keyLength) == QVSRV_OK;
        if (ok) {
            write16(request + kWrappedLengthAt, wrappedLength);
            write16(request + kKeyLengthAt, keyLength);
            r = agreementExchange(channel, state, request, reply);
        }
    }
    SecureZero(request, sizeof request);
    SecureZero(reply, sizeof reply);
    // The buffer last held a raw key, so it is overwritten on success and failure alike.
    WipeBytes(work, sizeof work, 0xFF);
    return r;
}

}  // namespace

// Returns 0 once the state holds the session key, both IVs and the agreement hash, and EOPNOTSUPP
// for a channel without security state or a processor below generation 5. Other errors mean that
// no key was agreed.
int ChanSec_NegotiateEncryption(CHANNEL* channel)
{
    ChanSecState* state = ChanSecStateOf(channel);
    if (!state)
        return EOPNOTSUPP;
    // Whatever an earlier login got, this preparation's own outcome counts.
    ChanSecGlobal().loginRefused = false;
    bool ecdhe = ChanSecForceEcdhe();
    // The generation, firmware version and security state are read after this query, so that the
    // choices below rest on the processor's current report.
    int r = ChanSecUpdateStatus(channel);
    if (r != 0)
        return r;
    ChanSecKnowledge& k = ChanSecGlobal();
    // States from 6 (kStateCnsa) up require ECDHE whatever FORCE_ECDHE says. The firmware word
    // compares as a plain number: version 1.39 of generation 5 is 0x05012700, below 0x05012800,
    // and is turned down.
    if (k.securityState > 5) {
        ecdhe = true;
        if (k.firmwareVersion < kCnsaMinimumFirmware) {
            QVSRV_DEBUG(DBG_ERROR,
                        "ChanSec_NegotiateEncryption: SuiteB/CNSA requires Zem 5 v1.40 or later\n");
            return EACCES;
        }
    }
    QVSRV_DEBUG(DBG_INFO, "ChanSec_NegotiateEncryption: Using %s key agreement\n", ecdhe ? "ECDHE" : "RSA");
    if (k.generation < 5)
        return EOPNOTSUPP;

    uint8_t request[kCertificateRequestSize] = {};
    ChanSecWriteHeader(request, sizeof request, kSecSeqCertificate, kSecCmdCertificate, true);
    write16(request + 8, 1);
    uint8_t* reply = static_cast<uint8_t*>(Calloc(1, kCertificateReplySize));
    r = ChanSecExchange(channel, request, reply, kCertificateReplySize, 0);
    uint32_t status = r == 0 ? ChanSecReplyStatus(reply) : 0;
    // The lengths are read before the result is judged, but used only after the checks below have
    // passed.
    uint32_t certLength = read16(reply + kCertLengthAt);
    uint32_t keyLength = read16(reply + kEcdhKeyLengthAt);
    uint32_t signatureLength = read16(reply + kSignatureLengthAt);
    if (r != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: GetCertificate transaction failed (%d)\n", r);
    } else if (status != 0) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: GetCertificate command failed (%08lX)\n",
                    static_cast<unsigned long>(status));
        r = ENOEXEC;
    } else if (ChanReadHeader(reply).Size < kCertificateReplySize || certLength > kCertRoom ||
               keyLength > kEcdhKeyRoom || signatureLength > kSignatureRoom) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSecurity: GetCertificate reply is malformed\n");
        r = EPROTO;
    }
    if (r != 0) {
        Free(reply);
        return r;
    }

    QVSRV_DEBUG(DBG_DETAIL, "ChanSec_NegotiateEncryption: Certificate size = %d bytes\n",
                static_cast<int>(certLength));
    PublicKeyContext certificate;
    int imported = certificate.ImportCertificate(reply + kCertAt, certLength, kFormatDer);
    if (imported != QVSRV_OK) {
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_NegotiateEncryption: Certificate parse failed\n");
        QVSRV_DEBUG(DBG_ERROR, "ChanSec_NegotiateEncryption: %s\n", ErrorText(imported));
        Free(reply);
        return EACCES;
    }
    r = checkCertificate(certificate);
    if (r == 0) {
        // Zeroing all 16 bytes and then drawing 12 leaves the last four at zero, as the state's
        // layout asks. The counter in bytes 8 to 11 thus starts at a random value.
        SecureZero(state->sendIv, sizeof state->sendIv);
        if (GetRandomBytes(state->sendIv, kIvSize) != 0)
            r = EACCES;
    }
    if (r == 0) {
        if (ecdhe)
            r = agreeEcdhe(channel, state, certificate, reply + kEcdhKeyAt, keyLength, reply + kSignatureAt,
                           signatureLength);
        else
            r = agreeRsa(channel, state, certificate);
    }
    // The ECDHE path reads the processor's key and signature straight from this buffer, so it can
    // be released only after the agreement.
    Free(reply);
    return r;
}
