#include "helpers/tls_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "helpers/process.hpp"
#include "page/net/tls_library.hpp"

namespace testing_support {

namespace {

// A stalled peer fails the test after this long instead of hanging it.
constexpr int kPatienceMs = 10000;

[[noreturn]] void fail(const std::string& what) {
  throw std::runtime_error(what + ": " + std::strerror(errno));
}

sockaddr_storage loopback(int family, int port, socklen_t& length) {
  sockaddr_storage address{};
  if (family == AF_INET6) {
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    v6->sin6_addr = in6addr_loopback;
    length = sizeof(sockaddr_in6);
  } else {
    auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof(sockaddr_in);
  }
  return address;
}

// A listening socket on an ephemeral loopback port.
int listenLoopback(int family, int& port) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  socklen_t length = 0;
  sockaddr_storage address = loopback(family, 0, length);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    fail("bind");
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  port = family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
  return fd;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> list;
  for (std::string& text : texts) {
    list.push_back(text.data());
  }
  list.push_back(nullptr);
  return list;
}

// Starts `argv` with standard output and standard error on one pipe (returned through
// `output`, -1 for /dev/null) and `inherited` descriptors kept open across exec.
pid_t spawn(std::vector<std::string> argv, std::vector<std::string> env, int* output,
            const std::vector<int>& inherited = {}) {
  int pipe_fds[2] = {-1, -1};
  if (output != nullptr && ::pipe2(pipe_fds, O_CLOEXEC) != 0) {
    fail("pipe");
  }
  std::vector<char*> args = pointers(argv);
  std::vector<char*> envp = pointers(env);
  const pid_t pid = ::fork();
  if (pid < 0) {
    fail("fork");
  }
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    const int out = output != nullptr ? pipe_fds[1] : null;
    ::dup2(out, 1);
    ::dup2(out, 2);
    for (int fd : inherited) {
      ::fcntl(fd, F_SETFD, 0);
    }
    ::signal(SIGPIPE, SIG_DFL);
    ::execve(args[0], args.data(), envp.data());
    ::_exit(127);
  }
  if (output != nullptr) {
    ::close(pipe_fds[1]);
    *output = pipe_fds[0];
  }
  return pid;
}

// Appends what `fd` delivers until `done` holds or the pipe ends; false on a stall.
bool readUntil(int fd, std::string& text, const std::function<bool()>& done) {
  char buffer[4096];
  while (!done()) {
    pollfd ready{fd, POLLIN, 0};
    if (::poll(&ready, 1, kPatienceMs) <= 0) {
      return false;
    }
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count <= 0) {
      return done();
    }
    text.append(buffer, static_cast<std::size_t>(count));
  }
  return true;
}

void stopProcess(pid_t& pid) {
  if (pid > 0) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
}

void writeFile(const std::string& path, const std::string& text) {
  std::ofstream(path) << text;
}

}  // namespace

int connectLoopback(int port, int family) {
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    fail("socket");
  }
  timeval patience{kPatienceMs / 1000, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  socklen_t length = 0;
  sockaddr_storage address = loopback(family, port, length);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), length) != 0) {
    ::close(fd);
    fail("connect");
  }
  return fd;
}

bool hasIpv6Loopback() {
  int port = 0;
  try {
    ::close(listenLoopback(AF_INET6, port));
    return true;
  } catch (const std::runtime_error&) {
    return false;
  }
}

OpensslServer::OpensslServer(const KeyPair& pair, int family) {
  const std::string program = findProgram("openssl");
  if (program.empty()) {
    throw std::runtime_error("the openssl command is not installed");
  }
  const std::string accept = family == AF_INET6 ? "[::1]:0" : "127.0.0.1:0";
  // The second certificate is only there to make the server report the names it is sent.
  pid_ = spawn(
      {program, "s_server", "-accept", accept, "-naccept", "1", "-www", "-cert", pair.certificate,
       "-key", pair.key, "-servername", "localhost", "-cert2", pair.certificate, "-key2", pair.key},
      {}, &output_);
  const std::string marker = "ACCEPT ";
  auto announced = [&] {
    const std::size_t at = printed_.find(marker);
    return at != std::string::npos && printed_.find('\n', at) != std::string::npos;
  };
  if (!readUntil(output_, printed_, announced)) {
    stopProcess(pid_);
    throw std::runtime_error("s_server did not start: " + printed_);
  }
  const std::size_t at = printed_.find(marker);
  const std::string line = printed_.substr(at, printed_.find('\n', at) - at);
  port_ = std::stoi(line.substr(line.rfind(':') + 1));
}

OpensslServer::~OpensslServer() {
  stopProcess(pid_);
  if (output_ >= 0) {
    ::close(output_);
  }
}

