/*
 * Connects to a socketcand daemon over TCP and exchanges CAN frames as text records. The
 * constructor parses the channel, connects to the first resolved address that answers, and runs
 * the handshake. After that, sends format records and push them through send_text under one mutex,
 * while recv feeds socket bytes into m_parser and decodes frame records. Every wait goes through
 * detail::wait_ready with a waker, so shutdown or a cancel request ends it early. fail stores the
 * first connection failure; from then on state is BusOff and sends are refused with ENOTCONN.
 */
#include "canio/interfaces/socketcand_bus.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "canio/errors.h"

namespace corvel::canio {

namespace {

using Clock = std::chrono::steady_clock;

CanInitializationError bad_channel(const std::string& text) {
  return CanInitializationError("Invalid socketcand channel '" + text +
                                "': expected <bus>@<host>:<port>");
}

// Clamped at zero so that a deadline already passed never gives wait_ready a negative time.
std::chrono::duration<double> left_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration<double>(deadline - Clock::now());
  return left.count() < 0 ? std::chrono::duration<double>::zero() : left;
}

}  // namespace

// Text before the first '@' is the bus name. Without '@', host and port keep their defaults, so
// "can0" gives localhost:29536. The address part inherits those defaults, so "can0@:1234" keeps
// localhost, and port 0 is refused.
SocketcandChannel parse_socketcand_channel(const std::string& text) {
  SocketcandChannel result;
  const auto at = text.find('@');
  result.bus = text.substr(0, at);
  if (!socketcand::valid_bus_name(result.bus)) throw bad_channel(text);
  if (at == std::string::npos) return result;

  const auto address = socketcand::parse_host_port(std::string_view(text).substr(at + 1),
                                                   {result.host, result.port});
  if (!address || address->port == 0) throw bad_channel(text);
  result.host = address->host;
  result.port = address->port;
  return result;
}

SocketcandBus::SocketcandBus(const std::string& channel, Options options)
    : m_text(channel), m_channel(parse_socketcand_channel(channel)), m_options(std::move(options)) {
  // The attempt waits on its own waker, so a cancel that comes too late leaves the bus usable.
  std::stop_callback cancel(m_options.cancel, [this] { m_cancel_waker.wake(); });
  // The stop_callback lives only until the constructor returns, so Options::cancel can end the
  // connect and handshake waits but nothing later.
  if (m_options.cancel.stop_requested()) throw CanInitializationError(texts::connection_cancelled, ECANCELED);
  connect_socket();
  handshake();
}

SocketcandBus::~SocketcandBus() { shutdown(); }

std::string SocketcandBus::channel_info() const { return "socketcand " + m_text; }

// BusOff only once fail has stored a reason; the daemon's error records never change the state.
BusState SocketcandBus::state() const {
  std::lock_guard lock(m_status_mutex);
  return m_failure.empty() ? BusState::ErrorActive : BusState::BusOff;
}

std::optional<std::string> SocketcandBus::status_text() const {
  std::lock_guard lock(m_status_mutex);
  if (!m_failure.empty()) return m_failure;
  if (!m_last_error.empty()) return "socketcand error: " + m_last_error;
  return std::nullopt;
}

std::size_t SocketcandBus::discarded_bytes() const {
  std::lock_guard lock(m_status_mutex);
  return m_discarded_garbage + m_discarded_records;
}

