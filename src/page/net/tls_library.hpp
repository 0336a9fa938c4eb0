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

// The loaded entry points, named as the library names them.
struct Library {
  // Every supported library version has these: all are set once loadLibrary has returned.
  unsigned long (*ERR_peek_last_error)();
  char* (*ERR_error_string)(unsigned long code, char* buffer);
  void (*ERR_clear_error)();

  SslContext* (*SSL_CTX_new)(const SslMethod* method);
  int (*SSL_CTX_set_cipher_list)(SslContext* context, const char* list);
  long (*SSL_CTX_ctrl)(SslContext* context, int command, long value, void* argument);
  void (*SSL_CTX_set_verify)(SslContext* context, int mode, void* callback);
  int (*SSL_CTX_use_certificate_chain_file)(SslContext* context, const char* file);
  int (*SSL_CTX_use_PrivateKey_file)(SslContext* context, const char* file, int type);
  int (*SSL_CTX_check_private_key)(const SslContext* context);
  int (*SSL_CTX_load_verify_locations)(SslContext* context, const char* file,
                                       const char* directory);
  int (*SSL_shutdown)(Ssl* ssl);
  int (*SSL_get_error)(const Ssl* ssl, int result);
  void (*SSL_free)(Ssl* ssl);
  Ssl* (*SSL_new)(SslContext* context);
  int (*SSL_set_fd)(Ssl* ssl, int fd);
  long (*SSL_ctrl)(Ssl* ssl, int command, long value, void* argument);
  int (*SSL_connect)(Ssl* ssl);
  int (*X509_check_host)(X509Certificate* certificate, const char* name, std::size_t length,
                         unsigned flags, char** matched);
  void (*X509_free)(X509Certificate* certificate);
  int (*SSL_accept)(Ssl* ssl);
  int (*SSL_write)(Ssl* ssl, const void* bytes, int count);
  int (*SSL_pending)(const Ssl* ssl);
  int (*SSL_read)(Ssl* ssl, void* buffer, int capacity);

  // Some library versions lack these: null when absent. Where one has an older stand-in,
  // the stand-in follows it.
  int (*OPENSSL_init_ssl)(std::uint64_t options, const void* settings);
  int (*SSL_library_init)();
  void (*SSL_load_error_strings)();
  int (*ERR_load_BIO_strings)();
  void (*OPENSSL_add_all_algorithms_conf)();
  const SslMethod* (*TLS_method)();
  const SslMethod* (*SSLv23_method)();
  unsigned long (*OpenSSL_version_num)();
  unsigned long (*SSLeay)();
  int (*SSL_CTX_set_ciphersuites)(SslContext* context, const char* suites);
  void (*SSL_CTX_free)(SslContext* context);
  X509Certificate* (*SSL_get1_peer_certificate)(const Ssl* ssl);
  X509Certificate* (*SSL_get_peer_certificate)(const Ssl* ssl);
  int (*SSL_in_init)(const Ssl* ssl);
  int (*SSL_state)(const Ssl* ssl);
  int (*X509_check_ip_asc)(X509Certificate* certificate, const char* address, unsigned flags);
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

// Text of the start-up stop when no name of `names` loads: "could not load: ", the names
// written as one pattern, LF, a hint line, LF.
std::string loadStopText(std::span<const std::string_view> names);

}  // namespace page::tls
