#pragma once
// The TLS library as this program sees it: a table of entry points found with dlsym after
// the crypto and TLS libraries were opened at run time. The build never includes the
// library's headers, so the few opaque types, signatures and constants are declared here.
// Every entry point is looked up once, at load, so callers hold no cast and no symbol name.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace page::tls {

// Opaque library objects; only pointers to them are ever held.
struct SslMethod;
struct SslContext;
struct Ssl;
struct X509Certificate;

// Result codes of SSL_get_error.
inline constexpr int kErrorSsl = 1;
inline constexpr int kErrorWantRead = 2;
inline constexpr int kErrorWantWrite = 3;
inline constexpr int kErrorWantX509Lookup = 4;
inline constexpr int kErrorSyscall = 5;
inline constexpr int kErrorZeroReturn = 6;
inline constexpr int kErrorWantConnect = 7;
inline constexpr int kErrorWantAccept = 8;

inline constexpr int kVerifyPeer = 1;
inline constexpr int kCtrlMode = 33;
inline constexpr long kModeAutoRetry = 0x4;
inline constexpr int kCtrlSetServerName = 55;
inline constexpr long kNameTypeHostName = 0;
inline constexpr int kCtrlSetEcdhAuto = 94;
inline constexpr int kFileTypePem = 1;
// X509_check_host flag: a wildcard matches only as the whole leftmost label ("*.x.test", not
// "a*.x.test" or "*a.x.test").
inline constexpr unsigned kCheckNoPartialWildcards = 0x4;

// Every entry point, written once: X(library asked, name, function type) for the required
// ones, which every supported library version has; X(name, function type) for the ones some
// versions lack, where an older stand-in follows the entry it stands in for. The server side
// (certificate and key files, SSL_accept, the server name received) is called by the test
// server alone.
// clang-format off
#define SCRAP_TLS_REQUIRED(X)                                                                     \
  X(crypto, ERR_peek_last_error, unsigned long())                                                 \
  X(crypto, ERR_error_string, char*(unsigned long code, char* buffer))                            \
  X(crypto, ERR_clear_error, void())                                                              \
  X(ssl, SSL_CTX_new, SslContext*(const SslMethod* method))                                       \
  X(ssl, SSL_CTX_set_cipher_list, int(SslContext* context, const char* list))                     \
  X(ssl, SSL_CTX_ctrl, long(SslContext* context, int command, long value, void* argument))        \
  X(ssl, SSL_CTX_set_verify, void(SslContext* context, int mode, void* callback))                 \
  X(ssl, SSL_CTX_use_certificate_chain_file, int(SslContext* context, const char* file))          \
  X(ssl, SSL_CTX_use_PrivateKey_file, int(SslContext* context, const char* file, int type))       \
  X(ssl, SSL_CTX_check_private_key, int(const SslContext* context))                               \
  X(ssl, SSL_CTX_load_verify_locations,                                                           \
    int(SslContext* context, const char* file, const char* directory))                            \
  X(ssl, SSL_shutdown, int(Ssl* ssl))                                                             \
  X(ssl, SSL_get_error, int(const Ssl* ssl, int result))                                          \
  X(ssl, SSL_free, void(Ssl* ssl))                                                                \
  X(ssl, SSL_new, Ssl*(SslContext* context))                                                      \
  X(ssl, SSL_set_fd, int(Ssl* ssl, int fd))                                                       \
  X(ssl, SSL_ctrl, long(Ssl* ssl, int command, long value, void* argument))                       \
  X(ssl, SSL_connect, int(Ssl* ssl))                                                              \
  X(ssl, X509_check_host,                                                                         \
    int(X509Certificate* certificate, const char* name, std::size_t length, unsigned flags,       \
        char** matched))                                                                          \
  X(ssl, X509_free, void(X509Certificate* certificate))                                           \
  X(ssl, SSL_accept, int(Ssl* ssl))                                                               \
  X(ssl, SSL_write, int(Ssl* ssl, const void* bytes, int count))                                  \
  X(ssl, SSL_pending, int(const Ssl* ssl))                                                        \
  X(ssl, SSL_read, int(Ssl* ssl, void* buffer, int capacity))

#define SCRAP_TLS_OPTIONAL(X)                                                                     \
  X(OPENSSL_init_ssl, int(std::uint64_t options, const void* settings))                           \
  X(SSL_library_init, int())                                                                      \
  X(SSL_load_error_strings, void())                                                               \
  X(ERR_load_BIO_strings, int())                                                                  \
  X(OPENSSL_add_all_algorithms_conf, void())                                                      \
  X(TLS_method, const SslMethod*())                                                               \
  X(SSLv23_method, const SslMethod*())                                                            \
  X(OpenSSL_version_num, unsigned long())                                                         \
  X(SSLeay, unsigned long())                                                                      \
  X(SSL_CTX_set_ciphersuites, int(SslContext* context, const char* suites))                       \
  X(SSL_CTX_free, void(SslContext* context))                                                      \
  X(SSL_get1_peer_certificate, X509Certificate*(const Ssl* ssl))                                  \
  X(SSL_get_peer_certificate, X509Certificate*(const Ssl* ssl))                                   \
  X(SSL_in_init, int(const Ssl* ssl))                                                             \
  X(SSL_state, int(const Ssl* ssl))                                                               \
  X(X509_check_ip_asc, int(X509Certificate* certificate, const char* address, unsigned flags))    \
  X(X509_cmp, int(const X509Certificate* a, const X509Certificate* b))                            \
  X(SSL_get_servername, const char*(const Ssl* ssl, int type))
// clang-format on

// The loaded entry points, named as the library names them. The required ones are all set
// once loadLibrary has returned; an optional one is null when absent.
struct Library {
#define SCRAP_TLS_MEMBER(from, name, type) std::add_pointer_t<type> name = nullptr;
#define SCRAP_TLS_OPTIONAL_MEMBER(name, type) std::add_pointer_t<type> name = nullptr;
  SCRAP_TLS_REQUIRED(SCRAP_TLS_MEMBER)
  SCRAP_TLS_OPTIONAL(SCRAP_TLS_OPTIONAL_MEMBER)
#undef SCRAP_TLS_MEMBER
#undef SCRAP_TLS_OPTIONAL_MEMBER
};

// The name lists tried in order; the program always passes these.
extern const std::span<const std::string_view> kCryptoNames;
extern const std::span<const std::string_view> kSslNames;

// The loaded table. Only valid after loadLibrary.
const Library& library();

// Raises the failure met while initialising the library at start-up (or the Assertion
// failure of a library never loaded); does nothing otherwise.
void raiseInitFailure();

// The version number the library reports, 0 when it has no version function.
unsigned long versionNumber();

// ERR_error_string of the last queued error, "No error reported." when none is queued.
std::string errorText();

// Whether the queued error `code` is the TLS library's report of a stream that ended
// without the close notification (the "unexpected eof while reading" of 1.1.1e and 3.x).
bool isUnexpectedEof(unsigned long code);

// Text of the start-up stop when no name of `names` loads: "could not load: ", the names
// written as one pattern, LF, a hint line, LF.
std::string loadStopText(std::span<const std::string_view> names);

}  // namespace page::tls
