// The OpenSSL functions the crypto layer uses, resolved by name from the
// library found at run time. Nothing here links against OpenSSL: the types
// are opaque and the prototypes are our own.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvsrv {
namespace crypto {
namespace ossl {

// A stream or filter. BIO_push links several into a chain; BIO_free releases a single one,
// BIO_free_all the chain from the given link onward. One from BIO_new_mem_buf reads the caller's
// bytes in place, so they must outlive it.
struct BIO;
// Describes a kind of BIO, as returned by BIO_s_mem and BIO_f_buffer for use with BIO_new. It is
// the library's own static data and is not freed.
struct BIO_METHOD;
// Scratch space for big-number arithmetic. The table has no function that makes one: the callers
// in ECDH pass null, and OpenSSL then allocates what it needs for the call.
struct BN_CTX;
// Curve parameters. EC_KEY_get0_group lends the group that belongs to a key, so it must not be
// freed and must not be used after that key is gone.
struct EC_GROUP;
// An elliptic curve key, counted by reference. EC_KEY_new_by_curve_name gives one with a curve but
// no key values yet; EC_KEY_generate_key fills them in. Each reference obtained from a new or get1
// call is given back with EC_KEY_free.
struct EC_KEY;
// A point on a curve. Ownership depends on its source: one from EC_POINT_new is the caller's to
// release with EC_POINT_free, while one from EC_KEY_get0_public_key belongs to the key.
struct EC_POINT;
// Selects an alternative implementation of an algorithm. It appears here only as a parameter type;
// null means the library's default.
struct ENGINE;
// Describes a cipher and its mode, as returned by EVP_aes_256_gcm and its neighbours. It is
// shared, holds no key, and is not released by the caller.
struct EVP_CIPHER;
// The running state of one encryption or decryption, including the key. Newer libraries allocate
// it themselves; with the init and cleanup pair the caller provides the memory, whose size cannot
// be taken from this incomplete type. OpenSslLoad insists on one complete pair.
struct EVP_CIPHER_CTX;
// Describes a digest algorithm. DigestFor picks one from an identifier, and EVP_MD_size tells its
// output length, for example 32 bytes for SHA-256. Not released by the caller.
struct EVP_MD;
// The running state of a digest or of a signature check. The library allocates it on both roads,
// but it must be released by the partner of the function that made it: new with free, create with
// destroy.
struct EVP_MD_CTX;
// A public or private key of any kind, counted by reference. The import functions and
// X509_get_pubkey each give a reference to release with EVP_PKEY_free; the get1 functions give a
// separate reference to the RSA or EC key inside.
struct EVP_PKEY;
// The settings of one operation on a key. The matching init call, such as EVP_PKEY_sign_init, must
// come before any control call or the operation itself. One made by EVP_PKEY_CTX_new is the
// caller's to free; one handed out by EVP_DigestVerifyInit belongs to the digest context.
struct EVP_PKEY_CTX;
// The running state of an HMAC. Its allocation differs by version: HMAC_CTX_new returns a finished
// object, while HMAC_CTX_init prepares memory the caller has set aside, as MsgDigestImpl does.
struct HMAC_CTX;
// Optional start-up settings for OPENSSL_init_ssl. OpenSslLoad passes null, which keeps the
// library's defaults.
struct OPENSSL_INIT_SETTINGS;
// A parsed container of a private key, its certificate and further certificates. PKCS12_parse
// hands out objects that are independent of the container, so PKCS12_free may follow at once.
struct PKCS12;
// An RSA key, obtained from a general key as a counted reference and released with RSA_free.
// RSA_size gives the modulus length in bytes, 256 for a 2048-bit key, which is also the length of
// a signature.
struct RSA;
// One TLS connection, made from a context by SSL_new. It keeps its own reference to that context,
// so the caller's reference may be released earlier.
struct SSL;
// Settings shared by the connections made from it. A connection takes over many of them when it is
// created, so ciphers, verification and options belong before SSL_new.
struct SSL_CTX;
// Names the protocol family for SSL_CTX_new. TLS_client_method and the older SSLv23_client_method
// both negotiate the version; OpenSslLoad requires one of the two. It is static data of the
// library.
struct SSL_METHOD;
// Stands for OpenSSL's typed lists, here lists of certificates. The declaration carries no element
// type, so the compiler cannot catch a list of something else being passed.
struct STACK;
// A certificate, counted by reference and released with X509_free. When decoding with d2i_X509,
// pass the address of a copy of the data pointer, because the call moves it past the bytes it has
// read.
struct X509;
// The issuer or subject name inside a certificate. The getters lend a pointer into the
// certificate, so it is not freed and is valid only while the certificate lives.
struct X509_NAME;
// A set of trusted certificates with default checking parameters. SSL_CTX_set_cert_store takes
// over the caller's reference, so a store given to a context must not be freed as well; otherwise
// X509_STORE_free releases it.
struct X509_STORE;
// The state of one certificate check. It is set up by X509_STORE_CTX_init, run by
// X509_verify_cert, and afterwards asked for the error and its depth in the chain. The one passed
// to a VerifyCallback is only lent for that call.
struct X509_STORE_CTX;
// Rules for a check: flags, purpose and expected host name. Mind who owns it afterwards:
// X509_STORE_set1_param copies the values and leaves the object with the caller, whereas
// X509_STORE_CTX_set0_param takes it over.
struct X509_VERIFY_PARAM;

// Supplies the password during a key import. It writes at most size bytes to the buffer and
// returns how many it wrote; 0 means there is none. The user pointer is the last argument of the
// import call, passed through unchanged, and writing is nonzero when the password is for
// encrypting.
typedef int PasswordCallback(char* buffer, int size, int writing, void* user);
// Called while a certificate chain is checked. A nonzero ok says that the current check passed,
// and the context tells which certificate and error are meant. The return value decides: 1
// continues, 0 stops the verification, so returning 1 regardless would accept a failed check.
typedef int VerifyCallback(int ok, X509_STORE_CTX* context);
// Turns the raw shared secret into key bytes within ECDH_compute_key. outLength holds the room on
// entry and the produced length on return, and a null result means failure. ECDHImpl passes no
// such function, because it derives its keys in a later step.
typedef void* EcdhKdf(const void* in, size_t inLength, void* out, size_t* outLength);

// Constants of the interface.
const int kEvpCtrlGcmSetIvLength = 0x9;
// Reads the authentication tag after encryption. The tag exists only once EVP_CipherFinal_ex has
// run, so asking earlier fails.
const int kEvpCtrlGcmGetTag = 0x10;
// Supplies the expected tag when decrypting. It must be set before EVP_CipherFinal_ex, which
// compares it and reports a mismatch as failure; output received before that point is not yet
// authenticated.
const int kEvpCtrlGcmSetTag = 0x11;
// The key type argument of EVP_PKEY_CTX_ctrl, which makes the control apply to RSA keys only; a
// context for another type refuses it.
const int kEvpPkeyRsa = 6;
// Control that sets the digest of a signature operation. The digest descriptor goes in the final
// pointer argument of EVP_PKEY_CTX_ctrl.
const int kEvpPkeyCtrlMd = 1;
// Control that chooses the RSA padding. The padding number goes in the first integer argument
// after the command, and the call comes after the operation's init function.
const int kEvpPkeyCtrlRsaPadding = 0x1001;
const int kEvpPkeyOpTypeSig = (1 << 4) | (1 << 5) | (1 << 6) | (1 << 7) | (1 << 8);
// PKCS #1 v1.5 padding. For encryption it takes at least 11 bytes of the modulus, so a 2048-bit
// key leaves room for 256 - 11 = 245 bytes of data.
const int kRsaPkcs1Padding = 1;
// On a memory BIO, BIO_ctrl with this command returns the number of bytes held and stores their
// address through the pointer argument. The bytes stay the property of the BIO, so they must be
// used before it is written to or freed.
const int kBioCtrlInfo = 3;
// Asks for both coordinates behind a leading byte 0x04, each padded to the field size. This gives
// the fixed 97 bytes of a P-384 public key.
const int kPointUncompressed = 4;
// OpenSSL's number for P-384. ECDHImpl stores it as the chosen curve, creates keys with it and
// compares an imported key's curve against it.
const int kNidSecp384r1 = 715;
// Used only where OPENSSL_init_ssl exists; the older road calls SSL_load_error_strings instead.
// The 64-bit type matches that function's option parameter.
const uint64_t kInitLoadStrings = 0x200002;  // SSL and crypto error strings
// Format flags for X509_NAME_print_ex. The type must match the last parameter in the table, since
// the call goes through a pointer. That function is an optional import, so its slot needs a test
// before use.
const unsigned long kNamePrintFlags = 0x2031F;

}  // namespace ossl

// name, optional, 3.0 name used when the name is missing, result, arguments
#define QVSRV_OPENSSL_FUNCTIONS(X)                                                                       \
    X(RAND_bytes, false, nullptr, int, (unsigned char*, int))                                            \
    X(BIO_s_mem, false, nullptr, const ossl::BIO_METHOD*, (void))                                        \
    X(BIO_f_buffer, false, nullptr, const ossl::BIO_METHOD*, (void))                                     \
    X(BIO_new, false, nullptr, ossl::BIO*, (const ossl::BIO_METHOD*))                                    \
    X(BIO_push, false, nullptr, ossl::BIO*, (ossl::BIO*, ossl::BIO*))                                    \
    X(BIO_new_mem_buf, false, nullptr, ossl::BIO*, (const void*, int))                                   \
    X(BIO_new_connect, false, nullptr, ossl::BIO*, (const char*))                                        \
    X(BIO_new_ssl_connect, false, nullptr, ossl::BIO*, (ossl::SSL_CTX*))                                 \
    X(BIO_ssl_shutdown, false, nullptr, void, (ossl::BIO*))                                              \
    X(BIO_ctrl, false, nullptr, long, (ossl::BIO*, int, long, void*))                                    \
    X(BIO_read, false, nullptr, int, (ossl::BIO*, void*, int))                                           \
    X(BIO_write, false, nullptr, int, (ossl::BIO*, const void*, int))                                    \
    X(BIO_gets, false, nullptr, int, (ossl::BIO*, char*, int))                                           \
    X(BIO_puts, false, nullptr, int, (ossl::BIO*, const char*))                                          \
    X(BIO_free, false, nullptr, int, (ossl::BIO*))                                                       \
    X(BIO_free_all, false, nullptr, void, (ossl::BIO*))                                                  \
    X(EVP_MD_size, false, "EVP_MD_get_size", int, (const ossl::EVP_MD*))                                 \
    X(EVP_DigestVerifyInit, false, nullptr, int,                                                         \
      (ossl::EVP_MD_CTX*, ossl::EVP_PKEY_CTX**, const ossl::EVP_MD*, ossl::ENGINE*, ossl::EVP_PKEY*))    \
    X(EVP_DigestUpdate, false, nullptr, int, (ossl::EVP_MD_CTX*, const void*, size_t))                   \
    X(EVP_DigestVerifyFinal, false, nullptr, int, (ossl::EVP_MD_CTX*, const unsigned char*, size_t))     \
    X(EVP_DigestInit_ex, false, nullptr, int, (ossl::EVP_MD_CTX*, const ossl::EVP_MD*, ossl::ENGINE*))   \
    X(EVP_DigestFinal_ex, false, nullptr, int, (ossl::EVP_MD_CTX*, unsigned char*, unsigned int*))       \
    X(EVP_md5, false, nullptr, const ossl::EVP_MD*, (void))                                              \
    X(EVP_sha1, false, nullptr, const ossl::EVP_MD*, (void))                                             \
    X(EVP_sha256, false, nullptr, const ossl::EVP_MD*, (void))                                           \
    X(EVP_sha384, false, nullptr, const ossl::EVP_MD*, (void))                                           \
    X(EVP_sha512, false, nullptr, const ossl::EVP_MD*, (void))                                           \
    X(HMAC_Init_ex, false, nullptr, int,                                                                 \
      (ossl::HMAC_CTX*, const void*, int, const ossl::EVP_MD*, ossl::ENGINE*))                           \
    X(HMAC_Update, false, nullptr, int, (ossl::HMAC_CTX*, const unsigned char*, size_t))                 \
    X(HMAC_Final, false, nullptr, int, (ossl::HMAC_CTX*, unsigned char*, unsigned int*))                 \
    X(EVP_CIPHER_CTX_ctrl, false, nullptr, int, (ossl::EVP_CIPHER_CTX*, int, int, void*))                \
    X(EVP_CipherInit_ex, false, nullptr, int,                                                            \
      (ossl::EVP_CIPHER_CTX*, const ossl::EVP_CIPHER*, ossl::ENGINE*, const unsigned char*,              \
       const unsigned char*, int))                                                                       \
    X(EVP_CipherUpdate, false, nullptr, int,                                                             \
      (ossl::EVP_CIPHER_CTX*, unsigned char*, int*, const unsigned char*, int))                          \
    X(EVP_CipherFinal_ex, false, nullptr, int, (ossl::EVP_CIPHER_CTX*, unsigned char*, int*))            \
    X(EVP_des_cbc, false, nullptr, const ossl::EVP_CIPHER*, (void))                                      \
    X(EVP_des_ede_cbc, false, nullptr, const ossl::EVP_CIPHER*, (void))                                  \
    X(EVP_des_ede3_cbc, false, nullptr, const ossl::EVP_CIPHER*, (void))                                 \
    X(EVP_aes_256_cbc, false, nullptr, const ossl::EVP_CIPHER*, (void))                                  \
    X(EVP_aes_256_gcm, false, nullptr, const ossl::EVP_CIPHER*, (void))                                  \
    X(PEM_read_bio_X509, false, nullptr, ossl::X509*,                                                    \
      (ossl::BIO*, ossl::X509**, ossl::PasswordCallback*, void*))                                        \
    X(d2i_X509, false, nullptr, ossl::X509*, (ossl::X509**, const unsigned char**, long))                \
    X(i2d_X509, false, nullptr, int, (const ossl::X509*, unsigned char**))                               \
    X(X509_get_pubkey, false, nullptr, ossl::EVP_PKEY*, (ossl::X509*))                                   \
    X(X509_free, false, nullptr, void, (ossl::X509*))                                                    \
    X(PEM_read_bio_PrivateKey, false, nullptr, ossl::EVP_PKEY*,                                          \
      (ossl::BIO*, ossl::EVP_PKEY**, ossl::PasswordCallback*, void*))                                    \
    X(d2i_PKCS8PrivateKey_bio, false, nullptr, ossl::EVP_PKEY*,                                          \
      (ossl::BIO*, ossl::EVP_PKEY**, ossl::PasswordCallback*, void*))                                    \
    X(d2i_PKCS12_bio, false, nullptr, ossl::PKCS12*, (ossl::BIO*, ossl::PKCS12**))                       \
    X(PKCS12_parse, false, nullptr, int,                                                                 \
      (ossl::PKCS12*, const char*, ossl::EVP_PKEY**, ossl::X509**, ossl::STACK**))                       \
    X(PKCS12_free, false, nullptr, void, (ossl::PKCS12*))                                                \
    X(EVP_PKEY_CTX_new, false, nullptr, ossl::EVP_PKEY_CTX*, (ossl::EVP_PKEY*, ossl::ENGINE*))           \
    X(EVP_PKEY_CTX_free, false, nullptr, void, (ossl::EVP_PKEY_CTX*))                                    \
    X(EVP_PKEY_free, false, nullptr, void, (ossl::EVP_PKEY*))                                            \
    X(EVP_PKEY_CTX_ctrl, false, nullptr, int, (ossl::EVP_PKEY_CTX*, int, int, int, int, void*))          \
    X(EVP_PKEY_size, false, "EVP_PKEY_get_size", int, (const ossl::EVP_PKEY*))                           \
    X(EVP_PKEY_get1_RSA, false, nullptr, ossl::RSA*, (ossl::EVP_PKEY*))                                  \
    X(EVP_PKEY_get1_EC_KEY, false, nullptr, ossl::EC_KEY*, (ossl::EVP_PKEY*))                            \
    X(EVP_PKEY_encrypt_init, false, nullptr, int, (ossl::EVP_PKEY_CTX*))                                 \
    X(EVP_PKEY_encrypt, false, nullptr, int,                                                             \
      (ossl::EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t))                      \
    X(EVP_PKEY_decrypt_init, false, nullptr, int, (ossl::EVP_PKEY_CTX*))                                 \
    X(EVP_PKEY_decrypt, false, nullptr, int,                                                             \
      (ossl::EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t))                      \
    X(EVP_PKEY_sign_init, false, nullptr, int, (ossl::EVP_PKEY_CTX*))                                    \
    X(EVP_PKEY_sign, false, nullptr, int,                                                                \
      (ossl::EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t))                      \
    X(EVP_PKEY_verify_init, false, nullptr, int, (ossl::EVP_PKEY_CTX*))                                  \
    X(EVP_PKEY_verify, false, nullptr, int,                                                              \
      (ossl::EVP_PKEY_CTX*, const unsigned char*, size_t, const unsigned char*, size_t))                 \
    X(RSA_free, false, nullptr, void, (ossl::RSA*))                                                      \
    X(RSA_size, false, nullptr, int, (const ossl::RSA*))                                                 \
    X(EC_KEY_new_by_curve_name, false, nullptr, ossl::EC_KEY*, (int))                                    \
    X(EC_KEY_free, false, nullptr, void, (ossl::EC_KEY*))                                                \
    X(EC_KEY_get0_group, false, nullptr, const ossl::EC_GROUP*, (const ossl::EC_KEY*))                   \
    X(EC_KEY_get0_public_key, false, nullptr, const ossl::EC_POINT*, (const ossl::EC_KEY*))              \
    X(EC_KEY_generate_key, false, nullptr, int, (ossl::EC_KEY*))                                         \
    X(EC_POINT_new, false, nullptr, ossl::EC_POINT*, (const ossl::EC_GROUP*))                            \
    X(EC_POINT_free, false, nullptr, void, (ossl::EC_POINT*))                                            \
    X(EC_POINT_oct2point, false, nullptr, int,                                                           \
      (const ossl::EC_GROUP*, ossl::EC_POINT*, const unsigned char*, size_t, ossl::BN_CTX*))             \
    X(EC_POINT_point2oct, false, nullptr, size_t,                                                        \
      (const ossl::EC_GROUP*, const ossl::EC_POINT*, int, unsigned char*, size_t, ossl::BN_CTX*))        \
    X(EC_GROUP_get_degree, false, nullptr, int, (const ossl::EC_GROUP*))                                 \
    X(EC_GROUP_get_curve_name, false, nullptr, int, (const ossl::EC_GROUP*))                             \
    X(ECDH_compute_key, false, nullptr, int,                                                             \
      (void*, size_t, const ossl::EC_POINT*, const ossl::EC_KEY*, ossl::EcdhKdf*))                       \
    X(ERR_get_error, false, nullptr, unsigned long, (void))                                              \
    X(ERR_error_string_n, false, nullptr, void, (unsigned long, char*, size_t))                          \
    X(SSL_CTX_new, false, nullptr, ossl::SSL_CTX*, (const ossl::SSL_METHOD*))                            \
    X(SSL_CTX_ctrl, false, nullptr, long, (ossl::SSL_CTX*, int, long, void*))                            \
    X(SSL_CTX_set_cipher_list, false, nullptr, int, (ossl::SSL_CTX*, const char*))                       \
    X(SSL_CTX_set_verify, false, nullptr, void, (ossl::SSL_CTX*, int, ossl::VerifyCallback*))            \
    X(SSL_CTX_set_verify_depth, false, nullptr, void, (ossl::SSL_CTX*, int))                             \
    X(SSL_CTX_free, false, nullptr, void, (ossl::SSL_CTX*))                                              \
    X(SSL_new, false, nullptr, ossl::SSL*, (ossl::SSL_CTX*))                                             \
    X(SSL_get_error, false, nullptr, int, (const ossl::SSL*, int))                                       \
    X(SSL_ctrl, false, nullptr, long, (ossl::SSL*, int, long, void*))                                    \
    X(SSL_use_certificate, false, nullptr, int, (ossl::SSL*, ossl::X509*))                               \
    X(SSL_use_PrivateKey, false, nullptr, int, (ossl::SSL*, ossl::EVP_PKEY*))                            \
    X(SSL_connect, false, nullptr, int, (ossl::SSL*))                                                    \
    X(SSL_get_peer_certificate, false, "SSL_get1_peer_certificate", ossl::X509*, (const ossl::SSL*))     \
    X(SSL_get_verify_result, false, nullptr, long, (const ossl::SSL*))                                   \
    X(SSL_read, false, nullptr, int, (ossl::SSL*, void*, int))                                           \
    X(SSL_write, false, nullptr, int, (ossl::SSL*, const void*, int))                                    \
    X(SSL_shutdown, false, nullptr, int, (ossl::SSL*))                                                   \
    X(SSL_set_connect_state, false, nullptr, void, (ossl::SSL*))                                         \
    X(SSL_free, false, nullptr, void, (ossl::SSL*))                                                      \
    X(EVP_MD_CTX_create, true, nullptr, ossl::EVP_MD_CTX*, (void))                                       \
    X(EVP_MD_CTX_destroy, true, nullptr, void, (ossl::EVP_MD_CTX*))                                      \
    X(EVP_MD_CTX_new, true, nullptr, ossl::EVP_MD_CTX*, (void))                                          \
    X(EVP_MD_CTX_free, true, nullptr, void, (ossl::EVP_MD_CTX*))                                         \
    X(HMAC_CTX_init, true, nullptr, void, (ossl::HMAC_CTX*))                                             \
    X(HMAC_CTX_cleanup, true, nullptr, void, (ossl::HMAC_CTX*))                                          \
    X(HMAC_CTX_new, true, nullptr, ossl::HMAC_CTX*, (void))                                              \
    X(HMAC_CTX_free, true, nullptr, void, (ossl::HMAC_CTX*))                                             \
    X(EVP_CIPHER_CTX_init, true, nullptr, void, (ossl::EVP_CIPHER_CTX*))                                 \
    X(EVP_CIPHER_CTX_cleanup, true, nullptr, int, (ossl::EVP_CIPHER_CTX*))                               \
    X(EVP_CIPHER_CTX_new, true, nullptr, ossl::EVP_CIPHER_CTX*, (void))                                  \
    X(EVP_CIPHER_CTX_free, true, nullptr, void, (ossl::EVP_CIPHER_CTX*))                                 \
    X(EVP_CIPHER_CTX_reset, true, nullptr, int, (ossl::EVP_CIPHER_CTX*))                                 \
    X(X509_get_signature_nid, true, nullptr, int, (const ossl::X509*))                                   \
    X(X509_check_private_key, true, nullptr, int, (const ossl::X509*, const ossl::EVP_PKEY*))            \
    X(X509_get_issuer_name, true, nullptr, ossl::X509_NAME*, (const ossl::X509*))                        \
    X(X509_get_subject_name, true, nullptr, ossl::X509_NAME*, (const ossl::X509*))                       \
    X(X509_NAME_print_ex, true, nullptr, int, (ossl::BIO*, const ossl::X509_NAME*, int, unsigned long))  \
    X(X509_VERIFY_PARAM_new, true, nullptr, ossl::X509_VERIFY_PARAM*, (void))                            \
    X(X509_VERIFY_PARAM_set_flags, true, nullptr, int, (ossl::X509_VERIFY_PARAM*, unsigned long))        \
    X(X509_VERIFY_PARAM_set_purpose, true, nullptr, int, (ossl::X509_VERIFY_PARAM*, int))                \
    X(X509_VERIFY_PARAM_set1_host, true, nullptr, int, (ossl::X509_VERIFY_PARAM*, const char*, size_t))  \
    X(X509_VERIFY_PARAM_free, true, nullptr, void, (ossl::X509_VERIFY_PARAM*))                           \
    X(X509_STORE_new, true, nullptr, ossl::X509_STORE*, (void))                                          \
    X(X509_STORE_load_locations, true, nullptr, int, (ossl::X509_STORE*, const char*, const char*))      \
    X(X509_STORE_set_default_paths, true, nullptr, int, (ossl::X509_STORE*))                             \
    X(X509_STORE_set1_param, true, nullptr, int, (ossl::X509_STORE*, const ossl::X509_VERIFY_PARAM*))    \
    X(X509_STORE_free, true, nullptr, void, (ossl::X509_STORE*))                                         \
    X(X509_STORE_CTX_new, true, nullptr, ossl::X509_STORE_CTX*, (void))                                  \
    X(X509_STORE_CTX_init, true, nullptr, int,                                                           \
      (ossl::X509_STORE_CTX*, ossl::X509_STORE*, ossl::X509*, ossl::STACK*))                             \
    X(X509_STORE_CTX_set0_param, true, nullptr, void, (ossl::X509_STORE_CTX*, ossl::X509_VERIFY_PARAM*)) \
    X(X509_verify_cert, true, nullptr, int, (ossl::X509_STORE_CTX*))                                     \
    X(X509_STORE_CTX_get_error, true, nullptr, int, (const ossl::X509_STORE_CTX*))                       \
    X(X509_STORE_CTX_get_error_depth, true, nullptr, int, (const ossl::X509_STORE_CTX*))                 \
    X(X509_STORE_CTX_free, true, nullptr, void, (ossl::X509_STORE_CTX*))                                 \
    X(X509_verify_cert_error_string, true, nullptr, const char*, (long))                                 \
    X(OPENSSL_add_all_algorithms_conf, true, nullptr, void, (void))                                      \
    X(OPENSSL_add_all_algorithms_noconf, true, nullptr, void, (void))                                    \
    X(EVP_add_cipher, true, nullptr, int, (const ossl::EVP_CIPHER*))                                     \
    X(EVP_add_digest, true, nullptr, int, (const ossl::EVP_MD*))                                         \
    X(SSLeay_version, true, nullptr, const char*, (int))                                                 \
    X(OpenSSL_version, true, nullptr, const char*, (int))                                                \
    X(OPENSSL_init_ssl, true, nullptr, int, (uint64_t, const ossl::OPENSSL_INIT_SETTINGS*))              \
    X(OPENSSL_config, true, nullptr, void, (const char*))                                                \
    X(SSL_library_init, true, nullptr, int, (void))                                                      \
    X(SSL_load_error_strings, true, nullptr, void, (void))                                               \
    X(SSLv23_client_method, true, nullptr, const ossl::SSL_METHOD*, (void))                              \
    X(TLS_client_method, true, nullptr, const ossl::SSL_METHOD*, (void))                                 \
    X(SSL_CTX_set_options, true, nullptr, uint64_t, (ossl::SSL_CTX*, uint64_t))                          \
    X(SSL_CTX_set_cert_store, true, nullptr, void, (ossl::SSL_CTX*, ossl::X509_STORE*))                  \
    X(SSL_set1_host, true, nullptr, int, (ossl::SSL*, const char*))                                      \
    X(BIO_next, true, nullptr, ossl::BIO*, (ossl::BIO*))                                                 \
    X(BIO_test_flags, true, nullptr, int, (const ossl::BIO*, int))

// One slot per function; an empty slot is a function the library lacks. On
// 3.0 the slot SSL_get_peer_certificate holds SSL_get1_peer_certificate: on
// both roads the certificate it gives is a counted reference to free with
// X509_free.
struct OpenSsl {
// Turns a row into a typed pointer: RAND_bytes becomes int(*RAND_bytes)(unsigned char*, int) =
// nullptr. The addresses come from a lookup by name, so neither compiler nor linker compares these
// prototypes with the library; a wrong type here shows up only when the call is made.
#define QVSRV_OPENSSL_SLOT(name, optional, newName, result, arguments) result(*name) arguments = nullptr;
    // Slots of rows marked false can be called without a test after a successful load. Rows marked
    // true can be null, so test them first, except where OpenSslLoad has already established that
    // one of several alternatives is there.
    QVSRV_OPENSSL_FUNCTIONS(QVSRV_OPENSSL_SLOT)
#undef QVSRV_OPENSSL_SLOT
};

// Finds one exported name in the loaded library, or null.
typedef void* (*SymbolLookup)(void* context, const char* name);

// Number of names in the table.
size_t OpenSslFunctionCount();
// Resolves every name into the table, checks what must be there and starts
// the library. 0 when it is usable, -1 when not (the reasons are logged).
int OpenSslLoad(OpenSsl& api, SymbolLookup lookup, void* context);

// The process's table (filled once crypto::Initialize succeeded).
const OpenSsl& Ssl();
// The same object as Ssl() returns, but writable, so that the table can be filled. Ordinary
// callers use the const form, which keeps them from changing a slot by accident.
OpenSsl& ProcessSsl();

// The digest of a digest algorithm identifier (SHA-1/256/384/512, whatever
// its variant byte), or null for another one or before the table is filled.
const ossl::EVP_MD* DigestFor(const OpenSsl& api, uint32_t algorithm);

// Drains OpenSSL's error queue into the debug log under the operation's name.
void LogSslErrors(const char* operation);
// Drains it without logging (for expected failures such as a type probe).
void ClearSslErrors();

// The password callback for key imports: never prompts; gives the text
// handed as user data, or nothing.
int SslPasswordCallback(char* buffer, int size, int writing, void* user);

}  // namespace crypto
}  // namespace qvsrv
