// The servers people run, started by the test on loopback: Python's http.server as HTTP/1.0
// and as HTTP/1.1, nginx with trailers over http and https, a Node.js http server, and PHP
// scripts behind nginx. Each case runs curl -sL and the real binary on the same URL: the tool
// must end with the page curl gets (or fail with the status curl ends on), and its requests
// must go over the connections the server keeps open.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "helpers/expected_run.hpp"
#include "helpers/nginx.hpp"
#include "helpers/process.hpp"
#include "helpers/temp_dir.hpp"
#include "helpers/text.hpp"
#include "helpers/tls_certs.hpp"
#include "helpers/trusted_run.hpp"

namespace {

using testing_support::BackgroundProcess;
using testing_support::findProgram;
using testing_support::Nginx;
using testing_support::TempDir;
using testing_support::testCertificates;

// Requests by connection, in the order the connections were first used: "a b | c" is a and b
// on one connection, then c on another. Takes (connection, user agent, target) triples and
// leaves out curl's.
std::string byConnection(const std::vector<std::vector<std::string>>& requests) {
  std::vector<std::string> order;
  std::map<std::string, std::string> targets;
  for (const auto& request : requests) {
    if (request.size() != 3 || request[1].starts_with("curl/")) {
      continue;
    }
    std::string& list = targets[request[0]];
    if (list.empty()) {
      order.push_back(request[0]);
    } else {
      list += " ";
    }
    list += request[2];
  }
  std::string text;
  for (const std::string& connection : order) {
    text += (text.empty() ? "" : " | ") + targets[connection];
  }
  return text;
}

// Space-separated words of each line.
std::vector<std::vector<std::string>> words(const std::string& text) {
  std::vector<std::vector<std::string>> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream parts(line);
    lines.emplace_back();
    for (std::string word; parts >> word;) {
      lines.back().push_back(word);
    }
  }
  return lines;
}

class Server {
 public:
  virtual ~Server() = default;
  virtual std::string url(const std::string& path) const = 0;
  // Stops the server; the tool's requests as byConnection gives them.
  virtual std::string toolRequests() = 0;
};

// A server program that prints its port on its first line and then, for each request, the
// serial number of its connection, the user agent and the target.
class PrintingServer : public Server {
 public:
  explicit PrintingServer(std::vector<std::string> argv) : process_(std::move(argv)) {
    const std::string port = process_.firstLine();
    if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) {
      throw std::runtime_error("server did not start: " + process_.stop(SIGKILL));
    }
    base_ = "http://127.0.0.1:" + port;
  }
  std::string url(const std::string& path) const override { return base_ + path; }
  std::string toolRequests() override {
    std::string printed = process_.stop(SIGKILL);
    printed.erase(0, printed.find('\n') + 1);
    return byConnection(words(printed));
  }

 private:
  BackgroundProcess process_;
  std::string base_;
};

constexpr const char* kPythonServer = R"(
import http.server, itertools, os, sys
serials = itertools.count()
class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = sys.argv[1]
    def setup(self):
        super().setup()
        self.serial = next(serials)
    def do_GET(self):
        print(self.serial, self.headers.get('User-Agent', '-'), self.path, flush=True)
        hop = {'/r1': '/r2', '/r2': '/r3', '/r3': '/page.html'}.get(self.path)
        if hop is None:
            return super().do_GET()
        self.send_response(302)
        self.send_header('Location', hop)
        self.send_header('Content-Length', '0')
        self.end_headers()
    def log_message(self, *args):
        pass
os.chdir(sys.argv[2])
server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)";

// Writes are chunked unless a length is set; Node keeps connections open by default. The
// page goes out in two chunks split inside a tag, so framing read as page text shows.
constexpr const char* kNodeServer = R"(
const http = require('http');
const page = process.argv[1];
const half = page.indexOf('href') + 2;
const hops = {'/chain/1': '/chain/2', '/chain/2': '/chain/3', '/chain/3': '/page'};
let serials = 0;
const server = http.createServer((req, res) => {
  console.log(req.socket.serial, req.headers['user-agent'] || '-', req.url);
  if (hops[req.url]) {
    res.writeHead(302, {Location: hops[req.url]});
    res.write('moved');
    res.end();
  } else if (req.url === '/trailer') {
    res.writeHead(302, {Location: '/page', Trailer: 'X-Trailer'});
    res.write('moved');
    res.addTrailers({'X-Trailer': 'v'});
    res.end();
  } else if (req.url === '/hints' || req.url === '/page') {
    if (req.url === '/hints') {
      res.writeEarlyHints({link: '</style.css>; rel=preload; as=style'});
    }
    res.writeHead(200, {'Content-Type': 'text/html'});
    res.write(page.slice(0, half));
    res.write(page.slice(half));
    res.end();
  } else {
    res.writeHead(404);
    res.end('not found');
  }
});
server.on('connection', (socket) => { socket.serial = ++serials; });
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
)";

