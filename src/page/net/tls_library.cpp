#include "page/net/tls_library.hpp"

#include <dlfcn.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <optional>
#include <utility>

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

// Errors of 1.0.x-era libraries meaning the server refused every protocol they offer: a
// handshake failure alert and a protocol version alert answering their hello.
constexpr unsigned long kOldHelloHandshakeFailure = 0x14077410UL;
constexpr unsigned long kOldHelloProtocolVersion = 0x1407742eUL;

struct State {
  void* ssl = nullptr;
  Library table{};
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

// An entry point some versions lack, left null when absent. The TLS library's handle also
// reaches the crypto library it depends on; the crypto handle is asked second.
template <typename Function>
void bindOptional(void* ssl, void* crypto, Function*& slot, const char* name) {
  void* address = ::dlsym(ssl, name);
  if (address == nullptr) {
    address = ::dlsym(crypto, name);
  }
  slot = reinterpret_cast<Function*>(address);
}

void initialise() {
  State& s = state();
  const Library& lib = s.table;
  s.init_failure.reset();
  bool initialised = false;
  if (lib.OPENSSL_init_ssl != nullptr) {
    initialised = lib.OPENSSL_init_ssl(0, nullptr) == 1;
  } else if (lib.SSL_library_init != nullptr) {
    initialised = lib.SSL_library_init() == 1;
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
  if (lib.SSL_load_error_strings != nullptr) {
    lib.SSL_load_error_strings();
  }
  if (lib.ERR_load_BIO_strings != nullptr) {
    lib.ERR_load_BIO_strings();
  }
  if (lib.OPENSSL_add_all_algorithms_conf != nullptr) {
    lib.OPENSSL_add_all_algorithms_conf();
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
#define SCRAP_TLS_BIND(from, name, type) bind(from, t.name, #name);
#define SCRAP_TLS_BIND_OPTIONAL(name, type) bindOptional(ssl, crypto, t.name, #name);
  // The test server's functions are bound too: the run starts only with every required one.
  SCRAP_TLS_REQUIRED(SCRAP_TLS_BIND)
  SCRAP_TLS_OPTIONAL(SCRAP_TLS_BIND_OPTIONAL)
#undef SCRAP_TLS_BIND
#undef SCRAP_TLS_BIND_OPTIONAL
  s.ssl = ssl;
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

unsigned long versionNumber() {
  const Library& lib = library();
  if (lib.OpenSSL_version_num != nullptr) {
    return lib.OpenSSL_version_num();
  }
  if (lib.SSLeay != nullptr) {
    return lib.SSLeay();
  }
  return 0;
}

bool isUnexpectedEof(unsigned long code) {
  // Library 20 (the TLS library itself), reason 294. From 3.0 on an error packs the library
  // above bit 23 and the reason below it, and bit 31 marks a system error number instead;
  // before, the library sits above bit 24 and the reason in the low 12 bits.
  constexpr unsigned long kLibrarySsl = 20;
  constexpr unsigned long kReasonUnexpectedEof = 294;
  constexpr unsigned long kFirstOfThree = 0x30000000UL;
  if (versionNumber() >= kFirstOfThree) {
    constexpr unsigned long kSystemFlag = 0x80000000UL;
    return (code & kSystemFlag) == 0 && ((code >> 23) & 0xFFUL) == kLibrarySsl &&
           (code & 0x7FFFFFUL) == kReasonUnexpectedEof;
  }
  return ((code >> 24) & 0xFFUL) == kLibrarySsl && (code & 0xFFFUL) == kReasonUnexpectedEof;
}

std::string errorText() {
  const unsigned long code = library().ERR_peek_last_error();
  if (code == 0) {
    return "No error reported.";
  }
  // The library writes at most 256 bytes, terminator included.
  std::array<char, 256> buffer{};
  std::string text;
  if (code == kOldHelloHandshakeFailure || code == kOldHelloProtocolVersion) {
    text =
        "Please upgrade your OpenSSL library, it does not support the necessary protocols. "
        "OpenSSL error is: ";
  }
  text += library().ERR_error_string(code, buffer.data());
  return text;
}

}  // namespace page::tls
