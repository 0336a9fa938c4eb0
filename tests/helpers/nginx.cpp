#include "helpers/nginx.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace testing_support {

namespace {

constexpr const char* kProgram = "/usr/sbin/nginx";

// A port the kernel just handed out; nginx binds it right after.
int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "scrap-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

void TempDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(path_ + "/" + name, std::ios::binary);
  out << content;
}

bool Nginx::available() {
  return ::access(kProgram, X_OK) == 0;
}

std::unique_ptr<Nginx> Nginx::start(const std::string& root, const std::string& locations) {
  std::unique_ptr<Nginx> server(new Nginx);
  std::string pattern = (std::filesystem::temp_directory_path() / "scrap-nginx-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  server->prefix_ = pattern;
  const std::string& prefix = server->prefix_;
  // A port taken by someone else in between makes nginx exit; a few tries cover that.
  for (int attempt = 0; attempt < 5; ++attempt) {
    server->port_ = freePort();
    std::ofstream conf(prefix + "/nginx.conf");
    conf << "daemon off;\nmaster_process off;\nuser root;\nworker_processes 1;\n"
         << "pid " << prefix << "/nginx.pid;\nerror_log " << prefix << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  access_log off;\n  default_type application/octet-stream;\n"
         << "  client_body_temp_path " << prefix << "/body;\n"
         << "  proxy_temp_path " << prefix << "/proxy;\n"
         << "  fastcgi_temp_path " << prefix << "/fastcgi;\n"
         << "  uwsgi_temp_path " << prefix << "/uwsgi;\n"
         << "  scgi_temp_path " << prefix << "/scgi;\n"
         << "  server {\n    listen 127.0.0.1:" << server->port_ << ";\n"
         << "    root " << root << ";\n"
         << locations << "\n  }\n}\n";
    conf.close();
    const std::string conf_path = prefix + "/nginx.conf";
    const std::string log_path = prefix + "/error.log";
    const pid_t child = ::fork();
    if (child == 0) {
      ::execl(kProgram, kProgram, "-p", prefix.c_str(), "-c", conf_path.c_str(), "-e",
              log_path.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // Ready once the port accepts; an early exit means the port was taken.
    for (int poll = 0; poll < 5000; ++poll) {
      int status = 0;
      if (::waitpid(child, &status, WNOHANG) == child) {
        break;
      }
      if (accepts(server->port_)) {
        server->pid_ = child;
        return server;
      }
      ::usleep(1000);
    }
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
  }
  const std::string log = readFile(prefix + "/error.log");
  std::error_code ignored;
  std::filesystem::remove_all(prefix, ignored);
  server->prefix_.clear();
  throw std::runtime_error("nginx did not start: " + log);
}

Nginx::~Nginx() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (!prefix_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(prefix_, ignored);
  }
}

std::string Nginx::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

}  // namespace testing_support
