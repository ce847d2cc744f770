#pragma once
// Bench: the simulated devices the `bench` commands put on virtual CAN channels inside the running
// program. Each channel gets one sim::SimHost (its own virtual bus and worker thread, which runs
// every device timer), made when the first device goes onto the channel and stopped when the last
// one leaves; the console thread only adds, removes and switches faults, and never waits for a
// device's timers.
//
// Devices are numbered from 1 in the order they were added; a number is never given twice, so a
// script that removed device 2 still finds device 3 under its number.
//
// Threads: every operation may be called from any thread (commands come from the console, timers
// and later the GUI); one lock guards the table and the hosts.
//
//   Bench bench;
//   int index = bench.add(BenchKind::hbridge, 208, "vcan0");   // BenchError, candb/hbridge errors
//   bench.set_fault(index, "overcurrent");
//   for (const auto& row : bench.list()) …
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace corvel::sim {
class SimDevice;
class SimHost;
}  // namespace corvel::sim

namespace corvel::bench {

// What users and scripts read when a bench command cannot be carried out.
class BenchError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class BenchKind { hbridge, bootloader, node };

// "hbridge", "bootloader", "node".
std::string_view to_string(BenchKind kind);
std::optional<BenchKind> to_bench_kind(std::string_view name);
// Where a kind goes when no address is given: 208, 128, 100.
int default_address(BenchKind kind);
// The kinds' names in the order users see them.
std::vector<std::string> kind_names();
// The faults a kind offers (without "none").
std::vector<std::string> kind_faults(BenchKind kind);
// Every fault any kind offers, then "none": the fixed choice list of `bench fault`.
std::vector<std::string> fault_choices();

// One row of the listing.
struct BenchRow {
  int index;
  BenchKind kind;
  int address;
  std::string channel;
  std::string state;  // "running", "boot mode", "application", "starting application"
  std::string fault;  // "none" when the device runs normally
};

class Bench {
 public:
  static constexpr const char* default_channel = "vcan0";

  Bench();
  ~Bench();
  Bench(const Bench&) = delete;
  Bench& operator=(const Bench&) = delete;

  // Puts a new device of `kind` at `address` (0-253) on the virtual channel `channel` and starts
  // it; returns its number. Throws BenchError when the address is taken on that channel, and what
  // the device throws when it cannot be built (the H-bridge module's data files).
  int add(BenchKind kind, int address, const std::string& channel = default_channel);
  // Stops the device and takes it off the bench; BenchError "No bench device <index>".
  void remove(int index);
  // Switches the device into `fault`, or back to normal with "none". BenchError for an unknown
  // number and for a fault its kind does not offer (naming the ones it does).
  void set_fault(int index, const std::string& fault);
  // The number of the device of `kind` at `address` on `channel`, when there is one.
  std::optional<int> find(BenchKind kind, int address, const std::string& channel) const;
  std::vector<BenchRow> list() const;
  std::shared_ptr<sim::SimDevice> device(int index) const;

  // Stops every device and host. Idempotent; the bench stays usable.
  void stop();

 private:
  struct Placed {
    int index;
    BenchKind kind;
    std::string channel;
    std::shared_ptr<sim::SimDevice> device;
  };

  const Placed& placed_locked(int index) const;
  sim::SimHost& host_locked(const std::string& channel);

  mutable std::mutex m_lock;                                     // guards everything below
  std::map<std::string, std::unique_ptr<sim::SimHost>> m_hosts;  // by channel
  std::vector<Placed> m_devices;                                 // in the order they were added
  int m_next_index = 1;
};

}  // namespace corvel::bench
