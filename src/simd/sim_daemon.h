#pragma once
// corvel-sim's socketcand server: one listening socket, one I/O thread (the caller of run()) that
// multiplexes every client with epoll, and one BusHub per served bus that joins the bus to the
// simulated devices on the in-process virtual channel of the same name.
//
// A frame a client sends reaches every other client in raw mode on the same bus (never back to its
// sender, as on a CAN socket) and the devices; a frame a device sends reaches every client in raw
// mode on its bus. Frames are stamped with the daemon's receive time.
//
// Nothing a client does affects another: bad input is refused with an "< error … >" reply, a client
// that does not read loses its own frames, one that vanishes mid-record is simply closed. Clients
// beyond `max_clients` are told "< error too many clients >" and closed.
//
//   SimDaemon daemon(config, make_sim_logger(false));   // listens; throws std::runtime_error
//   SimHost host("vcan0");  host.add(node);             // the devices on bus vcan0
//   daemon.run(signal_fd);                              // until stop() or a signal arrives
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "canio/interfaces/fd.h"
#include "canio/interfaces/socketcand_protocol.h"
#include "simd/bus_hub.h"
#include "simd/client_connection.h"

namespace spdlog {
class logger;
}

namespace corvel::simd {

class SimDaemon {
 public:
  struct Config {
    canio::socketcand::HostPort listen{"127.0.0.1", 29536};
    std::vector<std::string> buses{"vcan0"};
    int max_clients = 16;
    // How long frames wait after the raw-mode "< ok >", so that reply arrives alone.
    double raw_hold = 0.1;
  };

  // Binds and listens (port 0: a free one) and opens the buses' virtual channels. Throws
  // std::runtime_error "Cannot listen on <host>:<port>: <reason>".
  SimDaemon(Config config, std::shared_ptr<spdlog::logger> log);
  ~SimDaemon();
  SimDaemon(const SimDaemon&) = delete;
  SimDaemon& operator=(const SimDaemon&) = delete;

  // Where it listens, e.g. "127.0.0.1:29536" or "[::1]:40000", with the port actually bound.
  const std::string& address() const { return m_address; }
  uint16_t port() const { return m_port; }

  // Logs "Listening on <address>" and serves until stop() is called or a signal is read from
  // `signal_fd` (a signalfd; -1 for none). Closes every client before it returns.
  void run(int signal_fd = -1);
  // Ends run() soon; any thread, also a signal handler.
  void stop();

 private:
  struct Client {
    uint64_t id;
    std::unique_ptr<ClientConnection> conn;
    BusHub* hub = nullptr;  // the bus it opened
    bool closing = false;
    bool dirty = false;     // frames queued since the last flush
    bool want_out = false;  // registered for EPOLLOUT
  };

  void listen_socket();
  void accept_clients();
  void handle_client(Client& client, uint32_t events, double now);
  void handle_input(Client& client, double now);
  void fan_out(const BusHub& hub, const canio::Message& frame, const Client* sender);
  void take_device_frames();
  void flush(Client& client);
  void close_client(Client& client, const char* why);
  void flush_and_reap(double now);
  int next_timeout_ms(double now) const;
  BusHub* find_hub(const std::string& name);
  void wake();

  const Config m_config;
  std::shared_ptr<spdlog::logger> m_log;
  canio::detail::UniqueFd m_listen;
  canio::detail::UniqueFd m_epoll;
  canio::detail::UniqueFd m_wake;  // eventfd: frames from the devices, or stop()
  std::string m_address;
  uint16_t m_port = 0;
  std::atomic<bool> m_stop{false};

  // I/O thread only.
  std::unordered_map<uint64_t, Client> m_clients;
  uint64_t m_next_id = 0;
  std::vector<char> m_read_buffer;
  SocketcandSession::Events m_events;
  std::vector<canio::Message> m_device_frames;

  std::vector<std::unique_ptr<BusHub>> m_hubs;  // last: their readers call wake()
};

}  // namespace corvel::simd
