// corvel-sim: a socketcand daemon on loopback whose buses carry simulated bench devices.
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sys/signalfd.h>

#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <variant>
#include <vector>

#include "canio/interfaces/fd.h"
#include "sim/sim_host.h"
#include "simd/sim_daemon.h"
#include "simd/sim_devices.h"
#include "simd/sim_log.h"
#include "simd/sim_options.h"

using namespace corvel;

int main(int argc, char** argv) {
  const auto parsed = simd::parse_sim_options(std::vector<std::string>(argv + 1, argv + argc));
  if (const auto* exit = std::get_if<simd::SimExit>(&parsed)) {
    std::fputs(exit->out.c_str(), stdout);
    std::fputs(exit->err.c_str(), stderr);
    return exit->status;
  }
  const auto& options = std::get<simd::SimOptions>(parsed);
  auto log = simd::make_sim_logger(options.verbose);

  // The stop signals are read from a signalfd by the I/O thread; blocked here, before any thread
  // starts, they stay blocked in every thread.
  // Whoever started us may have left them ignored (a shell's background job), and an ignored
  // signal never reaches the signalfd.
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  canio::detail::UniqueFd signal_fd(::signalfd(-1, &stop_signals, SFD_CLOEXEC | SFD_NONBLOCK));
  if (!signal_fd) {
    log->error("Cannot watch for stop signals");
    return 1;
  }

  try {
    simd::SimDaemon daemon(
        {.listen = options.listen, .buses = options.buses, .max_clients = options.max_clients},
        log);
    // The devices' hosts go before the daemon's buses when main ends.
    std::map<std::string, std::unique_ptr<sim::SimHost>> hosts;
    for (const auto& spec : options.devices) {
      auto& host = hosts[spec.bus];
      if (!host) host = std::make_unique<sim::SimHost>(spec.bus);
      auto device = simd::make_device(spec);
      host->add(device);
      log->info("Device {} ({}) at address {} on {}", device->name(), device->kind(),
                device->address(), spec.bus);
    }
    // Every device has started (claimed its address) before the first client can talk to it.
    for (auto& [bus, host] : hosts) host->call([] {});
    daemon.run(signal_fd.get());
    for (auto& [bus, host] : hosts) host->stop();
  } catch (const std::exception& e) {
    log->error("{}", e.what());
    return 1;
  }
  return 0;
}
