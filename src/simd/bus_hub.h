#pragma once
// The link between one bus the daemon serves and the simulated devices on it: a virtual bus on the
// in-process channel named like the bus (the devices' SimHost opens the same channel). Frames the
// clients send go out on it; frames the devices send are collected by a reader thread of its own,
// which calls `wake` when the first of a batch arrives, so the daemon's I/O thread sleeps in one
// place and picks them all up with take_pending().
//
// Frames between clients do not pass through here: the daemon hands them over directly.
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "canio/interfaces/virtual_bus.h"
#include "canio/message.h"

namespace corvel::simd {

class BusHub {
 public:
  // Opens the virtual channel `name`; `wake` is called on the reader thread.
  BusHub(std::string name, std::function<void()> wake);
  ~BusHub();
  BusHub(const BusHub&) = delete;
  BusHub& operator=(const BusHub&) = delete;

  const std::string& name() const { return m_name; }
  // Hands a client's frame to the devices. Never throws: a refused frame is counted.
  void send(const canio::Message& frame);
  // Moves the frames the devices sent since the last call to the end of `out`.
  void take_pending(std::vector<canio::Message>& out);
  std::size_t refused() const;

 private:
  void read_loop(std::stop_token stop);

  const std::string m_name;
  std::function<void()> m_wake;
  canio::VirtualBus m_bus;

  mutable std::mutex m_mutex;  // guards the two fields below
  std::vector<canio::Message> m_pending;
  std::size_t m_refused = 0;

  std::jthread m_reader;  // last: starts once everything above exists
};

}  // namespace corvel::simd
