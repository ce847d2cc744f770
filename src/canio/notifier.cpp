/*
 * Runs one reader thread per bus, each passing received frames to every listener in order.
 * Listeners sit in a shared vector that is replaced copy-on-write under m_mutex. Adding or
 * removing one bumps m_generation, and a reader re-fetches its snapshot only when the generation
 * has changed, so a frame normally costs no lock. Errors from recv and from listeners go through
 * report, which rate-limits them per one-second window.
 */
#include "canio/notifier.h"

namespace corvel::canio {

namespace {
// Reports beyond this in one window are counted, and the count is reported once the next window
// opens.
constexpr int max_reports_per_second = 5;
}

Notifier::Notifier(Bus& bus, std::vector<Listener> listeners, ErrorHandler on_error,
                   Duration timeout)
    : Notifier(std::vector<Bus*>{&bus}, std::move(listeners), std::move(on_error), timeout) {}

Notifier::Notifier(std::vector<Bus*> buses, std::vector<Listener> listeners, ErrorHandler on_error,
                   Duration timeout)
    : m_timeout(timeout), m_on_error(std::move(on_error)) {
  auto initial = std::make_shared<std::vector<Entry>>();
  // Initial listeners draw ids from the same counter as add_listener, so all ids stay distinct.
  for (auto& listener : listeners) initial->emplace_back(m_next_id++, std::move(listener));
  m_listeners = std::move(initial);
  m_readers.reserve(buses.size());
  for (Bus* bus : buses) {
    // Raised before the thread starts, so the decrement at the loop's end always follows it.
    m_running.fetch_add(1, std::memory_order_acq_rel);
    m_readers.emplace_back([this, bus](std::stop_token stop) { read_loop(stop, bus); });
  }
}

Notifier::~Notifier() { stop(); }

Notifier::ListenerId Notifier::add_listener(Listener listener) {
  std::lock_guard lock(m_mutex);
  // Readers holding the old vector keep iterating it unchanged.
  auto next = std::make_shared<std::vector<Entry>>(*m_listeners);
  const ListenerId id = m_next_id++;
  next->emplace_back(id, std::move(listener));
  m_listeners = std::move(next);
  // Bumped after the swap, so a reader that sees the new value gets the new vector from
  // snapshot().
  m_generation.fetch_add(1, std::memory_order_release);
  return id;
}

void Notifier::remove_listener(ListenerId id) {
  std::lock_guard lock(m_mutex);
  auto next = std::make_shared<std::vector<Entry>>(*m_listeners);
  // An unknown id leaves the list as it was but still bumps the generation.
  std::erase_if(*next, [id](const Entry& e) { return e.first == id; });
  m_listeners = std::move(next);
  m_generation.fetch_add(1, std::memory_order_release);
}

Notifier::Snapshot Notifier::snapshot() const {
  std::lock_guard lock(m_mutex);
  return m_listeners;
}

void Notifier::stop() {
  std::lock_guard lock(m_stop_mutex);
  // Every reader is asked to stop before any is joined; each notices only between receives, after
  // up to m_timeout.
  for (auto& reader : m_readers) reader.request_stop();
  for (auto& reader : m_readers)
    if (reader.joinable()) reader.join();
}

void Notifier::report(std::exception_ptr error, const std::string& where) {
  std::lock_guard lock(m_report_mutex);
  const auto now = std::chrono::steady_clock::now();
  // Six errors within 0.4 s: the sixth is suppressed, and the first error after the window ends is
  // preceded by "1 further errors were not reported".
  if (now - m_window_start >= std::chrono::seconds(1)) {
    if (m_suppressed > 0) {
      auto note = std::make_exception_ptr(std::runtime_error(
          std::to_string(m_suppressed) + " further errors were not reported"));
      m_suppressed = 0;
      m_on_error ? m_on_error(note, where) : report_to_stderr(note, where);
    }
    m_window_start = now;
    m_reports_in_window = 0;
  }
  if (m_reports_in_window >= max_reports_per_second) {
    ++m_suppressed;
    return;
  }
  ++m_reports_in_window;
  // A throwing handler falls back to stderr instead of escaping into the reader thread.
  try {
    m_on_error ? m_on_error(error, where) : report_to_stderr(error, where);
  } catch (...) {
    report_to_stderr(std::current_exception(), "error handler of a notifier");
  }
}

void Notifier::read_loop(std::stop_token stop, Bus* bus) {
  uint64_t seen = m_generation.load(std::memory_order_acquire);
  Snapshot listeners = snapshot();
  while (!stop.stop_requested()) {
    std::optional<Message> frame;
    try {
      frame = bus->recv(m_timeout);
    } catch (...) {
      // Any recv error ends the reader, but it is reported only if it did not come from shutdown
      // or a stop.
      if (!bus->is_shut_down() && !stop.stop_requested())
        report(std::current_exception(), "reader of " + bus->channel_info());
      break;
    }
    if (!frame) continue;
    const uint64_t now = m_generation.load(std::memory_order_acquire);
    // Listener changes take effect from the next frame, so a removed listener may still get the
    // frame in hand.
    if (now != seen) {
      seen = now;
      listeners = snapshot();
    }
    for (const auto& [id, listener] : *listeners) {
      try {
        listener(*frame);
      } catch (...) {
        // The remaining listeners still get the frame.
        report(std::current_exception(), "listener of " + bus->channel_info());
      }
    }
  }
  m_running.fetch_sub(1, std::memory_order_acq_rel);
}

}  // namespace corvel::canio
