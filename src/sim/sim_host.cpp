#include "sim/sim_host.h"

#include <stdexcept>

#include "canio/interfaces.h"
#include "canio/report.h"

namespace corvel::sim {

SimHost::SimHost(const std::string& channel, std::shared_ptr<SimClock> clock)
    : SimHost(canio::open_bus("virtual", channel, 0), std::move(clock)) {}

SimHost::SimHost(std::unique_ptr<canio::Bus> bus, std::shared_ptr<SimClock> clock)
    : m_bus(std::move(bus)), m_clock(clock ? std::move(clock) : std::make_shared<SteadyClock>()) {
  m_clock_subscription = m_clock->subscribe([this] {
    std::lock_guard lock(m_mutex);
    m_wake.notify_all();
  });
  m_worker = std::thread([this] { run(); });
  auto on_frame = [this](const canio::Message& frame) { on_bus_frame(frame); };
  m_notifier =
      std::make_unique<canio::Notifier>(*m_bus, std::vector<canio::Notifier::Listener>{on_frame});
}

SimHost::Turn::Turn(SimHost& host) : m_host(host) {
  m_host.m_turn_mutex.lock();
  m_host.m_turn_thread.store(std::this_thread::get_id(), std::memory_order_release);
}

SimHost::Turn::~Turn() {
  m_host.m_turn_thread.store(std::thread::id(), std::memory_order_release);
  m_host.m_turn_mutex.unlock();
}

SimHost::~SimHost() {
  stop();
}

void SimHost::stop() {
  std::lock_guard serial(m_stop_mutex);
  if (!m_worker.joinable()) return;
  m_notifier->stop();
  {
    std::lock_guard lock(m_mutex);
    m_stopping = true;
    m_wake.notify_all();
  }
  m_worker.join();
  m_clock->unsubscribe(m_clock_subscription);
  m_bus->shutdown();
}

void SimHost::add(std::shared_ptr<SimDevice> device) {
  if (!device) throw std::invalid_argument("No device given");
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) throw std::logic_error("The device host has stopped");
    for (const auto& d : m_devices)
      if (d->name() == device->name())
        throw std::invalid_argument("A device named '" + device->name() +
                                    "' is on the host already");
    SimHost* none = nullptr;
    if (!device->m_host.compare_exchange_strong(none, this))
      throw std::invalid_argument("Device '" + device->name() + "' is on a host already");
    m_devices.push_back(device);
  }
  if (in_turn())
    start_device(device);
  else
    post([this, device] { start_device(device); });
}

void SimHost::remove(SimDevice& device) {
  if (device.m_host.load() != this) return;
  if (in_turn()) {
    stop_device(device);
    return;
  }
  call([this, &device] { stop_device(device); });
}

std::vector<std::shared_ptr<SimDevice>> SimHost::devices() const {
  std::lock_guard lock(m_mutex);
  return m_devices;
}

std::shared_ptr<SimDevice> SimHost::find(std::string_view name) const {
  std::lock_guard lock(m_mutex);
  for (const auto& d : m_devices)
    if (d->name() == name) return d;
  return nullptr;
}

