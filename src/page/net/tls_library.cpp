#include "page/net/tls_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>

#include "page/net/tls.hpp"
#include "support/failure.hpp"

namespace page::tls {

namespace {

constexpr std::string_view kCryptoNameList[] = {
    "libcrypto.so.3",     "libcrypto.so.1.1",   "libcrypto.so.1.0.2", "libcrypto.so.1.0.1",
    "libcrypto.so.1.0.0", "libcrypto.so.0.9.9", "libcrypto.so.0.9.8", "libcrypto.so.48",
    "libcrypto.so.47",    "libcrypto.so.46",    "libcrypto.so.45",    "libcrypto.so.44",
    "libcrypto.so.43",    "libcrypto.so.41",    "libcrypto.so.39",    "libcrypto.so.38",
    "libcrypto.so.10",    "libcrypto.so",
};

constexpr std::string_view kSslNameList[] = {
    "libssl.so.3",     "libssl.so.1.1",   "libssl.so.1.0.2", "libssl.so.1.0.1", "libssl.so.1.0.0",
    "libssl.so.0.9.9", "libssl.so.0.9.8", "libssl.so.48",    "libssl.so.47",    "libssl.so.46",
    "libssl.so.45",    "libssl.so.44",    "libssl.so.43",    "libssl.so.41",    "libssl.so.39",
    "libssl.so.38",    "libssl.so.10",    "libssl.so",
};

struct State {
  void* crypto = nullptr;
  void* ssl = nullptr;
  Library table{};
  std::map<std::string, void*, std::less<>> looked_up;
  // Initialisation runs before the driver can report anything, so a failure of it is kept
  // here and raised when the default context is made, inside the reported run.
  std::optional<std::pair<support::FailureKind, std::string>> init_failure;
};

State& state() {
  static State instance;
  return instance;
}

[[noreturn]] void stop(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
  _exit(1);
}

void* openFirst(std::span<const std::string_view> names) {
  for (std::string_view name : names) {
    const std::string path(name);
    // RTLD_NOW: a name whose symbols cannot all be bound now does not count as loaded.
    if (void* handle = ::dlopen(path.c_str(), RTLD_NOW)) {
      return handle;
    }
#ifdef SCRAP_TRACE_TLS_LOADING
    std::fprintf(stderr, "dlopen %s: %s\n", path.c_str(), ::dlerror());
#endif
  }
  return nullptr;
}

template <typename Function>
void bind(void* handle, Function*& slot, const char* name) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr) {
    stop(std::string("could not import: ") + name + "\n");
  }
  slot = reinterpret_cast<Function*>(address);
}

template <typename Function>
Function* lookUp(std::string_view name) {
  return reinterpret_cast<Function*>(optionalSymbol(name));
}

void initialise() {
  State& s = state();
  s.init_failure.reset();
  bool initialised = false;
  if (auto* init = lookUp<int(std::uint64_t, const void*)>("OPENSSL_init_ssl")) {
    initialised = init(0, nullptr) == 1;
  } else if (auto* old_init = lookUp<int()>("SSL_library_init")) {
    initialised = old_init() == 1;
  } else {
    s.init_failure.emplace(support::FailureKind::Library,
                           "could not find symbol: SSL_library_init");
    return;
  }
  if (!initialised) {
    s.init_failure.emplace(support::FailureKind::Assertion,
                           "TLS library initialisation did not report success");
    return;
  }
  if (auto* error_strings = lookUp<void()>("SSL_load_error_strings")) {
    error_strings();
  }
  if (auto* bio_strings = lookUp<int()>("ERR_load_BIO_strings")) {
    bio_strings();
  }
  if (auto* algorithms = lookUp<void()>("OPENSSL_add_all_algorithms_conf")) {
    algorithms();
  }
}

}  // namespace

const std::span<const std::string_view> kCryptoNames{kCryptoNameList};
const std::span<const std::string_view> kSslNames{kSslNameList};

std::string loadStopText(std::span<const std::string_view> names) {
  // The names share a stem ("libssl.so"); the pattern lists what follows it, in order.
  std::string_view stem = names.empty() ? std::string_view{} : names.front();
  for (std::string_view name : names) {
    std::size_t common = 0;
    while (common < stem.size() && common < name.size() && stem[common] == name[common]) {
      ++common;
    }
    stem = stem.substr(0, common);
  }
  std::string text = "could not load: ";
  text += stem;
  text += '(';
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) {
      text += '|';
    }
    text += names[i].substr(stem.size());
  }
  text +=
      ")\nhint: rebuild with -DSCRAP_TRACE_TLS_LOADING in CMAKE_CXX_FLAGS to see why each name "
      "failed to load\n";
  return text;
}