// Tries each getaddrinfo result in order with a non-blocking connect bounded by connect_timeout. A
// refusal or time-out moves on to the next address, so the thrown error carries the last failure,
// while a cancel aborts at once.
void SocketcandBus::connect_socket() {
  const std::string where = "Could not connect to socketcand at " + m_channel.host + ":" +
                            std::to_string(m_channel.port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = ::getaddrinfo(m_channel.host.c_str(), std::to_string(m_channel.port).c_str(),
                               &hints, &found);
  if (rc != 0) throw CanInitializationError(where + ": " + ::gai_strerror(rc));
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, ::freeaddrinfo);

  int last_error = ECONNREFUSED;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    detail::UniqueFd fd(::socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                                 ai->ai_protocol));
    if (!fd) {
      last_error = errno;
      continue;
    }
    if (::connect(fd.get(), ai->ai_addr, ai->ai_addrlen) != 0) {
      // EINPROGRESS is the usual answer of a non-blocking connect; the real outcome is read from
      // SO_ERROR once the socket is writable.
      if (errno != EINPROGRESS) {
        last_error = errno;
        continue;
      }
      const auto ready = detail::wait_ready(fd.get(), POLLOUT, m_cancel_waker, m_options.connect_timeout);
      if (ready == detail::Ready::Woken) throw CanInitializationError(texts::connection_cancelled, ECANCELED);
      if (ready == detail::Ready::Timeout) {
        last_error = ETIMEDOUT;
        continue;
      }
      int error = 0;
      socklen_t len = sizeof error;
      ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) {
        last_error = error;
        continue;
      }
    }
    const int one = 1;  // frames are small and latency matters more than packet count
    ::setsockopt(fd.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    m_fd = std::move(fd);
    return;
  }
  throw os_initialization_error(where, last_error);
}

// Records already in the parser are used before the socket is read again, since one read may carry
// several records. Socket errors surface as CanInitializationError with their code kept.
std::string SocketcandBus::expect_record(const char* step, Clock::time_point deadline) {
  for (;;) {
    if (auto record = m_parser.next_record()) return *record;
    if (m_eof)
      throw CanInitializationError(std::string("socketcand closed the connection while waiting for ") + step);
    const auto ready = detail::wait_ready(m_fd.get(), POLLIN, m_cancel_waker, left_until(deadline));
    if (ready == detail::Ready::Woken) throw CanInitializationError(texts::connection_cancelled, ECANCELED);
    if (ready == detail::Ready::Timeout)
      throw CanInitializationError(std::string("socketcand did not answer in time while waiting for ") + step);
    try {
      if (!read_some()) m_eof = true;
    } catch (const CanOperationError& e) {
      throw CanInitializationError(e.what(), e.error_code());
    }
  }
}

// One deadline covers the greeting and both requests together. Records arrive trimmed, so the
// answers are compared with a bare "hi" and "ok".
void SocketcandBus::handshake() {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(m_options.handshake_timeout);
  const std::string greeting = expect_record("its greeting", deadline);
  if (greeting != "hi")
    throw CanInitializationError("Unexpected socketcand greeting: < " + greeting + " >");
  try {
    for (const std::string& request : {socketcand::format_open(m_channel.bus), std::string(socketcand::rawmode_record)}) {
      send_text(request);
      const std::string answer = expect_record(("the answer to " + request).c_str(), deadline);
      if (answer != "ok")
        throw CanInitializationError("socketcand refused " + request + ": < " + answer + " >");
    }
  } catch (const CanOperationError& e) {
    throw CanInitializationError(e.what(), e.error_code());
  }
}

// Loops over partial sends and waits for room when the socket is full; the send_timeout deadline
// applies per call. MSG_NOSIGNAL turns a closed peer into EPIPE instead of a signal. A time-out
// before any byte has left throws but keeps the bus usable.
void SocketcandBus::send_text(const std::string& text) {
  std::lock_guard lock(m_send_mutex);
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(m_options.send_timeout);
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::send(m_fd.get(), text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (n >= 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      const int code = errno;
      fail(code == EPIPE || code == ECONNRESET ? texts::connection_closed : "Connection lost");
      throw os_operation_error("socketcand send failed", code);
    }
    const auto ready = detail::wait_ready(m_fd.get(), POLLOUT, m_waker, left_until(deadline));
    if (ready == detail::Ready::Woken) throw CanOperationError(texts::bus_shut_down);
    if (ready == detail::Ready::Timeout) {
      // A record cut in half would corrupt the stream for every later record.
      if (done > 0) fail("Connection stalled in the middle of a record");
      throw os_operation_error("socketcand send timed out", ETIMEDOUT);
    }
  }
}

