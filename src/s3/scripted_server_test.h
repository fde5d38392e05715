// A scripted HTTP/1.1 server on 127.0.0.1 for the client's wire tests: each
// request is answered with the bytes its script returns, connections are
// kept alive and counted. Used by tests only.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tessmar::s3::testing {

// One parsed request, kept as a plain copy so that tests can inspect it after its connection is
// gone.
struct Received {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased
  std::string body;
  // Counted from 1 in order of acceptance; equal numbers mean that a connection was reused.
  int connection = 0;

  // Expects a lower-case name and returns the first match, or null if there is none. The pointer
  // is valid only as long as this object is.
  const std::string* header(std::string_view name) const {
    for (const auto& [n, v] : headers)
      if (n == name) return &v;
    return nullptr;
  }
};

/// The answer bytes of a status, extra header lines and a body.
inline std::string http_answer(int status, std::string_view body = "", std::string_view extra = "") {
  std::string out = "HTTP/1.1 " + std::to_string(status) + " Scripted\r\nContent-Length: " +
                    std::to_string(body.size()) + "\r\n";
  // Each extra line must bring its own CRLF, because the blank line that ends the head follows
  // directly.
  out.append(extra);
  out.append("\r\n");
  out.append(body);
  return out;
}

/// A script answer that sends nothing and keeps the connection open.
inline const std::string kSilence = "\x01silence";

// One thread accepts and each connection is served by its own thread, which calls the script. A
// script may therefore run on several threads at once and must guard any state it shares.
class ScriptedServer {
 public:
  using Script = std::function<std::string(const Received&, int index)>;

  explicit ScriptedServer(Script script) : script_(std::move(script)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port, which getsockname reads back below. The socket
    // already listens before the thread starts, so a client can connect as soon as the constructor
    // returns.
    address.sin_port = 0;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { accept_loop(); });
  }

  ~ScriptedServer() {
    stop_ = true;
    // The acceptor is joined first because it adds to workers_; only then can the list be walked.
    acceptor_.join();
    for (auto& t : workers_) t.join();
    ::close(listener_);
  }

  std::string url(std::string_view path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
  }
  int port() const { return port_; }
  int connections() const { return connections_.load(); }
  std::vector<Received> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return received_;
  }

 private:
  bool wait_readable(int fd) const {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      // The 20 ms limit lets a waiting thread notice stop_ soon. A hang-up also counts as
      // readable, and recv then reports it.
      const int r = ::poll(&p, 1, 20);
      if (r > 0) return true;
      if (r < 0) return false;
    }
    return false;
  }

  void accept_loop() {
    while (wait_readable(listener_)) {
      const int fd = ::accept(listener_, nullptr, nullptr);
      if (fd < 0) continue;
      const int id = ++connections_;
      workers_.emplace_back([this, fd, id] { serve(fd, id); });
    }
  }

  void serve(int fd, int id) {
    // Holds bytes read beyond the current request, so they start the next one.
    std::string buffer;
    char chunk[65536];
    for (;;) {
      std::size_t head_end;
      while ((head_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        if (!wait_readable(fd)) return finish(fd);
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      Received r;
      r.connection = id;
      const std::string head = buffer.substr(0, head_end);
      buffer.erase(0, head_end + 4);
      std::size_t line_end = head.find("\r\n");
      const std::string first = head.substr(0, line_end);
      r.method = first.substr(0, first.find(' '));
      // For "GET /b HTTP/1.1" the target starts at 4 and has 6 - 3 - 1 = 2 characters.
      r.target = first.substr(r.method.size() + 1, first.rfind(' ') - r.method.size() - 1);
      std::size_t content_length = 0;
      while (line_end != std::string::npos) {
        const std::size_t next = head.find("\r\n", line_end + 2);
        const std::string line = head.substr(line_end + 2, next == std::string::npos ? std::string::npos : next - line_end - 2);
        line_end = next;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = line.substr(0, colon);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        // Only this header sets the body length; without it the body is recorded as empty.
        if (name == "content-length") content_length = std::stoul(value);
        r.headers.emplace_back(std::move(name), std::move(value));
      }
      while (buffer.size() < content_length) {
        if (!wait_readable(fd)) return finish(fd);
        const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) return finish(fd);
        buffer.append(chunk, static_cast<std::size_t>(n));
      }
      r.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
      int index;
      {
        // Index and entry are taken under one lock, so the index is the request's position in
        // requests(). The script runs after the lock is released and may call requests() itself.
        std::lock_guard<std::mutex> lock(mutex_);
        index = static_cast<int>(received_.size());
        received_.push_back(r);
      }
      const std::string answer = script_(r, index);
      if (answer == kSilence) {
        while (!stop_) ::usleep(10000);
        return finish(fd);
      }
      std::size_t sent = 0;
      while (sent < answer.size()) {
        // A send may take only part of the answer, hence the loop. MSG_NOSIGNAL turns a departed
        // client into an error instead of a signal that would end the process.
        const ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return finish(fd);
        sent += static_cast<std::size_t>(n);
      }
      // The match is case-sensitive and covers the whole answer, body included.
      if (answer.find("Connection: close") != std::string::npos) return finish(fd);
    }
  }

  void finish(int fd) { ::close(fd); }

  Script script_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;  // touched by the acceptor only until it is joined
  mutable std::mutex mutex_;
  std::vector<Received> received_;
};

}  // namespace tessmar::s3::testing
