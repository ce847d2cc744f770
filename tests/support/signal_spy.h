#pragma once
// SignalSpy<Args…>: records every emission of one signal (origin and payload) for assertions.
// It listens while it lives; emissions arrive when the test runs a delivery pass, or on the
// engine's scheduler thread when the engine runs: the spy may be read from any thread, and hands
// out copies.
//
//   SignalSpy<std::string, std::string> disconnects(engine, can_disconnect);
//   … engine.signals().process_queue();
//   EXPECT_EQ(disconnects.count(), 1u);
//   EXPECT_EQ(disconnects.last().origin, "can/0");
//   EXPECT_EQ(disconnects.arg<0>(0), "virtual");
#include <cstddef>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "engine/engine.h"
#include "engine/signals.h"

namespace corvel::testing {

template <class... Args>
class SignalSpy {
public:
  struct Emission {
    std::string origin;
    std::tuple<Args...> args;
  };

  SignalSpy(SignalHub& hub, const SignalType<Args...>& sig)
      : m_connection(hub.listen(sig, this, [this](const std::string& origin, const Args&... args) {
          std::lock_guard lock(m_lock);
          m_emissions.push_back({origin, std::tuple<Args...>(args...)});
        })) {}
  SignalSpy(Engine& engine, const SignalType<Args...>& sig) : SignalSpy(engine.signals(), sig) {}
  SignalSpy(const SignalSpy&) = delete;
  SignalSpy& operator=(const SignalSpy&) = delete;

  size_t count() const {
    std::lock_guard lock(m_lock);
    return m_emissions.size();
  }
  bool empty() const { return count() == 0; }
  std::vector<Emission> emissions() const {
    std::lock_guard lock(m_lock);
    return m_emissions;
  }
  Emission at(size_t i) const {
    std::lock_guard lock(m_lock);
    return m_emissions.at(i);
  }
  Emission last() const {
    std::lock_guard lock(m_lock);
    return m_emissions.back();
  }
  // The I-th payload item of emission `i`.
  template <size_t I>
  auto arg(size_t i) const {
    std::lock_guard lock(m_lock);
    return std::get<I>(m_emissions.at(i).args);
  }
  std::vector<std::string> origins() const {
    std::lock_guard lock(m_lock);
    std::vector<std::string> out;
    for (const auto& e : m_emissions) out.push_back(e.origin);
    return out;
  }
  void clear() {
    std::lock_guard lock(m_lock);
    m_emissions.clear();
  }
  void disconnect() { m_connection.disconnect(); }

private:
  mutable std::mutex m_lock;  // guards m_emissions
  std::vector<Emission> m_emissions;
  SignalConnection m_connection;
};

}  // namespace corvel::testing
