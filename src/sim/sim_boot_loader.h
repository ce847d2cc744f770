#pragma once
// A simulated boot-loader device on a SimHost: BootLoaderCore (boot_loader_core.h) answering the
// loader frames addressed to it and, once JUMP_TO_APP has started an application from its flash
// and `start_delay` has passed on the host's clock, that application on the J1939 network as a
// SimJ1939Node: it claims the device's address and answers requests for software identification
// (PGN 65242) with the version now in flash in the devices' form — a 4-character label, the
// version, "*" ("VER 1.4.2+17*", no field count). In boot mode the J1939 side is silent: no claim,
// no answers. Started on a host, the device is in boot mode.
//
// Faults: the device's named fault (SimDevice::set_fault) is one of boot_fault.h's names, or none.
// Their parameters, the answer cuts and the start delay are set with the methods below.
//
// Thread safety: the hooks run on the host's worker; every public method may be called from any
// thread (one lock guards the core).
//
//   auto boot = std::make_shared<SimBootLoader>("boot17", BootLoaderConfig{.address = 17});
//   host.add(boot);
//   boot->set_fault("stop_after_chunks");
//   boot->set_chunk_limit(3);
#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ihex/address_map.h"
#include "j1939/name.h"
#include "sim/boot_loader_core.h"
#include "sim/sim_j1939_node.h"

namespace corvel::sim {

class SimBootLoader : public SimJ1939Node {
 public:
  static constexpr const char* kind_name = "boot-loader";
  // Seconds from JUMP_TO_APP to the application's address claim, unless set otherwise.
  static constexpr double default_start_delay = 0.5;

  SimBootLoader(std::string name, BootLoaderConfig config = {},
                j1939::NAME j1939_name = j1939::NAME(j1939::NAME::Fields{
                    .identity = 17017, .arbitrary_address_capable = true}));

  std::vector<std::string> faults() const override;

  void set_start_delay(double seconds);
  void set_chunk_limit(std::size_t chunks);
  void set_wrong_version(std::string version);
  void set_answer_cuts(std::vector<std::size_t> cuts);

  // Leaves the application for the boot loader, as a power cycle into boot mode: loader frames are
  // answered again at once; the J1939 side falls silent on the host's worker right after.
  void reset_to_boot();

  BootMode mode() const;
  // Whether the application runs on the J1939 network (the delay after the jump has passed).
  bool application_running() const { return m_app_running.load(); }
  ihex::AddressMap flash() const;
  std::optional<std::string> reported_version() const;
  std::size_t requests() const;
  std::string last_refusal() const;

  void on_start() override;
  void on_stop() override;
  void on_frame(const canio::Message& frame) override;
  void on_timer(int timer) override;

 protected:
  // Software identification from the application now in flash; the node's answers otherwise.
  std::optional<std::vector<uint8_t>> answer_request(uint32_t pgn, int requester) override;

 private:
  enum Timer : int { APP_START = 0, APP_STOP = 1 };

  void sync_faults_locked() const;
  // On the worker only.
  void start_application();
  void stop_application();

  std::atomic<bool> m_app_running{false};  // written on the worker only
  mutable std::mutex m_mutex;              // guards the two below
  mutable BootLoaderCore m_core;  // mutable: faults follow the device's named fault on every read
  double m_start_delay = default_start_delay;
};

}  // namespace corvel::sim
