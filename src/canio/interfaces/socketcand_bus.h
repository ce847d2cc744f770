#pragma once
// The `socketcand` interface: a TCP client of the socketcand daemon in raw mode. Channel text
// "<bus>@<host>:<port>", e.g. "vcan0@127.0.0.1:29536"; the host defaults to localhost and the
// port to 29536 (an IPv6 host goes in brackets: "can0@[::1]:29536").
//
// Opening connects, waits for "< hi >", opens the bus and switches to raw mode, each step within
// the handshake time-out; a daemon that refuses or stalls is a CanInitializationError, and so is a
// request on Options::cancel while it waits ("Connection attempt cancelled"). Received
// frames keep the daemon's time stamps. When the daemon closes the connection the frames it sent
// before are still delivered, then `recv` throws "Connection closed by peer"; from then on
// `status_text` says why and `state` is BusOff. Open a new bus to reconnect.
#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>

#include "canio/bus.h"
#include "canio/interfaces/fd.h"
#include "canio/interfaces/socketcand_protocol.h"

namespace corvel::canio {

struct SocketcandChannel {
  std::string bus;
  std::string host = "localhost";
  uint16_t port = 29536;
};

// Throws CanInitializationError "Invalid socketcand channel '<text>': expected <bus>@<host>:<port>".
SocketcandChannel parse_socketcand_channel(const std::string& text);

class SocketcandBus final : public Bus {
public:
  struct Options {
    std::chrono::duration<double> connect_timeout{5.0};
    std::chrono::duration<double> handshake_timeout{5.0};
    // How long a send waits for room in the connection when the daemon does not read.
    std::chrono::duration<double> send_timeout{1.0};
    // Ends a connection attempt that is still waiting on the daemon.
    std::stop_token cancel;
  };

  explicit SocketcandBus(const std::string& channel) : SocketcandBus(channel, Options{}) {}
  SocketcandBus(const std::string& channel, Options options);
  ~SocketcandBus() override;

  std::string channel_info() const override;
  BusState state() const override;
  std::optional<std::string> status_text() const override;
  // Bytes of the stream skipped as garbage so far.
  std::size_t discarded_bytes() const;

protected:
  void send_internal(const Message& frame) override;
  // The frames' records in one write.
  void send_burst_internal(std::span<const Message> frames, std::size_t& sent) override;
  std::optional<Message> recv_internal(Duration timeout) override;
  void shutdown_internal() override;

private:
  void connect_socket();
  void handshake();
  std::string expect_record(const char* step, std::chrono::steady_clock::time_point deadline);
  void send_text(const std::string& text);
  // Reads what the socket has into the parser. False at end of stream. Throws on socket errors.
  bool read_some();
  void fail(const std::string& reason);

  const std::string m_text;
  const SocketcandChannel m_channel;
  const Options m_options;
  detail::UniqueFd m_fd;
  detail::Waker m_waker;         // shutdown wakes a waiting recv or send
  detail::Waker m_cancel_waker;  // Options::cancel wakes the connection attempt

  std::mutex m_send_mutex;  // serialises writers so records never interleave
  std::mutex m_burst_mutex;  // guards m_burst
  std::string m_burst;       // a burst's records; its storage is reused

  // Used only by the thread in recv (and by the constructor before any other thread exists).
  socketcand::RecordParser m_parser;
  bool m_eof = false;

  mutable std::mutex m_status_mutex;  // guards the four fields below
  std::string m_failure;              // why the connection is gone; empty while it is up
  std::string m_last_error;           // text of the daemon's last "< error … >" record
  std::size_t m_discarded_garbage = 0;  // the parser's count, copied after each read
  std::size_t m_discarded_records = 0;  // frame records that did not decode
};

}  // namespace corvel::canio
