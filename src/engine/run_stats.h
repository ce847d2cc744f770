#pragma once
// Call counts and total times per job and per signal, collected while the profiler (-f) is on.
// The scheduler and the signal hub record into it only when a RunStats object is installed, so an
// ordinary run pays one pointer test per call.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace corvel {

class RunStats {
public:
  struct Entry {
    uint64_t calls = 0;
    std::chrono::nanoseconds total{0};
    std::chrono::nanoseconds longest{0};
  };

  void record_job(const std::string& name, std::chrono::nanoseconds took) { add(m_jobs, name, took); }
  void record_signal(const std::string& name, std::chrono::nanoseconds took) {
    add(m_signals, name, took);
  }
  void record_command(const std::string& name, std::chrono::nanoseconds took) {
    add(m_commands, name, took);
  }

  std::map<std::string, Entry> jobs() const { return copy(m_jobs); }
  std::map<std::string, Entry> signals() const { return copy(m_signals); }
  std::map<std::string, Entry> commands() const { return copy(m_commands); }

private:
  void add(std::map<std::string, Entry>& table, const std::string& name, std::chrono::nanoseconds took) {
    std::lock_guard lock(m_mutex);
    auto& e = table[name];
    ++e.calls;
    e.total += took;
    if (took > e.longest) e.longest = took;
  }
  std::map<std::string, Entry> copy(const std::map<std::string, Entry>& table) const {
    std::lock_guard lock(m_mutex);
    return table;
  }

  mutable std::mutex m_mutex;  // guards the three tables
  std::map<std::string, Entry> m_jobs;
  std::map<std::string, Entry> m_signals;
  std::map<std::string, Entry> m_commands;
};

}  // namespace corvel
