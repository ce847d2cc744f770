/*
 * Runs corvel-sim's single epoll loop. Each descriptor is tagged: the listening socket, the wake
 * eventfd, an optional signalfd, and each client by its id. Client bytes go through the session
 * into replies and frames, which are fanned out to other raw-mode clients on the same BusHub and
 * sent to the devices. Device frames arrive through a hub's wake call and take_device_frames().
 * Output is queued per client and written in flush_and_reap() at the end of each pass. That step
 * also erases clients marked closing, so no Client disappears while the current pass may still
 * reach it.
 */
#include "simd/sim_daemon.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spdlog/spdlog.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <stdexcept>

#include "canio/bus.h"

namespace corvel::simd {

namespace {

// epoll tags of the daemon's own descriptors; clients are tagged with their ids, which start above.
constexpr uint64_t TAG_LISTEN = 0;
constexpr uint64_t TAG_WAKE = 1;
constexpr uint64_t TAG_SIGNAL = 2;
// Client tags are FIRST_CLIENT_ID plus a running counter, so the first client is 16 and none
// collides with the fixed tags.
constexpr uint64_t FIRST_CLIENT_ID = 16;

// The most one read takes per readiness event. Descriptors are registered without EPOLLET, so data
// left over makes the socket ready again on the next pass.
constexpr std::size_t READ_CHUNK = 64 * 1024;

// Monotonic seconds as a double; hold deadlines and timeouts are all compared in this unit.
double steady_now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Formats host:port, with IPv6 hosts in brackets. Any family other than AF_INET6 is read as IPv4.
std::string endpoint_text(const sockaddr* address) {
  char host[INET6_ADDRSTRLEN] = "?";
  uint16_t port = 0;
  if (address->sa_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(address);
    ::inet_ntop(AF_INET6, &a->sin6_addr, host, sizeof host);
    port = ntohs(a->sin6_port);
    return "[" + std::string(host) + "]:" + std::to_string(port);
  }
  const auto* a = reinterpret_cast<const sockaddr_in*>(address);
  ::inet_ntop(AF_INET, &a->sin_addr, host, sizeof host);
  port = ntohs(a->sin_port);
  return std::string(host) + ":" + std::to_string(port);
}

// A failed EPOLL_CTL_DEL is ignored, so removing a descriptor twice does not throw; failures of
// ADD and MOD throw.
void epoll_set(int epoll, int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = tag;
  if (::epoll_ctl(epoll, op, fd, &ev) != 0 && op != EPOLL_CTL_DEL)
    throw std::runtime_error(std::string("epoll_ctl failed: ") + std::strerror(errno));
}

}  // namespace

// The epoll set and the eventfd exist before the hubs are built, because a hub's reader may call
// wake() as soon as its thread starts.
SimDaemon::SimDaemon(Config config, std::shared_ptr<spdlog::logger> log)
    : m_config(std::move(config)), m_log(std::move(log)), m_read_buffer(READ_CHUNK) {
  m_epoll = canio::detail::UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  m_wake = canio::detail::UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!m_epoll || !m_wake)
    throw std::runtime_error(std::string("Cannot start: ") + std::strerror(errno));
  listen_socket();
  epoll_set(m_epoll.get(), EPOLL_CTL_ADD, m_listen.get(), EPOLLIN, TAG_LISTEN);
  epoll_set(m_epoll.get(), EPOLL_CTL_ADD, m_wake.get(), EPOLLIN, TAG_WAKE);
  for (const auto& bus : m_config.buses)
    m_hubs.push_back(std::make_unique<BusHub>(bus, [this] { wake(); }));
}

// Joining the readers here, before any other member goes, keeps m_wake open for their last wake()
// calls.
SimDaemon::~SimDaemon() {
  m_hubs.clear();  // their readers call wake() until they have stopped
}