class NginxServer : public Server {
 public:
  NginxServer(const std::string& root, const std::string& locations, bool tls)
      : nginx_(Nginx::start(root, locations, tls ? &testCertificates().localhost : nullptr)),
        tls_(tls) {}
  std::string url(const std::string& path) const override {
    return tls_ ? "https://127.0.0.1:" + std::to_string(nginx_->tlsPort()) + path
                : nginx_->url(path);
  }
  std::string toolRequests() override {
    // Each line: connection, user agent, "GET", target, version.
    auto lines = words(nginx_->stopAndReadConnections());
    for (auto& line : lines) {
      if (line.size() == 5) {
        line = {line[0], line[1], line[3]};
      }
    }
    return byConnection(lines);
  }

 private:
  std::unique_ptr<Nginx> nginx_;
  bool tls_;
};

// A trailer on a chunked 302 and on the chunked page it leads to. A substitution takes the
// length off nginx's own redirect body, so that body is chunked too.
constexpr const char* kTrailerLocations =
    "    add_trailer X-Trailer v;\n"
    "    location = /moved { sub_filter 'x' 'y'; return 302 /page.html; }\n"
    "    location = /page.html { ssi on; }\n";

// nginx hands the .php requests to php-cgi on `socket`, with the parameters PHP reads.
std::string phpLocation(const std::string& socket) {
  return "    location ~ \\.php$ {\n"
         "      fastcgi_pass unix:" +
         socket +
         ";\n"
         "      fastcgi_param SCRIPT_FILENAME $document_root$fastcgi_script_name;\n"
         "      fastcgi_param SCRIPT_NAME $fastcgi_script_name;\n"
         "      fastcgi_param REQUEST_METHOD $request_method;\n"
         "      fastcgi_param QUERY_STRING $query_string;\n"
         "      fastcgi_param REQUEST_URI $request_uri;\n"
         "      fastcgi_param SERVER_PROTOCOL $server_protocol;\n"
         "      fastcgi_param GATEWAY_INTERFACE CGI/1.1;\n"
         "      fastcgi_param REDIRECT_STATUS 200;\n"
         "    }\n";
}

// php-cgi serving FastCGI on a socket of its own, behind nginx.
class PhpServer : public Server {
 public:
  explicit PhpServer(const std::string& root)
      : socket_(scratch_.path() + "/php.sock"),
        php_({findProgram("php-cgi"), "-n", "-b", socket_}, {"PHP_FCGI_CHILDREN=0"}) {
    awaitSocket();
    nginx_ = std::make_unique<NginxServer>(root, phpLocation(socket_), false);
  }
  std::string url(const std::string& path) const override { return nginx_->url(path); }
  std::string toolRequests() override { return nginx_->toolRequests(); }

 private:
  // php-cgi prints nothing when ready: wait until its socket accepts.
  void awaitSocket() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket_.copy(address.sun_path, sizeof address.sun_path - 1);
    for (int attempt = 0; attempt < 10'000; ++attempt) {
      const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const bool ready = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
      ::close(fd);
      if (ready) {
        return;
      }
      ::usleep(1000);
    }
    throw std::runtime_error("php-cgi did not start: " + php_.stop(SIGKILL));
  }

  TempDir scratch_;
  std::string socket_;
  BackgroundProcess php_;
  std::unique_ptr<NginxServer> nginx_;
};

constexpr const char* kPage = "<div><a href=\"/target\">go</a><a href=\"/other\">more</a></div>\n";

enum class Kind { Python10, Python11, NginxHttp, NginxHttps, Node, Php };

struct Case {
  const char* name;
  Kind server;
  const char* path;
  const char* requests;  // the tool's, as byConnection gives them
};

// Names the case in failure messages.
void PrintTo(const Case& c, std::ostream* out) {
  *out << c.name;
}

// The programs each kind of server needs.
std::vector<std::string> programsOf(Kind kind) {
  switch (kind) {
  case Kind::Python10:
  case Kind::Python11: return {"python3"};
  case Kind::NginxHttp:
  case Kind::NginxHttps: return {"nginx"};
  case Kind::Node: return {"node"};
  case Kind::Php: return {"nginx", "php-cgi"};
  }
  return {};
}

// Starts the server of `kind` serving files from `root`, which it fills.
std::unique_ptr<Server> startServer(Kind kind, const TempDir& root) {
  const std::string page = kPage;
  switch (kind) {
  case Kind::Python10:
  case Kind::Python11:
    root.write("page.html", page);
    root.write("sub/index.html", "<div><a href=\"/in-sub\">sub</a></div>\n");
    return std::make_unique<PrintingServer>(
        std::vector<std::string>{findProgram("python3"), "-c", kPythonServer,
                                 kind == Kind::Python10 ? "HTTP/1.0" : "HTTP/1.1", root.path()});
  case Kind::NginxHttp:
  case Kind::NginxHttps:
    root.write("page.html", page);
    return std::make_unique<NginxServer>(root.path(), kTrailerLocations, kind == Kind::NginxHttps);
  case Kind::Node:
    return std::make_unique<PrintingServer>(
        std::vector<std::string>{findProgram("node"), "-e", kNodeServer, page});
  case Kind::Php:
    // As PHP sends them: header("Location: ...") with a relative path and with a query alone.
    root.write("shop/cart.php", "<?php header('Location: checkout.php');\n");
    root.write("shop/checkout.php", page);
    root.write("shop/list.php",
               "<?php if (($_GET['page'] ?? '') === '2') { echo '<div><a href=\"/p2\">2</a>"
               "</div>'; } else { header('Location: ?page=2'); }\n");
    return std::make_unique<PhpServer>(root.path());
  }
  return nullptr;
}

