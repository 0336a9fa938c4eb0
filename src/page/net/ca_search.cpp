#include "page/net/ca_search.hpp"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "support/failure.hpp"

namespace page::tls {

namespace {

constexpr std::string_view kCaPlaceList[] = {
    "/etc/ssl/certs/ca-certificates.crt",
    "/etc/ssl/ca-bundle.pem",
    "/etc/pki/tls/certs/ca-bundle.crt",
    "/usr/share/ssl/certs/ca-bundle.crt",
    "/etc/pki/tls/certs",
    "/data/data/com.termux/files/usr/etc/tls/cert.pem",
    "/system/etc/security/cacerts",
};

bool isRegularFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The paths of the regular files in `directory` whose names match "*" as the system's
// file-name pattern matching takes it (a leading "." is never matched), sorted by the
// collation of the current locale, as pattern expansion sorts them.
std::vector<std::string> regularFiles(const std::string& directory) {
  std::vector<std::string> files;
  DIR* listing = ::opendir(directory.c_str());
  if (listing == nullptr) {
    if (errno == ENOMEM) {
      support::outOfMemory();
    }
    // An unreadable directory yields nothing, like a pattern that matches nothing.
    return files;
  }
  struct Closer {
    DIR* listing;
    ~Closer() { ::closedir(listing); }
  } closer{listing};
  while (const dirent* entry = ::readdir(listing)) {
    if (::fnmatch("*", entry->d_name, FNM_PERIOD) != 0) {
      continue;
    }
    std::string path = directory + "/" + entry->d_name;
    if (isRegularFile(path)) {
      files.push_back(std::move(path));
    }
  }
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::strcoll(a.c_str(), b.c_str()) < 0;
  });
  return files;
}

// Whether `path`'s file name marks a hashed certificate directory ("*.0").
bool isHashName(const std::string& path) {
  return ::fnmatch("*.0", path.c_str() + path.rfind('/') + 1, FNM_PERIOD) == 0;
}

}  // namespace

const std::span<const std::string_view> kCaPlaces{kCaPlaceList};

std::vector<CaCandidate> caCandidates(std::span<const std::string_view> ca_places) {
  std::vector<CaCandidate> candidates;
  for (std::string_view place : ca_places) {
    std::string path(place);
    if (isBundlePlace(place)) {
      if (isRegularFile(path)) {
        candidates.push_back({std::move(path), false});
      }
      continue;
    }
    if (!isDirectory(path)) {
      continue;
    }
    std::vector<std::string> files = regularFiles(path);
    if (std::any_of(files.begin(), files.end(), isHashName)) {
      candidates.push_back({path, true});
    }
    for (std::string& file : files) {
      candidates.push_back({std::move(file), false});
    }
  }
  return candidates;
}

}  // namespace page::tls
