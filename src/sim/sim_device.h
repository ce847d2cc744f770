#pragma once
// The base of every simulated bench device. A device lives on a SimHost, which calls its hooks on
// the host's one worker thread, one call at a time for the whole host: device code needs no lock of
// its own for what only its hooks touch.
//
// A device has a name (unique on its host), a kind ("j1939-node", "memory-server", ...), a bus
// address, and may be switched into one of the faults its kind lists (set_fault from any thread;
// the hooks read fault() or fault_is()). Its helpers send frames and run timers through the host;
// a device that is not on a host sends nothing.
//
//   class Beacon : public SimDevice {
//    public:
//     Beacon() : SimDevice("beacon", "beacon", 0x80) {}
//     void on_start() override { start_timer(TICK, 0.1, TimerMode::REPEAT); }
//     void on_timer(int) override { send(frame); }
//   };
//   host.add(std::make_shared<Beacon>());
#include <atomic>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "canio/message.h"

namespace corvel::sim {

class SimHost;

enum class TimerMode { ONCE, REPEAT };

class SimDevice {
 public:
  SimDevice(std::string name, std::string kind, int address);
  virtual ~SimDevice();
  SimDevice(const SimDevice&) = delete;
  SimDevice& operator=(const SimDevice&) = delete;

  const std::string& name() const { return m_name; }
  const std::string& kind() const { return m_kind; }
  int address() const { return m_address.load(std::memory_order_relaxed); }
  void set_address(int address) { m_address.store(address, std::memory_order_relaxed); }

  // The faults this kind of device can be switched into; none by default.
  virtual std::vector<std::string> faults() const { return {}; }
  // Switches to `fault`, or back to normal operation with "". Throws std::invalid_argument
  // "Unknown fault '<fault>' for <name>" for a name faults() does not list.
  void set_fault(std::string fault);
  std::string fault() const;
  bool fault_is(std::string_view fault) const;

  // True while the device is on a host.
  bool attached() const { return m_host.load(std::memory_order_acquire) != nullptr; }

  // Hooks, called by the host on its worker thread. A hook that throws is reported on standard
  // error and the host goes on.
  virtual void on_start() {}  // the device was added to the host
  virtual void on_stop() {}   // the device is being removed, or the host stops
  // Every frame on the channel but the device's own: from the bus, and those other devices of the
  // same host sent (marked received, as the bus would deliver them).
  virtual void on_frame(const canio::Message& frame) {}
  virtual void on_timer(int timer) {}

 protected:
  // Sends `frame` to the bus and to the host's other devices; dropped when not on a host. A frame
  // the adapter refuses is reported on standard error.
  void send(canio::Message frame);
  // The host clock's time in seconds (0 when not on a host).
  double now() const;
  // (Re)starts timer `timer` of this device: on_timer(timer) after `delay` seconds, and every
  // `delay` seconds after that with TimerMode::REPEAT. Ignored when not on a host.
  void start_timer(int timer, double delay, TimerMode mode = TimerMode::ONCE);
  void stop_timer(int timer);

 private:
  friend class SimHost;

  const std::string m_name;
  const std::string m_kind;
  std::atomic<int> m_address;
  std::atomic<SimHost*> m_host{nullptr};  // set and cleared by the host
  mutable std::mutex m_fault_mutex;       // guards m_fault
  std::string m_fault;
};

}  // namespace corvel::sim
