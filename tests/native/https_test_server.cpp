/*
 * Runs one acceptor thread that gives each accepted connection its own worker, which does the TLS
 * handshake, reads one request head and passes it to the handler with an Exchange for writing the
 * reply. One lazily made key and certificate serve the whole process, and ca_file() names the PEM
 * copy. mutex_ guards the live sockets and open gates, and cv_ wakes handlers that wait on a test.
 * Shutdown depends on its order: raise stopping_, join the acceptor, disconnect and wake the
 * workers, join them, and only then free the socket and the TLS context.
 */
#include "https_test_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace test_https {

namespace {

struct Identity {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  std::string pem_file;
};

void fail(char const* what) {
  char buf[256];
  ERR_error_string_n(ERR_get_error(), buf, sizeof buf);
  throw std::runtime_error(std::string(what) + ": " + buf);
}

// The certificate is its own issuer, so it fills both the issuer and the subject slot of the
// context. The value "hash" is worked out from its public key, which must be set before that call.
void add_extension(X509* cert, int nid, char const* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext || !X509_add_ext(cert, ext, -1)) fail("extension");
  X509_EXTENSION_free(ext);
}

// A P-256 key and a self-signed certificate for the address 127.0.0.1, valid
// for a day, written as PEM into a fresh temporary folder.
Identity make_identity() {
  Identity id;
  id.key = EVP_EC_gen("P-256");
  if (!id.key) fail("key");
  id.cert = X509_new();
  X509_set_version(id.cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(id.cert), static_cast<long>(::getpid()));
  X509_gmtime_adj(X509_getm_notBefore(id.cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(id.cert), 24 * 3600);
  X509_set_pubkey(id.cert, id.key);
  X509_NAME* name = X509_get_subject_name(id.cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<unsigned char const*>("127.0.0.1"), -1, -1, 0);
  X509_set_issuer_name(id.cert, name);
  add_extension(id.cert, NID_basic_constraints, "critical,CA:TRUE");
  add_extension(id.cert, NID_key_usage, "critical,digitalSignature,keyCertSign");
  add_extension(id.cert, NID_ext_key_usage, "serverAuth");
  add_extension(id.cert, NID_subject_alt_name, "IP:127.0.0.1");
  add_extension(id.cert, NID_subject_key_identifier, "hash");
  // The signature covers the dates and extensions, so signing comes after all of them are in
  // place.
  if (!X509_sign(id.cert, id.key, EVP_sha256())) fail("sign");

  char folder[] = "/tmp/zavo-test-ca-XXXXXX";
  if (!::mkdtemp(folder)) throw std::runtime_error("mkdtemp");
  id.pem_file = std::string(folder) + "/ca.pem";
  FILE* f = std::fopen(id.pem_file.c_str(), "w");
  if (!f || !PEM_write_X509(f, id.cert)) fail("write");
  std::fclose(f);
  return id;
}

Identity const& identity() {
  // A plain pointer has no destructor to run, so the exit callback can still read the identity.
  // Static initialisation also makes concurrent first calls wait for one result.
  static Identity* id = [] {
    auto* made = new Identity(make_identity());
    std::atexit([] {
      std::string file = identity().pem_file;
      std::remove(file.c_str());
      ::rmdir(file.substr(0, file.rfind('/')).c_str());
    });
    return made;
  }();
  return *id;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

std::optional<Request> read_request(SSL* ssl) {
  std::string head;
  char buf[4096];
  // Reads up to the blank line that ends the head; bytes behind it that arrive in the same read
  // are ignored. A closed connection, a TLS error or a head above 64 KiB gives nullopt.
  while (head.find("\r\n\r\n") == std::string::npos) {
    int n = SSL_read(ssl, buf, sizeof buf);
    if (n <= 0) return std::nullopt;
    head.append(buf, static_cast<size_t>(n));
    if (head.size() > 64 * 1024) return std::nullopt;
  }
  Request r;
  size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
  // In "GET /a HTTP/1.1" the spaces are at 3 and 6, so the target is the 2 characters from 4. A
  // line with no space, or just one, is refused.
  if (sp1 == std::string::npos || sp2 == sp1) return std::nullopt;
  r.method = first.substr(0, sp1);
  r.target = first.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t pos = line_end + 2;
  for (;;) {
    size_t end = head.find("\r\n", pos);
    if (end == std::string::npos || end == pos) break;
    std::string line = head.substr(pos, end - pos);
    size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      r.headers.emplace_back(lower(line.substr(0, colon)), value);
    }
    pos = end + 2;
  }
  return r;
}

}  // namespace

