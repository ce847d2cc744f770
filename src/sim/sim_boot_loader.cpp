#include "sim/sim_boot_loader.h"

namespace corvel::sim {

SimBootLoader::SimBootLoader(std::string name, BootLoaderConfig config,
                             std::shared_ptr<SimApplication> application)
    : SimDevice(std::move(name), kind_name, config.address),
      m_application(std::move(application)),
      m_core(std::move(config)) {}

std::vector<std::string> SimBootLoader::faults() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < boot_fault_count; ++i)
    names.emplace_back(boot_fault_name(static_cast<BootFault>(i)));
  return names;
}

void SimBootLoader::sync_faults_locked() const {
  m_core.clear_faults();
  if (const auto fault = to_boot_fault(this->fault()))
    m_core.set_fault(*fault);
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
  for (const auto& out : reaction.frames)
    send(out);
  if (reaction.event == BootEvent::jumped)
    start_timer(APP_START, delay);
}

void SimBootLoader::on_timer(int timer) {
  if (timer == APP_STOP) {
    stop_application();
    return;
  }
  if (timer != APP_START)
    return;
  std::optional<Bytes> software_id;
  {
    std::lock_guard lock(m_mutex);
    sync_faults_locked();
    // Nothing when the device went back to boot mode in the meantime.
    software_id = m_core.software_identification();
  }
  if (!software_id)
    return;
  m_app_running = true;
  if (m_application)
    m_application->start(m_core.config().address, *software_id);
}

void SimBootLoader::stop_application() {
  if (m_app_running.exchange(false) && m_application)
    m_application->stop();
}

void SimBootLoader::on_stop() {
  stop_timer(APP_START);
  stop_timer(APP_STOP);
  stop_application();
}

void SimBootLoader::reset_to_boot() {
  {
    std::lock_guard lock(m_mutex);
    m_core.reset_to_boot();
  }
  // The application is started and stopped only on the host's worker, so a start and a stop never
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

bool SimBootLoader::application_running() const { return m_app_running.load(); }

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
