#pragma once
// Runs the real corvel-sim (build/bin/corvel-sim) as a child process for end-to-end tests: on a
// free loopback port, with the devices you name, and returns once it listens. Readiness is the
// daemon's own log line "INFO:corv.sim:Listening on 127.0.0.1:<port>" (it is started with
// --listen 127.0.0.1:0, so the kernel picks the port and nothing can take it in between); no
// sleeping. The daemon's whole log is kept for assertions.
//
//   CorvelSim sim({"--node", "100"});        // throws std::runtime_error (with the log) on failure
//   sim.channel()                            // "vcan0@127.0.0.1:40123"
//   sim.wait_for_log("in raw mode on vcan0", 2);   // until two clients receive the bus's frames
//   EXPECT_EQ(sim.stop(), 0);                // SIGTERM; the destructor does it too
//
// Channel form for Corvel's socketcand interface: "<bus>@<host>:<port>" — the bus name first (what
// the client sends in "< open <bus> >"; letters, digits, '_', '-', '.'), then '@', the host, ':'
// and the port; an IPv6 host goes in brackets ("vcan0@[::1]:40123"). channel() builds it. In
// `corvel -c -Z` (see tests/e2e) the bus is set up and connected with these console lines:
//
//   can0
//   set -p can/0 can_interface socketcand
//   set -p can/0 can_channel vcan0@127.0.0.1:<port>
//   can start
//
// python-can connects with can.Bus(interface="socketcand", host="127.0.0.1", port=<port>,
// channel="vcan0").
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace corvel::testing {

class CorvelSim {
 public:
  // Starts corvel-sim with `args` (device options such as {"--node", "100"}, "--bus", "-v"; a
  // --listen given here replaces the default 127.0.0.1:0) and waits up to `start_timeout` for
  // "Listening on". Throws std::runtime_error, with the daemon's output, when it exits or does not
  // get there in time.
  explicit CorvelSim(std::vector<std::string> args = {},
                     std::chrono::milliseconds start_timeout = std::chrono::seconds(20));
  ~CorvelSim();
  CorvelSim(const CorvelSim&) = delete;
  CorvelSim& operator=(const CorvelSim&) = delete;

  uint16_t port() const { return m_port; }
  // "<bus>@127.0.0.1:<port>", the channel text for can_interface socketcand.
  std::string channel(const std::string& bus = "vcan0") const;
  pid_t pid() const { return m_pid; }

  // Everything the daemon wrote to standard error and standard output so far.
  std::string log() const;
  // Waits until `text` occurs at least `count` times in the log; false when the time ran out or
  // the daemon ended first.
  bool wait_for_log(const std::string& text, int count = 1,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  // How often `text` occurs in the log now.
  int count_in_log(const std::string& text) const;

  // Sends `signal` and waits for the daemon to end: its exit status, 128 + the signal number when
  // a signal ended it, -1 when it was still running after `timeout` (then it is killed). Later
  // calls return the same status.
  int stop(int signal = SIGTERM, std::chrono::milliseconds timeout = std::chrono::seconds(10));
  bool running() const;

 private:
  void read_output(int fd);

  pid_t m_pid = -1;
  uint16_t m_port = 0;
  int m_status = -1;
  bool m_reaped = false;

  mutable std::mutex m_mutex;  // guards m_log and m_eof
  mutable std::condition_variable m_changed;
  std::string m_log;
  bool m_eof = false;
  std::thread m_reader;
};

}  // namespace corvel::testing
