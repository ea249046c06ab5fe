// The OpenSSL functions orvcli calls, loaded from the system's shared
// libssl and libcrypto at their first call.
//
// Most runs make no TLS connection and compute no digest; linking OpenSSL,
// statically or as a shared library, made every start relocate its tables
// (nine tenths of the program's relocations). Each definition here has the
// signature the OpenSSL headers declare (the compiler checks it), resolves
// the real function once and forwards to it, so the callers are unchanged
// and security updates of Debian's OpenSSL reach the program.
//
// Only the program links this file; the tests and other programs link
// OpenSSL itself. A new OpenSSL call in the library needs a row here, or the
// program fails to link.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/opensslv.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "core/lazy_library.h"

namespace {

#define ORV_STR2(x) #x
#define ORV_STR(x) ORV_STR2(x)
// libssl needs libcrypto and loads it; each is opened by its own name so a
// function is looked up in the library that defines it.
constinit orv::lazy::Library kCrypto("libcrypto.so." ORV_STR(OPENSSL_VERSION_MAJOR), "OpenSSL");
constinit orv::lazy::Library kSsl("libssl.so." ORV_STR(OPENSSL_VERSION_MAJOR), "OpenSSL");

}  // namespace

// libcrypto
ORV_FORWARD(kCrypto, const char*, OpenSSL_version, (int type), (type))
ORV_FORWARD(kCrypto, unsigned long, ERR_get_error, (void), ())
ORV_FORWARD(kCrypto, unsigned long, ERR_peek_error, (void), ())
ORV_FORWARD_VOID(kCrypto, ERR_clear_error, (void), ())
ORV_FORWARD_VOID(kCrypto, ERR_error_string_n, (unsigned long e, char* buf, size_t len),
                 (e, buf, len))
ORV_FORWARD(kCrypto, int, RAND_bytes, (unsigned char* buf, int num), (buf, num))
ORV_FORWARD(kCrypto, unsigned char*, SHA256, (const unsigned char* d, size_t n, unsigned char* md),
            (d, n, md))
ORV_FORWARD(kCrypto, int, CRYPTO_memcmp, (const void* a, const void* b, size_t len), (a, b, len))
ORV_FORWARD_VOID(kCrypto, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
ORV_FORWARD(kCrypto, const EVP_MD*, EVP_sha256, (void), ())
ORV_FORWARD(kCrypto, int, EVP_Digest,
            (const void* data, size_t count, unsigned char* md, unsigned int* size,
             const EVP_MD* type, ENGINE* impl),
            (data, count, md, size, type, impl))
ORV_FORWARD(kCrypto, unsigned char*, HMAC,
            (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data,
             size_t data_len, unsigned char* md, unsigned int* md_len),
            (evp_md, key, key_len, data, data_len, md, md_len))
ORV_FORWARD(kCrypto, int, X509_VERIFY_PARAM_set1_host,
            (X509_VERIFY_PARAM * param, const char* name, size_t namelen), (param, name, namelen))
ORV_FORWARD(kCrypto, int, X509_VERIFY_PARAM_set1_ip_asc,
            (X509_VERIFY_PARAM * param, const char* ipasc), (param, ipasc))
ORV_FORWARD(kCrypto, const char*, X509_verify_cert_error_string, (long n), (n))

// libssl
ORV_FORWARD(kSsl, const SSL_METHOD*, TLS_client_method, (void), ())
ORV_FORWARD(kSsl, SSL_CTX*, SSL_CTX_new, (const SSL_METHOD* meth), (meth))
ORV_FORWARD(kSsl, long, SSL_CTX_ctrl, (SSL_CTX * ctx, int cmd, long larg, void* parg),
            (ctx, cmd, larg, parg))
ORV_FORWARD_VOID(kSsl, SSL_CTX_set_verify, (SSL_CTX * ctx, int mode, SSL_verify_cb cb),
                 (ctx, mode, cb))
ORV_FORWARD(kSsl, int, SSL_CTX_set_default_verify_paths, (SSL_CTX * ctx), (ctx))
ORV_FORWARD(kSsl, SSL*, SSL_new, (SSL_CTX * ctx), (ctx))
ORV_FORWARD_VOID(kSsl, SSL_free, (SSL * ssl), (ssl))
ORV_FORWARD(kSsl, int, SSL_set_fd, (SSL * s, int fd), (s, fd))
ORV_FORWARD(kSsl, long, SSL_ctrl, (SSL * s, int cmd, long larg, void* parg), (s, cmd, larg, parg))
ORV_FORWARD(kSsl, X509_VERIFY_PARAM*, SSL_get0_param, (SSL * ssl), (ssl))
ORV_FORWARD(kSsl, int, SSL_connect, (SSL * ssl), (ssl))
ORV_FORWARD(kSsl, int, SSL_get_error, (const SSL* s, int ret_code), (s, ret_code))
ORV_FORWARD(kSsl, long, SSL_get_verify_result, (const SSL* ssl), (ssl))
ORV_FORWARD(kSsl, int, SSL_pending, (const SSL* s), (s))
ORV_FORWARD(kSsl, int, SSL_read, (SSL * ssl, void* buf, int num), (ssl, buf, num))
ORV_FORWARD(kSsl, int, SSL_write, (SSL * ssl, const void* buf, int num), (ssl, buf, num))
