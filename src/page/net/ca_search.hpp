#pragma once
// The search for trusted CA certificates: the fixed places, and the bundle files and hashed
// certificate directories they yield, in the order they are offered to the TLS library.

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace page::tls {

// The places searched for trusted CA certificates, in order; the program always uses these.
extern const std::span<const std::string_view> kCaPlaces;

// Whether a place names a bundle file (it ends in ".pem" or ".crt"); every other place is a
// folder searched for certificates.
constexpr bool isBundlePlace(std::string_view place) noexcept {
  return place.ends_with(".pem") || place.ends_with(".crt");
}

// A candidate of the CA search: a bundle file, or a hashed certificate directory.
struct CaCandidate {
  std::string path;
  bool directory;
  bool operator==(const CaCandidate&) const = default;
};

// Every candidate `ca_places` yields, in the order they are offered to the library: a place
// ending in ".pem" or ".crt" when it is a regular file; for a directory, the directory itself
// when a file in it is named "*.0", then each of its regular files in collation order.
// Absent and unreadable places yield nothing.
std::vector<CaCandidate> caCandidates(std::span<const std::string_view> ca_places);

}  // namespace page::tls