struct CurlResult {
  std::string status;  // the final response's status text, for example 404 Not Found
  std::string body;
};

CurlResult curl(const std::string& url) {
  TempDir scratch;
  const std::string headers = scratch.path() + "/headers";
  const std::string body = scratch.path() + "/body";
  testing_support::ProcessOptions options;
  options.argv = {findProgram("curl"), "-sL", "-D", headers, "-o", body, url};
  if (url.starts_with("https:")) {
    options.argv.insert(options.argv.begin() + 1, {"--cacert", testCertificates().ca});
  }
  const auto result = testing_support::runProcess(options);
  if (result.exit_code != 0) {
    throw std::runtime_error("curl failed on " + url + ": " + result.err);
  }
  // The header dump holds every response in turn; the last status line is the final one.
  std::string status;
  std::istringstream lines(testing_support::readFile(headers));
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("HTTP/")) {
      line.erase(line.find_last_not_of("\r") + 1);
      status = line.substr(line.find(' ') + 1);
    }
  }
  return {status, testing_support::readFile(body)};
}

class RealServers : public testing::TestWithParam<Case> {};

TEST_P(RealServers, EndWithThePageCurlGets) {
  const Case& c = GetParam();
  std::vector<std::string> programs = programsOf(c.server);
  programs.push_back("curl");
  for (const std::string& program : programs) {
    if (findProgram(program).empty()) {
      GTEST_SKIP() << program << " is not installed";
    }
  }
  const bool https = c.server == Kind::NginxHttps;
  if (https) {
    SKIP_WITHOUT_NAMESPACES();
  }
  TempDir root;
  const auto server = startServer(c.server, root);
  const std::string url = server->url(c.path);
  const CurlResult fetched = curl(url);
  const auto result = https
                          ? testing_support::runToolAfterMounts(
                                testing_support::trustOnlyMounts(testCertificates().ca), url + "\n")
                          : testing_support::runTool(url + "\n");
  if (std::stoi(fetched.status) < 400) {
    EXPECT_EQ(0, result.exit_code) << result.err;
    EXPECT_EQ("", result.err);
    EXPECT_EQ(testing_support::expectedOutput(url, fetched.body), result.out);
  } else {
    EXPECT_EQ(1, result.exit_code);
    EXPECT_EQ("URL:\ngiven url is: " + url + "\n", result.out);
    EXPECT_EQ("Error: unhandled exception: " + fetched.status + " [HttpStatus]",
              testing_support::lastLine(result.err));
  }
  EXPECT_EQ(c.requests, server->toolRequests());
}

// An HTTP/1.0 server closes after each response; an HTTP/1.1 one keeps the connection.
const Case kCases[] = {
    {"Python10DirectoryWithoutSlash", Kind::Python10, "/sub", "/sub | /sub/"},
    {"Python10ThreeRedirects", Kind::Python10, "/r1", "/r1 | /r2 | /r3 | /page.html"},
    {"Python10Page", Kind::Python10, "/page.html", "/page.html"},
    {"Python10NotFound", Kind::Python10, "/missing", "/missing"},
    {"Python11DirectoryWithoutSlash", Kind::Python11, "/sub", "/sub /sub/"},
    {"Python11ThreeRedirects", Kind::Python11, "/r1", "/r1 /r2 /r3 /page.html"},
    {"Python11Page", Kind::Python11, "/page.html", "/page.html"},
    {"Python11NotFound", Kind::Python11, "/missing", "/missing"},
    {"NginxTrailerOnChunkedRedirect", Kind::NginxHttp, "/moved", "/moved /page.html"},
    {"NginxTrailerOnChunkedPage", Kind::NginxHttp, "/page.html", "/page.html"},
    {"NginxHttpsTrailerOnChunkedRedirect", Kind::NginxHttps, "/moved", "/moved /page.html"},
    {"NginxHttpsTrailerOnChunkedPage", Kind::NginxHttps, "/page.html", "/page.html"},
    {"NodeRedirectChain", Kind::Node, "/chain/1", "/chain/1 /chain/2 /chain/3 /page"},
    {"NodeTrailerOnChunkedRedirect", Kind::Node, "/trailer", "/trailer /page"},
    {"NodeEarlyHintsBeforeThePage", Kind::Node, "/hints", "/hints"},
    {"PhpRelativeLocationFromASubfolder", Kind::Php, "/shop/cart.php",
     "/shop/cart.php /shop/checkout.php"},
    {"PhpQueryOnlyLocation", Kind::Php, "/shop/list.php", "/shop/list.php /shop/list.php?page=2"},
};

INSTANTIATE_TEST_SUITE_P(Cases, RealServers, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& row) { return row.param.name; });

}  // namespace