// Tries each address getaddrinfo returns, in order, and keeps the first socket that both binds and
// listens. `error` ends with the errno of the last failure, or EADDRNOTAVAIL if the list was
// empty.
void SimDaemon::listen_socket() {
  const auto& [host, port] = m_config.listen;
  const std::string wanted =
      (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (const int rc = ::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
      rc != 0)
    throw std::runtime_error("Cannot listen on " + wanted + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);
  int error = EADDRNOTAVAIL;
  for (const addrinfo* ai = found; ai; ai = ai->ai_next) {
    canio::detail::UniqueFd fd(
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol));
    if (!fd) {
      error = errno;
      continue;
    }
    const int one = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0 || ::listen(fd.get(), 64) != 0) {
      error = errno;
      continue;
    }
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&bound), &length);
    m_address = endpoint_text(reinterpret_cast<const sockaddr*>(&bound));
    // The port is parsed from the text after the last colon; for example, "[::1]:40000" gives
    // 40000.
    m_port = static_cast<uint16_t>(std::stoi(m_address.substr(m_address.rfind(':') + 1)));
    m_listen = std::move(fd);
    return;
  }
  throw std::runtime_error("Cannot listen on " + wanted + ": " + std::strerror(error));
}

// Any number of writes between two reads of the eventfd yield one EPOLLIN, and the read in run()
// resets the counter.
void SimDaemon::wake() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n =
      ::write(m_wake.get(), &one, sizeof one);  // full counter: awake anyway
}

// m_stop is atomic, and the eventfd write interrupts epoll_wait so the loop condition is checked
// promptly.
void SimDaemon::stop() {
  m_stop.store(true);
  wake();
}

BusHub* SimDaemon::find_hub(const std::string& name) {
  for (const auto& hub : m_hubs)
    if (hub->name() == name) return hub.get();
  return nullptr;
}

// Each pass waits until an event or the earliest hold deadline, handles every ready descriptor,
// then flushes and reaps clients.
void SimDaemon::run(int signal_fd) {
  if (signal_fd >= 0) epoll_set(m_epoll.get(), EPOLL_CTL_ADD, signal_fd, EPOLLIN, TAG_SIGNAL);
  m_log->info("Listening on {}", m_address);
  epoll_event events[64];
  while (!m_stop.load()) {
    const int n = ::epoll_wait(m_epoll.get(), events, 64, next_timeout_ms(steady_now()));
    if (n < 0) {
      if (errno == EINTR) continue;
      m_log->error("epoll_wait failed: {}", std::strerror(errno));
      break;
    }
    const double now = steady_now();
    for (int i = 0; i < n; ++i) {
      const uint64_t tag = events[i].data.u64;
      if (tag == TAG_LISTEN) {
        accept_clients();
      } else if (tag == TAG_WAKE) {
        uint64_t count;
        [[maybe_unused]] const ssize_t r = ::read(m_wake.get(), &count, sizeof count);
        take_device_frames();
      } else if (tag == TAG_SIGNAL) {
        signalfd_siginfo info{};
        if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
          const int signo = static_cast<int>(info.ssi_signo);
          m_log->info("Stopping on {}", signo == SIGINT    ? std::string("SIGINT")
                                        : signo == SIGTERM ? std::string("SIGTERM")
                                                           : "signal " + std::to_string(signo));
          m_stop.store(true);
        }
      } else if (auto it = m_clients.find(tag); it != m_clients.end() && !it->second.closing) {
        handle_client(it->second, events[i].events, now);
      }
    }
    flush_and_reap(now);
  }
  // Passing INFINITY is at or after any deadline, so every hold ends and the last flush writes
  // what the socket accepts without waiting.
  for (auto& [id, client] : m_clients) {
    if (client.closing) continue;
    client.conn->release_if_due(INFINITY);
    client.conn->flush();  // what fits in the socket now; no waiting
    close_client(client, "closed by the daemon");
  }
  m_clients.clear();
  // The signalfd belongs to the caller, so it is only removed from the epoll set, not closed.
  if (signal_fd >= 0) epoll_set(m_epoll.get(), EPOLL_CTL_DEL, signal_fd, 0, TAG_SIGNAL);
  m_log->info("Stopped");
}

