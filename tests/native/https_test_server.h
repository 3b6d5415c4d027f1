#pragma once
// A small HTTPS/1.1 server on 127.0.0.1 for tests of code that downloads. Its
// certificate is made when the process first needs it, for 127.0.0.1 only,
// and trusted by nobody but a client pointed at ca_file().

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace test_https {

// The PEM file of the throw-away self-signed certificate.
std::string const& ca_file();

struct Request {
  std::string method;
  std::string target;  // as sent: path and query
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
  std::optional<std::string> header(std::string_view lower_name) const;
};

class HttpsTestServer;

// The server's side of one connection, handed to the handler.
class Exchange {
 public:
  // One TLS write of all the bytes; false when the client has gone.
  bool send(std::string_view bytes);
  // The status line and headers (each "Name: value"), with "Connection: close".
  bool send_head(int status, std::vector<std::string> const& headers = {});
  // Ends the TCP connection at once, without ending TLS first.
  void drop();
  HttpsTestServer& server() { return server_; }

 private:
  friend class HttpsTestServer;
  Exchange(HttpsTestServer& server, void* ssl, int fd) : server_(server), ssl_(ssl), fd_(fd) {}
  HttpsTestServer& server_;
  void* ssl_;
  int fd_;
  bool dropped_ = false;
};

class HttpsTestServer {
 public:
  using Handler = std::function<void(Request const&, Exchange&)>;
  explicit HttpsTestServer(Handler handler);
  ~HttpsTestServer();
  HttpsTestServer(HttpsTestServer const&) = delete;
  HttpsTestServer& operator=(HttpsTestServer const&) = delete;

  uint16_t port() const { return port_; }
  std::string url(std::string_view path) const;  // "https://127.0.0.1:<port><path>"
  int requests() const { return requests_.load(); }

  // For handlers that pace a response by the test: waits until `ready` holds
  // (checked again after every notify()) or the server stops; false then.
  bool wait_until(std::function<bool()> const& ready);
  void notify();
  // Named one-shot gates built on the two above.
  void open_gate(std::string const& name);
  bool wait_gate(std::string const& name);

 private:
  void accept_loop();
  void serve(int fd);

  Handler handler_;
  void* ctx_ = nullptr;
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread acceptor_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::thread> workers_;
  std::set<int> live_fds_;
  std::set<std::string> open_gates_;
  friend class Exchange;
};

// A port that takes connections into the kernel's backlog and never answers:
// a client's TLS handshake waits there for ever.
class SilentListener {
 public:
  SilentListener();
  ~SilentListener();
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

}  // namespace test_https