void loadLibrary(std::span<const std::string_view> crypto_names,
                 std::span<const std::string_view> ssl_names) {
  State& s = state();
  void* crypto = openFirst(crypto_names);
  if (crypto == nullptr) {
    stop(loadStopText(crypto_names));
  }
  void* ssl = openFirst(ssl_names);
  if (ssl == nullptr) {
    stop(loadStopText(ssl_names));
  }
  Library& t = s.table;
  bind(crypto, t.ERR_peek_last_error, "ERR_peek_last_error");
  bind(crypto, t.ERR_error_string, "ERR_error_string");
  bind(crypto, t.ERR_clear_error, "ERR_clear_error");
  bind(ssl, t.SSL_CTX_new, "SSL_CTX_new");
  bind(ssl, t.SSL_CTX_set_cipher_list, "SSL_CTX_set_cipher_list");
  bind(ssl, t.SSL_CTX_ctrl, "SSL_CTX_ctrl");
  bind(ssl, t.SSL_CTX_set_verify, "SSL_CTX_set_verify");
  bind(ssl, t.SSL_CTX_use_certificate_chain_file, "SSL_CTX_use_certificate_chain_file");
  bind(ssl, t.SSL_CTX_use_PrivateKey_file, "SSL_CTX_use_PrivateKey_file");
  bind(ssl, t.SSL_CTX_check_private_key, "SSL_CTX_check_private_key");
  bind(ssl, t.SSL_CTX_load_verify_locations, "SSL_CTX_load_verify_locations");
  bind(ssl, t.SSL_shutdown, "SSL_shutdown");
  bind(ssl, t.SSL_get_error, "SSL_get_error");
  bind(ssl, t.SSL_free, "SSL_free");
  bind(ssl, t.SSL_new, "SSL_new");
  bind(ssl, t.SSL_set_fd, "SSL_set_fd");
  bind(ssl, t.SSL_ctrl, "SSL_ctrl");
  bind(ssl, t.SSL_connect, "SSL_connect");
  bind(ssl, t.X509_check_host, "X509_check_host");
  bind(ssl, t.X509_free, "X509_free");
  bind(ssl, t.SSL_accept, "SSL_accept");
  bind(ssl, t.SSL_write, "SSL_write");
  bind(ssl, t.SSL_pending, "SSL_pending");
  bind(ssl, t.SSL_read, "SSL_read");
  s.crypto = crypto;
  s.ssl = ssl;
  s.looked_up.clear();
  initialise();
}

void loadLibrary() {
  loadLibrary(kCryptoNames, kSslNames);
}

const Library& library() {
  return state().table;
}

void raiseInitFailure() {
  const State& s = state();
  if (s.ssl == nullptr) {
    throw support::Failure(support::FailureKind::Assertion, "TLS library is not loaded");
  }
  if (s.init_failure) {
    throw support::Failure(s.init_failure->first, s.init_failure->second);
  }
}

void* optionalSymbol(std::string_view name) {
  State& s = state();
  if (auto found = s.looked_up.find(name); found != s.looked_up.end()) {
    return found->second;
  }
  const std::string text(name);
  // The TLS library's handle also reaches the crypto library it depends on.
  void* address = s.ssl != nullptr ? ::dlsym(s.ssl, text.c_str()) : nullptr;
  if (address == nullptr && s.crypto != nullptr) {
    address = ::dlsym(s.crypto, text.c_str());
  }
  s.looked_up.emplace(text, address);
  return address;
}

void* requiredSymbol(std::string_view name) {
  void* address = optionalSymbol(name);
  if (address == nullptr) {
    throw support::Failure(support::FailureKind::Library,
                           "could not find symbol: " + std::string(name));
  }
  return address;
}

unsigned long versionNumber() {
  if (auto* version = lookUp<unsigned long()>("OpenSSL_version_num")) {
    return version();
  }
  if (auto* version = lookUp<unsigned long()>("SSLeay")) {
    return version();
  }
  return 0;
}

std::string errorText() {
  const unsigned long code = library().ERR_peek_last_error();
  if (code == 0) {
    return "No error reported.";
  }
  // The library writes at most 256 bytes, terminator included.
  std::array<char, 256> buffer{};
  std::string text;
  if (code == 0x14077410UL || code == 0x1407742eUL) {
    text =
        "Please upgrade your OpenSSL library, it does not support the necessary protocols. "
        "OpenSSL error is: ";
  }
  text += library().ERR_error_string(code, buffer.data());
  return text;
}

}  // namespace page::tls
