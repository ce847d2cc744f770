#pragma once
// SimHost puts simulated devices on one CAN channel in-process. It opens its own bus (the virtual
// interface by default, so a tool on the same channel name sees the devices' frames), reads it on
// the adapter layer's reader thread (a canio Notifier) and runs one worker thread of its own for
// timers and posted work. Device hooks run one at a time for the whole host, under the host's hook
// turn: a frame from the bus is handed to the devices right on the reader thread (no hop to the
// worker, so a device answers a request as soon as its last CAN frame is read); timers and posted
// work run on the worker.
//
// The worker sleeps on a condition variable until a timer falls due (by the host's SimClock) or
// work is posted; it never polls.
//
// Devices come and go at run time from any thread: add() starts a device (on_start in a hook
// turn), remove() stops it (on_stop) and returns once it is off the host. A frame a device sends
// goes to the bus (the other receivers of the channel) and to the host's other devices, in the
// order sent, never back to the sender. stop() (also run by the destructor) stops every device,
// then the worker, then the bus.
//   auto clock = std::make_shared<ManualClock>();
//   SimHost host("bench0", clock);                 // canio::CanInitializationError
//   host.add(node);                                // std::shared_ptr<SimDevice>
//   clock->advance(0.25);                          // timers due by then fire on the worker
//   host.call([&] { node->set_address(0x81); });   // runs on the worker, returns when done
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "canio/bus.h"
#include "canio/notifier.h"
#include "sim/sim_clock.h"
#include "sim/sim_device.h"

namespace corvel::sim {

class SimHost {
 public:
  // Opens the virtual bus `channel`. Without a clock the host runs on a SteadyClock.
  explicit SimHost(const std::string& channel, std::shared_ptr<SimClock> clock = nullptr);
  // Runs the devices on an already open bus of any interface; the host owns it from now on.
  SimHost(std::unique_ptr<canio::Bus> bus, std::shared_ptr<SimClock> clock = nullptr);
  ~SimHost();
  SimHost(const SimHost&) = delete;
  SimHost& operator=(const SimHost&) = delete;

  // Puts `device` on the host and starts it. Throws std::invalid_argument when the device is on a
  // host already or its name is taken here, std::logic_error once the host has stopped.
  void add(std::shared_ptr<SimDevice> device);
  // Stops `device` and takes it off the host (nothing when it is not on this host). From a device
  // hook it takes effect at once; from another thread it returns when the device is off.
  void remove(SimDevice& device);
  std::vector<std::shared_ptr<SimDevice>> devices() const;
  std::shared_ptr<SimDevice> find(std::string_view name) const;

  // Runs `fn` on the worker between two hooks and returns when it is done, rethrowing what it
  // threw; from a hook it runs at once. For changing device state from outside, and as
  // a barrier in tests: it runs after every timer due when it was called and after the devices
  // heard every frame the host's devices had sent (frames from the bus may still be on their way).
  void call(const std::function<void()>& fn);

  // A handshake for a tool that runs the host's ManualClock in step with its own frames: waits
  // until the host has heard `frames` frames from the bus in all, then until its devices have
  // handled them and every timer due by now (call()). False when the frames did not come within
  // `limit`. Not from the worker.
  bool settle(uint64_t frames, std::chrono::duration<double> limit);

  // Stops every device, the worker and the bus. Idempotent; must not be called from a hook.
  void stop();

  SimClock& clock() const { return *m_clock; }
  std::string channel_info() const { return m_bus->channel_info(); }

 private:
  friend class SimDevice;

  struct Inbound {
    canio::Message frame;
    const SimDevice* sender;  // for frames of this host's devices: not delivered back to it
  };
  struct Timer {
    double due;
    double period;  // 0 for a one-shot timer
  };
  using TimerKey = std::pair<const SimDevice*, int>;

  // For SimDevice's helpers.
  void transmit(const SimDevice& sender, canio::Message frame);
  void start_timer(const SimDevice& device, int timer, double delay, TimerMode mode);
  void stop_timer(const SimDevice& device, int timer);

  // The hook turn: held by the thread running device hooks (the reader or the worker); taken
  // before m_mutex, never while holding it.
  class Turn {
   public:
    explicit Turn(SimHost& host);
    ~Turn();
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;

   private:
    SimHost& m_host;
  };
  using DeviceList = std::vector<std::shared_ptr<SimDevice>>;

  void post(std::function<void()> task);
  void run();
  // Whether the calling thread holds the hook turn (runs a hook, or the host's own work).
  bool in_turn() const { return std::this_thread::get_id() == m_turn_thread.load(std::memory_order_acquire); }
  // On the reader: queues a frame from the bus and hands the inbox to the devices.
  void on_bus_frame(const canio::Message& frame);
  // In a turn: delivers the inbox until it is empty, frames the devices send meanwhile included.
  void drain_inbox();
  void start_device(const std::shared_ptr<SimDevice>& device);
  void stop_device(SimDevice& device);
  void deliver(const Inbound& inbound);
  std::shared_ptr<SimDevice> take_due_timer_locked(double now, int& timer);
  std::optional<double> next_due_locked() const;
  void guarded(SimDevice& device, const char* hook, const std::function<void()>& fn);

  std::unique_ptr<canio::Bus> m_bus;
  std::shared_ptr<SimClock> m_clock;
  uint64_t m_clock_subscription = 0;

  std::mutex m_turn_mutex;  // the hook turn; guards m_running and m_batch
  std::atomic<std::thread::id> m_turn_thread{};
  // Started and not stopped: get frames. Replaced, never changed in place, so a delivery keeps
  // its copy while a hook adds or removes a device.
  std::shared_ptr<const DeviceList> m_running = std::make_shared<const DeviceList>();
  std::vector<Inbound> m_batch;  // the inbox being delivered; its storage is reused

  mutable std::mutex m_mutex;  // guards everything below but the worker itself
  std::condition_variable m_wake;
  DeviceList m_devices;  // in the order they were added
  std::vector<Inbound> m_inbox;
  std::deque<std::function<void()>> m_tasks;
  std::map<TimerKey, Timer> m_timers;
  uint64_t m_heard = 0;  // frames from the bus so far
  std::condition_variable m_heard_changed;
  bool m_stopping = false;
  bool m_stopped = false;

  std::mutex m_stop_mutex;  // serialises stop()
  std::thread m_worker;
  std::unique_ptr<canio::Notifier> m_notifier;  // last: feeds the inbox once everything exists
};

}  // namespace corvel::sim