// Accepts until the non-blocking listening socket reports EAGAIN. A client over the limit gets one
// error reply and is never added to m_clients. Its connection is destroyed at the end of the
// iteration, which closes the socket.
void SimDaemon::accept_clients() {
  for (;;) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    canio::detail::UniqueFd fd(::accept4(m_listen.get(), reinterpret_cast<sockaddr*>(&peer),
                                         &length, SOCK_NONBLOCK | SOCK_CLOEXEC));
    if (!fd) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK)
        m_log->warn("Accepting a connection failed: {}", std::strerror(errno));
      return;
    }
    const std::string name = endpoint_text(reinterpret_cast<const sockaddr*>(&peer));
    // The session uses this filter to ask whether a bus name is served; the check is a lookup in
    // m_hubs.
    const auto served = [this](std::string_view bus) {
      return find_hub(std::string(bus)) != nullptr;
    };
    auto conn = std::make_unique<ClientConnection>(std::move(fd), name, served);
    if (m_clients.size() >= static_cast<std::size_t>(m_config.max_clients)) {
      m_log->warn("Client {} turned away: {} clients connected already", name, m_clients.size());
      conn->reply(canio::socketcand::format_error("too many clients"));
      continue;  // closed with the connection
    }
    const int one = 1;  // records are small and latency matters more than packet count
    ::setsockopt(conn->fd(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const uint64_t id = FIRST_CLIENT_ID + m_next_id++;
    epoll_set(m_epoll.get(), EPOLL_CTL_ADD, conn->fd(), EPOLLIN | EPOLLRDHUP, id);
    m_log->info("Client {} connected", name);
    conn->reply(canio::socketcand::hi_record);
    m_clients.emplace(id, Client{id, std::move(conn)});
  }
}

// Input is handled first because reading can close the client. EPOLLHUP and EPOLLERR also lead to
// a read, which lets read() report the closure.
void SimDaemon::handle_client(Client& client, uint32_t events, double now) {
  if (events & (EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR)) {
    handle_input(client, now);
    if (client.closing) return;
  }
  if (events & EPOLLOUT) flush(client);
}

// m_events is reused across reads and cleared first. Replies go out in the order the session
// produced them, before frames from the same read are passed on.
void SimDaemon::handle_input(Client& client, double now) {
  ClientConnection& conn = *client.conn;
  std::string_view bytes;
  switch (conn.read(m_read_buffer.data(), m_read_buffer.size(), bytes)) {
    case ClientConnection::ReadResult::NOTHING:
      return;
    case ClientConnection::ReadResult::CLOSED:
      close_client(client, "disconnected");
      return;
    case ClientConnection::ReadResult::DATA:
      break;
  }
  m_events.clear();
  conn.session().feed(bytes, m_events);
  if (m_events.opened) {
    client.hub = find_hub(conn.session().bus());
    m_log->info("Client {} opened {}", conn.peer(), conn.session().bus());
  }
  std::size_t errors_seen = 0;
  for (const auto& reply : m_events.replies) {
    conn.reply(reply);
    if (reply.rfind("< error ", 0) != 0) continue;
    // The first refusal of a client is worth a warning; a client that keeps sending garbage is not
    // worth a flood of them.
    if (conn.refused + errors_seen == 0)
      m_log->warn("Client {} refused: {} (further refusals at debug level)", conn.peer(),
                  std::string_view(reply).substr(8, reply.size() - 10));
    else
      m_log->debug("Client {} refused: {}", conn.peer(),
                   std::string_view(reply).substr(8, reply.size() - 10));
    ++errors_seen;
  }
  conn.refused += errors_seen;
  // After the raw-mode "< ok >" has gone out on its own: the frames wait a moment, so a client that
  // reads the reply only now does not find frames in the same read.
  if (m_events.raw_started) {
    conn.hold(now + m_config.raw_hold);
    m_log->info("Client {} in raw mode on {}", conn.peer(), conn.session().bus());
  }
  // Until the client has opened a served bus, client.hub is null and its frames are discarded.
  if (m_events.frames.empty() || !client.hub) return;
  for (auto& frame : m_events.frames) {
    // Frames are stamped and renamed in place, so other clients and the devices get the same copy.
    frame.timestamp = canio::now_seconds();
    frame.channel = client.hub->name();
    ++conn.frames_in;
    fan_out(*client.hub, frame, &client);
    client.hub->send(frame);
  }
}

