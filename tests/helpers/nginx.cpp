#include "helpers/nginx.hpp"

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#include "helpers/scripted_server.hpp"
#include "helpers/text.hpp"

namespace testing_support {

namespace {

// `text` with "{plain}" and "{tls}" replaced by the port numbers.
std::string withPorts(std::string text, int plain, int tls) {
  for (const auto& [name, port] :
       {std::pair<std::string, int>{"{plain}", plain}, std::pair<std::string, int>{"{tls}", tls}}) {
    for (std::size_t at; (at = text.find(name)) != std::string::npos;) {
      text.replace(at, name.size(), std::to_string(port));
    }
  }
  return text;
}

// A server block listening on `listen` (an address and its options), serving `root`, with
// `tls` (may be null) its key pair and `blocks` more directives.
std::string serverBlock(const std::string& listen, const std::string& root,
                        const std::string& blocks, const KeyPair* tls) {
  std::ostringstream block;
  block << "  server {\n    listen " << listen << ";\n";
  if (tls != nullptr) {
    block << "    ssl_certificate " << tls->certificate << ";\n"
          << "    ssl_certificate_key " << tls->key << ";\n";
  }
  block << "    root " << root << ";\n" << blocks << "\n  }\n";
  return block.str();
}

// The configuration of a server whose prefix is `d`: logs and temporary files there, the
// two access logs stopAndReadLog and stopAndReadConnections read, and `servers`.
std::string configuration(const std::string& d, const std::string& servers) {
  std::ostringstream config;
  // A master process: a lone nginx process does not survive taking over sockets. As root
  // the worker stays root, so it can read this process's private files.
  config << "daemon off;\nworker_processes 1;\n"
         << (::geteuid() == 0 ? "user root;\n" : "") << "pid " << d << "/nginx.pid;\n"
         << "error_log " << d << "/error.log;\n"
         << "events { worker_connections 64; }\n"
         << "http {\n  log_format names '$ssl_server_name $request';\n"
         << "  log_format connections '$connection $http_user_agent $request';\n"
         << "  access_log " << d << "/access.log names;\n"
         << "  access_log " << d << "/connections.log connections;\n"
         << "  default_type text/html;\n";
  for (const char* temp : {"client_body", "proxy", "fastcgi", "uwsgi", "scgi"}) {
    config << "  " << temp << "_temp_path " << d << "/temp/" << temp << ";\n";
  }
  config << servers << "}\n";
  return config.str();
}

// Runs nginx's own check of the configuration `argv` names; throws when it is rejected.
// Checked first: a server that never starts would leave clients waiting on the sockets that
// are already listening.
void checkConfiguration(const std::vector<std::string>& argv) {
  ProcessOptions check;
  check.argv = argv;
  check.argv.push_back("-t");
  const ProcessResult checked = runProcess(check);
  if (checked.exit_code != 0) {
    throw std::runtime_error("nginx rejected its configuration: " + checked.err + checked.out);
  }
}

}  // namespace

bool Nginx::available() {
  return !findProgram("nginx").empty();
}

std::unique_ptr<Nginx> Nginx::start(const std::string& root, const std::string& locations,
                                    const KeyPair* tls) {
  const std::string program = findProgram("nginx");
  if (program.empty()) {
    throw std::runtime_error("nginx is not installed");
  }
  std::unique_ptr<Nginx> server(new Nginx);
  const std::string& d = server->prefix_.path();
  server->root_ = root.empty() ? d + "/www" : root;
  std::filesystem::create_directories(server->root_);
  std::filesystem::create_directories(d + "/temp");
  // nginx takes over the listening sockets named in its NGINX variable, matched by address.
  std::vector<Listener> listeners(tls != nullptr ? 2 : 1);
  server->plain_port_ = listeners[0].port();
  server->tls_port_ = tls != nullptr ? listeners[1].port() : 0;
  const std::string blocks = withPorts(locations, server->plain_port_, server->tls_port_);
  std::string servers = serverBlock("127.0.0.1:" + std::to_string(server->plain_port_),
                                    server->root_, blocks, nullptr);
  if (tls != nullptr) {
    servers += serverBlock("127.0.0.1:" + std::to_string(server->tls_port_) + " ssl", server->root_,
                           blocks, tls);
  }
  const std::string config_path = d + "/nginx.conf";
  { std::ofstream(config_path) << configuration(d, servers); }
  std::vector<std::string> argv = {program,          "-p", d + "/",    "-e",
                                   d + "/error.log", "-c", config_path};
  checkConfiguration(argv);
  std::string inherited;
  std::vector<int> fds;
  for (const Listener& listener : listeners) {
    inherited += std::to_string(listener.fd()) + ";";
    fds.push_back(listener.fd());
  }
  server->process_ =
      std::make_unique<BackgroundProcess>(argv, std::vector{"NGINX=" + inherited}, fds);
  return server;
}

Nginx::~Nginx() {
  stop();
}

std::string Nginx::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(plain_port_) + path;
}

void Nginx::stop() {
  if (process_ != nullptr) {
    // A completed request is logged before the worker turns to the signal; the master
    // ends after its worker, which SIGKILL would leave behind.
    process_->stop(SIGTERM);
    process_.reset();
  }
}

std::string Nginx::stopAndReadLog() {
  stop();
  return readFile(prefix_.path() + "/access.log");
}

std::string Nginx::stopAndReadConnections() {
  stop();
  return readFile(prefix_.path() + "/connections.log");
}

}  // namespace testing_support
