// The start-up floor: the library calls the tool makes before its prompt, and nothing else.
// It loads the TLS library as the tool does (the crypto library first, symbols bound now),
// initialises it, makes a client context and loads the same CA bundle into it, then exits.
// Timed beside the tool with empty input, it shows what start-up costs the library itself.
//
//   startup_floor [CA_BUNDLE]      (default: /etc/ssl/certs/ca-certificates.crt)

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>

namespace {

template <typename Function>
Function* symbol(void* handle, const char* name) {
  void* address = ::dlsym(handle, name);
  if (address == nullptr) {
    std::fprintf(stderr, "startup_floor: no %s in the TLS library\n", name);
  }
  return reinterpret_cast<Function*>(address);
}

}  // namespace

int main(int argc, char** argv) {
  const char* bundle = argc > 1 ? argv[1] : "/etc/ssl/certs/ca-certificates.crt";
  void* crypto = ::dlopen("libcrypto.so.3", RTLD_NOW);
  void* ssl = ::dlopen("libssl.so.3", RTLD_NOW);
  if (crypto == nullptr || ssl == nullptr) {
    std::fprintf(stderr, "startup_floor: could not load libssl.so.3 and libcrypto.so.3\n");
    return 1;
  }
  auto* init = symbol<int(std::uint64_t, const void*)>(ssl, "OPENSSL_init_ssl");
  auto* method = symbol<const void*()>(ssl, "TLS_method");
  auto* context_new = symbol<void*(const void*)>(ssl, "SSL_CTX_new");
  auto* load = symbol<int(void*, const char*, const char*)>(ssl, "SSL_CTX_load_verify_locations");
  auto* context_free = symbol<void(void*)>(ssl, "SSL_CTX_free");
  if (init == nullptr || method == nullptr || context_new == nullptr || load == nullptr ||
      context_free == nullptr) {
    return 1;
  }
  if (init(0, nullptr) != 1) {
    std::fprintf(stderr, "startup_floor: initialisation failed\n");
    return 1;
  }
  void* context = context_new(method());
  if (context == nullptr || load(context, bundle, nullptr) != 1) {
    std::fprintf(stderr, "startup_floor: could not load %s\n", bundle);
    return 1;
  }
  context_free(context);
  return 0;
}
