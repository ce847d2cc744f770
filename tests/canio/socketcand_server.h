#pragma once
// A small socketcand-protocol server for the client tests: listens on 127.0.0.1 on an ephemeral
// port and runs a script for each accepted connection (the n-th connection gets script(n, peer)).
// The script plays the daemon: greet, answer, send frame records whole, split or garbled, stall
// or close.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace corvel::canio::testing {

class Peer {
public:
  explicit Peer(int fd) : m_fd(fd) {}
  void send(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;  // the client went away; the test's own checks tell
      done += static_cast<std::size_t>(n);
    }
  }
  // The next record's content ("open vcan0", "send 123 0"); empty when the client closed or
  // nothing came within the time.
  std::string read_record(int timeout_ms = 5000) {
    for (;;) {
      const auto open = m_buffer.find('<');
      const auto close = m_buffer.find('>', open == std::string::npos ? 0 : open);
      if (open != std::string::npos && close != std::string::npos) {
        std::string content = m_buffer.substr(open + 1, close - open - 1);
        m_buffer.erase(0, close + 1);
        const auto first = content.find_first_not_of(' ');
        const auto last = content.find_last_not_of(' ');
        return first == std::string::npos ? std::string() : content.substr(first, last - first + 1);
      }
      pollfd p{m_fd, POLLIN, 0};
      if (::poll(&p, 1, timeout_ms) <= 0) return {};
      char chunk[4096];
      const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Plays the daemon's side of the handshake; false when the client said something else.
  bool handshake(const std::string& bus = "vcan0", const std::string& after_rawmode_ok = "") {
    send("< hi >");
    if (read_record() != "open " + bus) return false;
    send("< ok >");
    if (read_record() != "rawmode") return false;
    send("< ok >" + after_rawmode_ok);
    return true;
  }
  void close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  ~Peer() { close(); }

private:
  int m_fd;
  std::string m_buffer;
};

class SocketcandServer {
public:
  using Script = std::function<void(int connection, Peer& peer)>;

  explicit SocketcandServer(Script script) : m_script(std::move(script)) {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 4) != 0)
      throw std::runtime_error("cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_thread = std::jthread([this](std::stop_token stop) { serve(stop); });
  }
  ~SocketcandServer() {
    m_thread.request_stop();
    m_thread.join();
    ::close(m_listen);
  }
  uint16_t port() const { return m_port; }
  std::string channel(const std::string& bus = "vcan0") const {
    return bus + "@127.0.0.1:" + std::to_string(m_port);
  }
  int connections() const { return m_connections.load(); }

private:
  void serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      Peer peer(fd);
      m_script(m_connections++, peer);
    }
  }

  Script m_script;
  int m_listen = -1;
  uint16_t m_port = 0;
  std::atomic<int> m_connections{0};
  std::jthread m_thread;
};

}  // namespace corvel::canio::testing