// A frame is queued for raw-mode clients on the same hub, skipping the sender and clients already
// closing. `dropping` makes a run of losses log one warning when it starts and one notice when the
// client reads again.
void SimDaemon::fan_out(const BusHub& hub, const canio::Message& frame, const Client* sender) {
  for (auto& [id, client] : m_clients) {
    if (&client == sender || client.hub != &hub || client.closing ||
        client.conn->session().mode() != SocketcandSession::Mode::RAW)
      continue;
    ClientConnection& conn = *client.conn;
    if (conn.queue_frame(frame)) {
      client.dirty = true;
      if (conn.dropping) {
        conn.dropping = false;
        m_log->info("Client {} reads again ({} frames lost so far)", conn.peer(), conn.dropped);
      }
    } else if (!conn.dropping) {
      conn.dropping = true;
      m_log->warn("Client {} is not reading: its frames are dropped", conn.peer());
    }
  }
}

// m_device_frames is cleared per hub, so one hub's frames never reach another hub's clients. With
// no sender, every raw-mode client on the bus gets them.
void SimDaemon::take_device_frames() {
  for (const auto& hub : m_hubs) {
    m_device_frames.clear();
    hub->take_pending(m_device_frames);
    for (const auto& frame : m_device_frames) fan_out(*hub, frame, nullptr);
  }
}

// EPOLLOUT is requested only while output remains and no hold is set. The registration is changed
// only when that wish flips, which saves an epoll_ctl per flush.
void SimDaemon::flush(Client& client) {
  ClientConnection& conn = *client.conn;
  client.dirty = false;
  const auto result = conn.flush();
  if (result == ClientConnection::FlushResult::FAILED) {
    close_client(client, "connection lost");
    return;
  }
  // While output is held back there is nothing to wait for; the timeout releases it.
  const bool want_out =
      result == ClientConnection::FlushResult::PENDING && conn.held_until() == 0.0;
  if (want_out != client.want_out) {
    client.want_out = want_out;
    epoll_set(m_epoll.get(), EPOLL_CTL_MOD, conn.fd(),
              EPOLLIN | EPOLLRDHUP | (want_out ? static_cast<uint32_t>(EPOLLOUT) : 0u), client.id);
  }
}

// Only marks and deregisters the client. The Client and its socket live on until flush_and_reap()
// or the end of run() erases them, so references held during the current pass stay valid.
void SimDaemon::close_client(Client& client, const char* why) {
  if (client.closing) return;
  client.closing = true;
  ClientConnection& conn = *client.conn;
  epoll_set(m_epoll.get(), EPOLL_CTL_DEL, conn.fd(), 0, client.id);
  std::string counts = fmt::format("{} frames in, {} out", conn.frames_in, conn.frames_out);
  if (conn.dropped) counts += fmt::format(", {} lost", conn.dropped);
  if (conn.refused) counts += fmt::format(", {} refused", conn.refused);
  m_log->info("Client {} {} ({})", conn.peer(), why, counts);
}

// Flushes clients whose hold has just ended or that got new frames, then erases every client
// marked closing, including those closed by this flush.
void SimDaemon::flush_and_reap(double now) {
  for (auto it = m_clients.begin(); it != m_clients.end();) {
    Client& client = it->second;
    if (!client.closing) {
      if (client.conn->release_if_due(now) || client.dirty) flush(client);
    }
    if (client.closing)
      it = m_clients.erase(it);
    else
      ++it;
  }
}

// Example: with the earliest hold due at 10.0005 and now at 10.0, ceil(0.5) gives 1 ms. Rounding
// up ensures the deadline has passed when the loop wakes. A deadline already gone gives 0, and no
// hold gives -1, so epoll_wait blocks.
int SimDaemon::next_timeout_ms(double now) const {
  double next = 0.0;
  for (const auto& [id, client] : m_clients) {
    const double due = client.conn->held_until();
    if (due != 0.0 && (next == 0.0 || due < next)) next = due;
  }
  if (next == 0.0) return -1;
  return std::max(0, static_cast<int>(std::ceil((next - now) * 1000.0)));
}

}  // namespace corvel::simd