std::string const& ca_file() { return identity().pem_file; }

std::optional<std::string> Request::header(std::string_view lower_name) const {
  for (auto const& [k, v] : headers)
    if (k == lower_name) return v;
  return std::nullopt;
}

bool Exchange::send(std::string_view bytes) {
  if (dropped_) return false;
  size_t off = 0;
  while (off < bytes.size()) {
    // SSL_write takes an int length, so 3 GiB, for instance, goes out as three pieces of 1 GiB.
    size_t chunk = std::min<size_t>(bytes.size() - off, 1 << 30);
    int n = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + off, static_cast<int>(chunk));
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

bool Exchange::send_head(int status, std::vector<std::string> const& headers) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reason_phrase(status) + "\r\n";
  for (auto const& h : headers) head += h + "\r\n";
  head += "Connection: close\r\n\r\n";
  return send(head);
}

void Exchange::drop() {
  if (dropped_) return;
  // The socket is shut down but not closed, because serve() still owns the descriptor. The flag
  // makes later sends fail and skips the TLS goodbye.
  dropped_ = true;
  ::shutdown(fd_, SHUT_RDWR);
}

HttpsTestServer::HttpsTestServer(Handler handler) : handler_(std::move(handler)) {
  // A client that goes away mid-write must not end the test process.
  ::signal(SIGPIPE, SIG_IGN);
  Identity const& id = identity();
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  if (!ctx || SSL_CTX_use_certificate(ctx, id.cert) != 1 || SSL_CTX_use_PrivateKey(ctx, id.key) != 1) fail("context");
  ctx_ = ctx;

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel choose a free port, which getsockname() then reports.
  addr.sin_port = 0;
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, because the thread uses the listening socket and the TLS context.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpsTestServer::~HttpsTestServer() {
  stopping_ = true;
  ::shutdown(listen_fd_, SHUT_RDWR);
  // After this join nothing adds to workers_, so the loop below can walk it without the lock.
  acceptor_.join();
  {
    std::lock_guard lock(mutex_);
    for (int fd : live_fds_) ::shutdown(fd, SHUT_RDWR);
    cv_.notify_all();
  }
  for (auto& t : workers_) t.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string HttpsTestServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool HttpsTestServer::wait_until(std::function<bool()> const& ready) {
  // The predicate runs with mutex_ held, so `ready` must not call notify() or a gate method, which
  // would lock it again.
  std::unique_lock lock(mutex_);
  cv_.wait(lock, [&] { return stopping_.load() || ready(); });
  return !stopping_.load();
}

void HttpsTestServer::notify() {
  // Taking the lock keeps a change made before this call from falling between a waiter's check and
  // its sleep.
  std::lock_guard lock(mutex_);
  cv_.notify_all();
}

void HttpsTestServer::open_gate(std::string const& name) {
  std::lock_guard lock(mutex_);
  open_gates_.insert(name);
  cv_.notify_all();
}

bool HttpsTestServer::wait_gate(std::string const& name) {
  std::unique_lock lock(mutex_);
  // Names are not removed once opened, so a gate opened before the wait lets it through at once.
  cv_.wait(lock, [&] { return stopping_.load() || open_gates_.count(name) > 0; });
  return !stopping_.load();
}

void HttpsTestServer::accept_loop() {
  for (;;) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    // A connection accepted just as the server stops is closed here instead of getting a worker.
    if (stopping_) {
      ::close(fd);
      return;
    }
    live_fds_.insert(fd);
    workers_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpsTestServer::serve(int fd) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
  SSL_set_fd(ssl, fd);
  Exchange exchange(*this, ssl, fd);
  if (SSL_accept(ssl) == 1) {
    if (auto request = read_request(ssl)) {
      ++requests_;
      handler_(*request, exchange);
      if (!exchange.dropped_) SSL_shutdown(ssl);
    }
  }
  SSL_free(ssl);
  {
    // Erased before close(), so the destructor cannot shut down an unrelated socket that has been
    // given the same number.
    std::lock_guard lock(mutex_);
    live_fds_.erase(fd);
  }
  ::close(fd);
}

SilentListener::SilentListener() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // There is a listen() but no accept(): the kernel completes the TCP connection, and nobody reads
  // the client's TLS hello.
  if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
    throw std::runtime_error("listen");
  socklen_t len = sizeof addr;
  ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

SilentListener::~SilentListener() { ::close(fd_); }

}  // namespace test_https
