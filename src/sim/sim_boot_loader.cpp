#include "sim/sim_boot_loader.h"

#include "j1939/protocol.h"

namespace corvel::sim {

SimBootLoader::SimBootLoader(std::string name, BootLoaderConfig config, j1939::NAME j1939_name)
    : SimJ1939Node(std::move(name), config.address, j1939_name, kind_name),
      m_core(std::move(config)) {}

std::vector<std::string> SimBootLoader::faults() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < boot_fault_count; ++i)
    names.emplace_back(boot_fault_name(static_cast<BootFault>(i)));
  return names;
}

void SimBootLoader::sync_faults_locked() const {
  m_core.clear_faults();
  if (const auto fault = to_boot_fault(this->fault())) m_core.set_fault(*fault);
}

void SimBootLoader::on_start() {
  // The boot loader runs first; the node claims its address only once the application starts.
}

void SimBootLoader::on_frame(const canio::Message& frame) {
  BootReaction reaction;
  double delay = 0;
  {
    std::lock_guard lock(m_mutex);
    sync_faults_locked();
    reaction = m_core.receive(frame);
    delay = m_start_delay;
  }
  for (const auto& out : reaction.frames) send(out);
  if (reaction.event == BootEvent::jumped) start_timer(APP_START, delay);
  if (m_app_running) SimJ1939Node::on_frame(frame);
}

void SimBootLoader::on_timer(int timer) {
  switch (timer) {
    case APP_START:
      return start_application();
    case APP_STOP:
      return stop_application();
    default:
      SimJ1939Node::on_timer(timer);
  }
}

void SimBootLoader::start_application() {
  {
    std::lock_guard lock(m_mutex);
    // Nothing when the device went back to boot mode in the meantime.
    if (m_core.mode() != BootMode::application) return;
  }
  m_app_running = true;
  claim_address();
}

void SimBootLoader::stop_application() {
  m_app_running = false;
}

std::optional<std::vector<uint8_t>> SimBootLoader::answer_request(uint32_t pgn, int requester) {
  if (pgn != j1939::J1939_PGN_SOFT) return SimJ1939Node::answer_request(pgn, requester);
  // Asked each time, so a version fault switched while the application runs shows at once.
  std::lock_guard lock(m_mutex);
  sync_faults_locked();
  return m_core.software_identification();
}

void SimBootLoader::on_stop() {
  stop_timer(APP_START);
  stop_timer(APP_STOP);
  stop_application();
  SimJ1939Node::on_stop();
}

void SimBootLoader::reset_to_boot() {
  {
    std::lock_guard lock(m_mutex);
    m_core.reset_to_boot();
  }
  // The application starts and stops only on the host's worker, so a start and a stop never
  // cross; a timer due at once takes the stop there.
  stop_timer(APP_START);
  start_timer(APP_STOP, 0.0);
}

void SimBootLoader::set_start_delay(double seconds) {
  std::lock_guard lock(m_mutex);
  m_start_delay = seconds;
}

void SimBootLoader::set_chunk_limit(std::size_t chunks) {
  std::lock_guard lock(m_mutex);
  m_core.set_chunk_limit(chunks);
}

void SimBootLoader::set_wrong_version(std::string version) {
  std::lock_guard lock(m_mutex);
  m_core.set_wrong_version(std::move(version));
}

void SimBootLoader::set_answer_cuts(std::vector<std::size_t> cuts) {
  std::lock_guard lock(m_mutex);
  m_core.set_answer_cuts(std::move(cuts));
}

BootMode SimBootLoader::mode() const {
  std::lock_guard lock(m_mutex);
  return m_core.mode();
}

ihex::AddressMap SimBootLoader::flash() const {
  std::lock_guard lock(m_mutex);
  return m_core.flash().content();
}

std::optional<std::string> SimBootLoader::reported_version() const {
  std::lock_guard lock(m_mutex);
  sync_faults_locked();
  return m_core.reported_version();
}

std::size_t SimBootLoader::requests() const {
  std::lock_guard lock(m_mutex);
  return m_core.requests();
}

std::string SimBootLoader::last_refusal() const {
  std::lock_guard lock(m_mutex);
  return m_core.last_refusal();
}

}  // namespace corvel::sim
