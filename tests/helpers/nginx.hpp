#pragma once
// A real nginx for tests: its own temporary prefix and config, one loopback port, serving a
// directory the test fills. Stopped and its files removed by the destructor.

#include <memory>
#include <string>

namespace testing_support {

class Nginx {
 public:
  // True when the nginx program is installed.
  static bool available();
  // Starts nginx serving `root` on 127.0.0.1; `locations` is extra text for the server block
  // (redirects and the like). Throws std::runtime_error when it does not come up.
  static std::unique_ptr<Nginx> start(const std::string& root, const std::string& locations);
  ~Nginx();
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  int port() const { return port_; }
  std::string url(const std::string& path) const;

 private:
  Nginx() = default;

  std::string prefix_;
  int port_ = 0;
  int pid_ = -1;
};

// A fresh directory under the system's temporary folder, removed with its content by the
// destructor.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // Writes `content` to `name` inside the directory.
  void write(const std::string& name, const std::string& content) const;

 private:
  std::string path_;
};

}  // namespace testing_support

// Skips the current test when nginx is not installed.
#define SKIP_WITHOUT_NGINX()                                                     \
  do {                                                                           \
    if (!testing_support::Nginx::available()) {                                  \
      GTEST_SKIP() << "nginx is not installed (Debian package nginx); skipping"; \
    }                                                                            \
  } while (false)
