/*
 * Implements the SimDevice helpers. A fault name is checked against the kind's faults() list and
 * stored under its own mutex. The send, clock and timer calls forward to the attached SimHost, or
 * do nothing when the device is detached.
 */
#include "sim/sim_device.h"

#include <algorithm>
#include <stdexcept>

#include "sim/sim_host.h"

namespace corvel::sim {

SimDevice::SimDevice(std::string name, std::string kind, int address)
    : m_name(std::move(name)), m_kind(std::move(kind)), m_address(address) {}

SimDevice::~SimDevice() = default;

void SimDevice::set_fault(std::string fault) {
  // An empty name skips the lookup in faults() altogether, so clearing a fault works for every
  // kind, even one that lists no faults.
  if (!fault.empty()) {
    const auto known = faults();
    if (std::find(known.begin(), known.end(), fault) == known.end())
      throw std::invalid_argument("Unknown fault '" + fault + "' for " + m_name);
  }
  std::lock_guard lock(m_fault_mutex);
  m_fault = std::move(fault);
}

std::string SimDevice::fault() const {
  std::lock_guard lock(m_fault_mutex);
  return m_fault;
}

bool SimDevice::fault_is(std::string_view fault) const {
  std::lock_guard lock(m_fault_mutex);
  return m_fault == fault;
}

void SimDevice::send(canio::Message frame) {
  // The host pointer is loaded once, so a concurrent detach cannot null it between the check and
  // the call.
  if (SimHost* host = m_host.load(std::memory_order_acquire))
    host->transmit(*this, std::move(frame));
}

double SimDevice::now() const {
  SimHost* host = m_host.load(std::memory_order_acquire);
  return host ? host->clock().now() : 0.0;
}

void SimDevice::start_timer(int timer, double delay, TimerMode mode) {
  if (SimHost* host = m_host.load(std::memory_order_acquire))
    host->start_timer(*this, timer, delay, mode);
}

void SimDevice::stop_timer(int timer) {
  if (SimHost* host = m_host.load(std::memory_order_acquire)) host->stop_timer(*this, timer);
}

}  // namespace corvel::sim
