#pragma once
// A simulated boot-loader device on a SimHost: BootLoaderCore (boot_loader_core.h) answering the
// loader frames addressed to it, and, once JUMP_TO_APP started an application from its flash and
// `start_delay` has passed on the host's clock, that application (sim_application.h) on the J1939
// network, reporting the software version now in flash.
//
// Faults: the device's named fault (SimDevice::set_fault) is one of boot_fault.h's names, or none.
// Their parameters, the answer cuts and the start delay are set with the methods below.
//
// Thread safety: the hooks run on the host's worker; every public method may be called from any
// thread (one lock guards the core).
//
//   auto boot = std::make_shared<SimBootLoader>("boot17", BootLoaderConfig{.address = 17}, app);
//   host.add(boot);
//   boot->set_fault("stop_after_chunks"); boot->set_chunk_limit(3);
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "ihex/address_map.h"
#include "sim/boot_loader_core.h"
#include "sim/sim_application.h"
#include "sim/sim_device.h"

namespace corvel::sim {

class SimBootLoader : public SimDevice {
public:
  static constexpr const char* kind_name = "boot-loader";
  // Seconds from JUMP_TO_APP to the application's start, unless set otherwise.
  static constexpr double default_start_delay = 0.5;

  // `application` may be empty: the device then starts no J1939 presence after a jump.
  SimBootLoader(std::string name, BootLoaderConfig config = {},
                std::shared_ptr<SimApplication> application = nullptr);

  std::vector<std::string> faults() const override;

  void set_start_delay(double seconds);
  void set_chunk_limit(std::size_t chunks);
  void set_wrong_version(std::string version);
  void set_answer_cuts(std::vector<std::size_t> cuts);

  // Leaves the application for the boot loader, as a power cycle into boot mode: loader frames are
  // answered again at once; the application stops on the host's worker right after.
  void reset_to_boot();

  BootMode mode() const;
  // Whether the application has started (the delay after the jump has passed).
  bool application_running() const;
  ihex::AddressMap flash() const;
  std::optional<std::string> reported_version() const;
  std::size_t requests() const;
  std::string last_refusal() const;

  void on_frame(const canio::Message& frame) override;
  void on_timer(int timer) override;
  void on_stop() override;

private:
  enum Timer : int { APP_START = 1, APP_STOP = 2 };

  void sync_faults_locked() const;
  // On the worker only.
  void stop_application();

  const std::shared_ptr<SimApplication> m_application;
  std::atomic<bool> m_app_running{false};  // written on the worker only
  mutable std::mutex m_mutex;               // guards the two below
  mutable BootLoaderCore m_core;  // mutable: faults follow the device's named fault on every read
  double m_start_delay = default_start_delay;
};

}  // namespace corvel::sim