std::string OpensslServer::finish() {
  if (pid_ > 0) {
    if (!readUntil(output_, printed_, [] { return false; })) {
      ::kill(pid_, SIGKILL);
    }
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  return printed_;
}

bool OpensslServer::sawServerName(const std::string& name) {
  return finish().find("Hostname in TLS extension: \"" + name + "\"") != std::string::npos;
}

bool OpensslServer::sawAnyServerName() {
  return finish().find("Hostname in TLS extension") != std::string::npos;
}

RawServer::RawServer(std::function<void(int fd)> script) {
  listener_ = listenLoopback(AF_INET, port_);
  thread_ = std::thread([this, script = std::move(script)] {
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      return;  // woken by the destructor: nobody came
    }
    timeval patience{kPatienceMs / 1000, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    script(fd);
    ::close(fd);
  });
}

RawServer::~RawServer() {
  ::shutdown(listener_, SHUT_RDWR);
  thread_.join();
  ::close(listener_);
}

namespace {

page::tls::SslContext* scriptedServerContext() {
  static page::tls::SslContext* made = [] {
    const auto& lib = page::tls::library();
    using GetMethod = const page::tls::SslMethod*();
    auto* method = reinterpret_cast<GetMethod*>(page::tls::requiredSymbol("TLS_method"));
    page::tls::SslContext* context = lib.SSL_CTX_new(method());
    const KeyPair& pair = testCertificates().localhost;
    if (context == nullptr ||
        lib.SSL_CTX_use_certificate_chain_file(context, pair.certificate.c_str()) != 1 ||
        lib.SSL_CTX_use_PrivateKey_file(context, pair.key.c_str(), page::tls::kFileTypePem) != 1 ||
        lib.SSL_CTX_check_private_key(context) != 1) {
      throw std::runtime_error("could not make the scripted server's TLS context");
    }
    return context;
  }();
  return made;
}

void serveScripted(int fd, const std::string& reply, ScriptedTlsServer::Ending ending,
                   bool await_second_message) {
  const auto& lib = page::tls::library();
  page::tls::Ssl* ssl = lib.SSL_new(scriptedServerContext());
  lib.SSL_set_fd(ssl, fd);
  if (lib.SSL_accept(ssl) == 1) {
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int count = lib.SSL_read(ssl, buffer, sizeof buffer);
      if (count <= 0) {
        break;
      }
      request.append(buffer, static_cast<std::size_t>(count));
    }
    lib.SSL_write(ssl, reply.data(), static_cast<int>(reply.size()));
    if (await_second_message) {
      lib.SSL_read(ssl, buffer, sizeof buffer);
    }
    if (ending == ScriptedTlsServer::Ending::CloseNotify) {
      lib.SSL_shutdown(ssl);
    } else if (ending == ScriptedTlsServer::Ending::Reset) {
      linger abort{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }
  lib.SSL_free(ssl);
  lib.ERR_clear_error();
}

}  // namespace

ScriptedTlsServer::ScriptedTlsServer(std::string reply, Ending ending, bool await_second_message)
    : raw_([reply = std::move(reply), ending, await_second_message](int fd) {
        serveScripted(fd, reply, ending, await_second_message);
      }) {}

NginxServer::NginxServer(const KeyPair& pair, const std::string& tls_server_extra) {
  const std::string program = findProgram("nginx");
  if (program.empty()) {
    throw std::runtime_error("nginx is not installed");
  }
  char pattern[] = "/tmp/scrap-nginx-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    fail("mkdtemp");
  }
  directory_ = pattern;
  root_ = directory_ + "/www";
  std::filesystem::create_directories(root_);
  std::filesystem::create_directories(directory_ + "/temp");
  const int tls_fd = listenLoopback(AF_INET, tls_port_);
  const int plain_fd = listenLoopback(AF_INET, plain_port_);
  const std::string d = directory_;
  std::string extra = tls_server_extra;
  for (const auto& [name, port] : {std::pair<std::string, int>{"{tls}", tls_port_},
                                   std::pair<std::string, int>{"{plain}", plain_port_}}) {
    for (std::size_t at; (at = extra.find(name)) != std::string::npos;) {
      extra.replace(at, name.size(), std::to_string(port));
    }
  }
  std::ostringstream config;
  // A master process: a lone nginx process does not survive taking over sockets. As root
  // the worker stays root, so it can read this process's private files.
  config << "daemon off;\nworker_processes 1;\n"
         << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << d << "/nginx.pid;\nerror_log "
         << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  log_format names '$ssl_server_name $request';\n"
         << "  access_log " << d << "/access.log names;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config << "  " << temp << "_temp_path " << d << "/temp/" << temp << ";\n";
  }
  config << "  default_type text/html;\n"
         << "  server {\n    listen 127.0.0.1:" << tls_port_ << " ssl;\n"
         << "    ssl_certificate " << pair.certificate << ";\n"
         << "    ssl_certificate_key " << pair.key << ";\n"
         << "    root " << root_ << ";\n"
         << extra << "\n  }\n"
         << "  server {\n    listen 127.0.0.1:" << plain_port_ << ";\n"
         << "    root " << root_ << ";\n  }\n}\n";
  const std::string config_path = d + "/nginx.conf";
  writeFile(config_path, config.str());
  std::vector<std::string> argv = {program,          "-p", d + "/",    "-e",
                                   d + "/error.log", "-c", config_path};
  // Check the configuration first: a server that never starts would leave clients waiting
  // on the sockets that are already listening.
  std::vector<std::string> check = argv;
  check.push_back("-t");
  int check_output = -1;
  pid_t checker = spawn(check, {}, &check_output);
  std::string checked;
  readUntil(check_output, checked, [] { return false; });
  ::close(check_output);
  int status = 0;
  ::waitpid(checker, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    ::close(tls_fd);
    ::close(plain_fd);
    throw std::runtime_error("nginx rejected its configuration: " + checked);
  }
  // nginx takes over listening sockets named in this variable, matched by address.
  pid_ = spawn(argv, {"NGINX=" + std::to_string(tls_fd) + ";" + std::to_string(plain_fd) + ";"},
               nullptr, {tls_fd, plain_fd});
  ::close(tls_fd);
  ::close(plain_fd);
}

NginxServer::~NginxServer() {
  stopAndReadLog();
  std::error_code ignored;
  std::filesystem::remove_all(directory_, ignored);
}

std::string NginxServer::stopAndReadLog() {
  if (pid_ > 0) {
    // A completed request is logged before the worker turns to the signal; the master
    // ends after its worker, which SIGKILL would leave behind.
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  std::ifstream log(directory_ + "/access.log");
  std::ostringstream text;
  text << log.rdbuf();
  return text.str();
}

}  // namespace testing_support