void SimHost::call(const std::function<void()>& fn) {
  if (in_turn()) {
    fn();
    return;
  }
  std::mutex done_mutex;
  std::condition_variable done_cv;
  bool done = false;
  std::exception_ptr error;
  post([&] {
    try {
      fn();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(done_mutex);
    done = true;
    done_cv.notify_all();
  });
  std::unique_lock lock(done_mutex);
  done_cv.wait(lock, [&] { return done; });
  if (error) std::rethrow_exception(error);
}

bool SimHost::settle(uint64_t frames, std::chrono::duration<double> limit) {
  {
    std::unique_lock lock(m_mutex);
    if (!m_heard_changed.wait_for(lock, limit, [&] { return m_heard >= frames || m_stopping; })) return false;
    if (m_stopping) return false;
  }
  // The frames are handled; one pass of the worker runs the timers due by now and anything the
  // devices posted while handling them.
  call([] {});
  return true;
}

void SimHost::post(std::function<void()> task) {
  std::lock_guard lock(m_mutex);
  if (m_stopping) throw std::logic_error("The device host has stopped");
  m_tasks.push_back(std::move(task));
  m_wake.notify_all();
}

void SimHost::transmit(const SimDevice& sender, canio::Message frame) {
  {
    // The host's own devices are queued first, so a call() made after the tool saw the frame runs
    // after they heard it. A hook's frames are delivered by the turn it runs in (the reader's
    // drain or the worker's loop); only a frame sent from elsewhere needs the worker woken.
    std::lock_guard lock(m_mutex);
    if (!m_stopping && m_devices.size() > 1) {
      canio::Message heard = frame;
      heard.is_rx = true;
      heard.timestamp = canio::now_seconds();
      m_inbox.push_back({std::move(heard), &sender});
      if (!in_turn()) m_wake.notify_all();
    }
  }
  frame.is_rx = false;
  try {
    m_bus->send(frame);
  } catch (...) {
    canio::report_to_stderr(std::current_exception(), "sim device " + sender.name() + " send");
  }
}

void SimHost::on_bus_frame(const canio::Message& frame) {
  {
    std::lock_guard lock(m_mutex);
    if (m_stopping) return;
    m_inbox.push_back({frame, nullptr});
  }
  {
    // Waits for a hook running on the worker; then the devices hear the frame on this thread.
    Turn turn(*this);
    drain_inbox();
  }
  // Counted once handled (here or by the worker's turn that took it first): settle() relies on it.
  std::lock_guard lock(m_mutex);
  ++m_heard;
  m_heard_changed.notify_all();
}

void SimHost::drain_inbox() {
  for (;;) {
    {
      std::lock_guard lock(m_mutex);
      if (m_inbox.empty()) return;
      m_batch.swap(m_inbox);
    }
    for (const auto& inbound : m_batch) deliver(inbound);
    m_batch.clear();
  }
}

void SimHost::start_timer(const SimDevice& device, int timer, double delay, TimerMode mode) {
  std::lock_guard lock(m_mutex);
  const double period = mode == TimerMode::REPEAT ? std::max(delay, 1e-6) : 0.0;
  m_timers[{&device, timer}] = Timer{m_clock->now() + delay, period};
  m_wake.notify_all();  // the worker may be waiting for a later deadline
}

void SimHost::stop_timer(const SimDevice& device, int timer) {
  std::lock_guard lock(m_mutex);
  m_timers.erase({&device, timer});
}

void SimHost::guarded(SimDevice& device, const char* hook, const std::function<void()>& fn) {
  try {
    fn();
  } catch (...) {
    canio::report_to_stderr(std::current_exception(), "sim device " + device.name() + " " + hook);
  }
}

void SimHost::start_device(const std::shared_ptr<SimDevice>& device) {
  if (device->m_host.load() != this) return;  // removed before it started
  guarded(*device, "on_start", [&] { device->on_start(); });
  if (device->m_host.load() != this) return;
  auto running = std::make_shared<DeviceList>(*m_running);
  running->push_back(device);
  m_running = std::move(running);
}

void SimHost::stop_device(SimDevice& device) {
  if (device.m_host.load() != this) return;
  guarded(device, "on_stop", [&] { device.on_stop(); });
  auto running = std::make_shared<DeviceList>(*m_running);
  std::erase_if(*running, [&](const auto& d) { return d.get() == &device; });
  m_running = std::move(running);
  std::shared_ptr<SimDevice> keep;  // the device may be released with its last entry here
  {
    std::lock_guard lock(m_mutex);
    for (auto it = m_devices.begin(); it != m_devices.end(); ++it)
      if (it->get() == &device) {
        keep = *it;
        m_devices.erase(it);
        break;
      }
    std::erase_if(m_timers, [&](const auto& entry) { return entry.first.first == &device; });
    device.m_host.store(nullptr, std::memory_order_release);
  }
}

void SimHost::deliver(const Inbound& inbound) {
  // A copy of the list: a hook may add or remove devices while the frame is handed round.
  const std::shared_ptr<const DeviceList> running = m_running;
  for (const auto& device : *running)
    if (device.get() != inbound.sender && device->m_host.load() == this)
      guarded(*device, "on_frame", [&] { device->on_frame(inbound.frame); });
}

std::shared_ptr<SimDevice> SimHost::take_due_timer_locked(double now, int& timer) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->second.due > now) continue;
    const SimDevice* device = it->first.first;
    timer = it->first.second;
    if (it->second.period > 0) {
      // A clock that jumped far ahead fires a repeating timer once, not once per missed period.
      it->second.due += it->second.period;
      if (it->second.due <= now) it->second.due = now + it->second.period;
    } else {
      m_timers.erase(it);
    }
    for (const auto& d : *m_running)
      if (d.get() == device) return d;
    return nullptr;  // not started yet, or stopping: the tick is lost
  }
  return nullptr;
}

std::optional<double> SimHost::next_due_locked() const {
  std::optional<double> next;
  for (const auto& [key, t] : m_timers)
    if (!next || t.due < *next) next = t.due;
  return next;
}

void SimHost::run() {
  for (;;) {
    // The turn first, then the lock: the reader takes them in that order too.
    std::optional<Turn> turn;
    turn.emplace(*this);
    std::unique_lock lock(m_mutex);
    if (m_stopping) break;
    // Timers first: a call() posted after a ManualClock::advance() then runs after every timer
    // that the advance made due, which is what a test waiting on call() expects.
    int timer = 0;
    const double now = m_clock->now();
    if (auto device = take_due_timer_locked(now, timer)) {
      lock.unlock();
      guarded(*device, "on_timer", [&] { device->on_timer(timer); });
      continue;
    }
    if (!m_inbox.empty()) {
      lock.unlock();
      drain_inbox();
      continue;
    }
    if (!m_tasks.empty()) {
      auto task = std::move(m_tasks.front());
      m_tasks.pop_front();
      lock.unlock();
      task();
      continue;
    }
    // The lock has been held since the inbox and the tasks were found empty: nothing is missed.
    // A frame the reader queues meanwhile is its own to deliver once the turn is free.
    turn.reset();
    if (auto next = next_due_locked(); !next)
      m_wake.wait(lock);
    else if (*next > now)
      m_clock->wait_until(m_wake, lock, *next);
  }
  // Tasks still queued (a remove() waiting on its call()) run before the devices stop.
  Turn turn(*this);
  for (;;) {
    std::function<void()> task;
    {
      std::lock_guard lock(m_mutex);
      if (m_tasks.empty()) break;
      task = std::move(m_tasks.front());
      m_tasks.pop_front();
    }
    task();
  }
  DeviceList devices;
  {
    std::lock_guard lock(m_mutex);
    devices = m_devices;
  }
  for (const auto& device : devices) stop_device(*device);
}

}  // namespace corvel::sim
