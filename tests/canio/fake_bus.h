#pragma once
// A scripted bus for the tests of the shared machinery (Notifier, periodic tasks): frames pushed
// with `inject` are received, sends are recorded, and either direction can be told to fail.
#include <condition_variable>
#include <deque>
#include <mutex>

#include "canio/bus.h"
#include "canio/errors.h"

namespace corvel::canio::testing {

class FakeBus final : public Bus {
public:
  ~FakeBus() override { shutdown(); }

  void inject(const Message& frame) {
    {
      std::lock_guard lock(m_mutex);
      m_incoming.push_back(frame);
    }
    m_changed.notify_all();
  }
  // The next recv throws this error (once the injected frames are drained).
  void fail_recv_with(const std::string& text) {
    {
      std::lock_guard lock(m_mutex);
      m_recv_error = text;
    }
    m_changed.notify_all();
  }
  void fail_sends_with(int code) {
    std::lock_guard lock(m_mutex);
    m_send_error = code;
  }
  std::vector<Message> sent() const {
    std::lock_guard lock(m_mutex);
    return m_sent;
  }
  // Waits (up to `timeout`) until `count` frames were sent; returns what was sent by then.
  std::vector<Message> wait_for_sent(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout, [&] { return m_sent.size() >= count; });
    return m_sent;
  }
  std::size_t send_attempts() const {
    std::lock_guard lock(m_mutex);
    return m_send_attempts;
  }

  std::string channel_info() const override { return "fake bus"; }

protected:
  void send_internal(const Message& frame) override {
    {
      std::lock_guard lock(m_mutex);
      ++m_send_attempts;
      if (m_send_error) throw CanOperationError("fake send failure", m_send_error);
      m_sent.push_back(frame);
    }
    m_changed.notify_all();
  }
  std::optional<Message> recv_internal(Duration timeout) override {
    std::unique_lock lock(m_mutex);
    m_changed.wait_for(lock, timeout,
                       [&] { return !m_incoming.empty() || !m_recv_error.empty() || m_closed; });
    if (!m_incoming.empty()) {
      Message frame = m_incoming.front();
      m_incoming.pop_front();
      return frame;
    }
    if (!m_recv_error.empty()) throw CanOperationError(m_recv_error);
    return std::nullopt;
  }
  void shutdown_internal() override {
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
    }
    m_changed.notify_all();
  }

private:
  mutable std::mutex m_mutex;  // guards everything below
  std::condition_variable m_changed;
  std::deque<Message> m_incoming;
  std::vector<Message> m_sent;
  std::string m_recv_error;
  int m_send_error = 0;
  std::size_t m_send_attempts = 0;
  bool m_closed = false;
};

inline Message make_frame(uint32_t id, std::initializer_list<uint8_t> bytes, bool extended = true) {
  Message frame;
  frame.arbitration_id = id;
  frame.is_extended_id = extended;
  std::vector<uint8_t> data(bytes);
  frame.set_payload(data);
  return frame;
}

}  // namespace corvel::canio::testing