// Returning true on EAGAIN treats a wake-up with nothing to read as an empty read, not as end of
// stream.
bool SocketcandBus::read_some() {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(m_fd.get(), buffer, sizeof buffer, 0);
    if (n > 0) {
      m_parser.feed(std::string_view(buffer, static_cast<std::size_t>(n)));
      return true;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
    const int code = errno;
    fail("Connection lost");
    throw os_operation_error("socketcand receive failed", code);
  }
}

// Keeps only the first reason, so later follow-on errors do not hide the cause.
void SocketcandBus::fail(const std::string& reason) {
  std::lock_guard lock(m_status_mutex);
  if (m_failure.empty()) m_failure = reason;
}

// format_send writes only the ID, DLC and data, so remote and error frames are refused with EINVAL
// before anything is sent.
void SocketcandBus::send_internal(const Message& frame) {
  if (frame.is_remote_frame || frame.is_error_frame)
    throw CanOperationError("socketcand cannot send remote or error frames", EINVAL);
  {
    std::lock_guard lock(m_status_mutex);
    if (!m_failure.empty()) throw CanOperationError(m_failure, ENOTCONN);
  }
  send_text(socketcand::format_send(frame));
}

// All frames are checked first, so one bad frame means none is sent. The records go out in a
// single send_text call, which writes everything or throws; sent is set only after that.
void SocketcandBus::send_burst_internal(std::span<const Message> frames, std::size_t& sent) {
  for (const auto& frame : frames)
    if (frame.is_remote_frame || frame.is_error_frame)
      throw CanOperationError("socketcand cannot send remote or error frames", EINVAL);
  {
    std::lock_guard lock(m_status_mutex);
    if (!m_failure.empty()) throw CanOperationError(m_failure, ENOTCONN);
  }
  std::lock_guard lock(m_burst_mutex);
  m_burst.clear();
  for (const auto& frame : frames) socketcand::append_send(m_burst, frame);
  send_text(m_burst);
  sent = frames.size();
}

// Buffered records are decoded before the socket is read, so frames sent before the daemon closed
// are still returned. End of stream throws only once the parser is empty, and a time-out or
// shutdown returns nothing.
std::optional<Message> SocketcandBus::recv_internal(Duration timeout) {
  const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  for (;;) {
    while (auto record = m_parser.next_record()) {
      {
        std::lock_guard lock(m_status_mutex);
        // Copied under the status mutex because discarded_bytes reads it from other threads.
        m_discarded_garbage = m_parser.discarded();
      }
      const auto kind = socketcand::record_kind(*record);
      if (kind == "frame") {
        if (auto frame = socketcand::parse_frame(*record, m_channel.bus)) return frame;
        std::lock_guard lock(m_status_mutex);
        m_discarded_records += record->size() + 4;  // with "< " and " >"
      } else if (kind == "error") {
        std::lock_guard lock(m_status_mutex);
        // Drops "error " (6 characters): "error bus down" stores "bus down", and a bare "error"
        // stores an empty text.
        m_last_error = record->size() > 6 ? record->substr(6) : std::string();
      }
      // "ok" and other answers carry nothing for the receive path.
    }
    {
      std::lock_guard lock(m_status_mutex);
      m_discarded_garbage = m_parser.discarded();
    }
    if (m_eof) {
      fail(texts::connection_closed);
      throw CanOperationError(texts::connection_closed, ECONNRESET);
    }
    const auto ready = detail::wait_ready(m_fd.get(), POLLIN, m_waker, left_until(deadline));
    if (ready != detail::Ready::Data) return std::nullopt;
    if (!read_some()) m_eof = true;
  }
}

// ::shutdown ends the connection in both directions while leaving the descriptor open.
void SocketcandBus::shutdown_internal() {
  m_waker.wake();
  // Closing the descriptor waits for the destructor: another thread may still be in poll() on it.
  if (m_fd) ::shutdown(m_fd.get(), SHUT_RDWR);
}

}  // namespace corvel::canio
