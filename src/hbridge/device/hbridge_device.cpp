/*
 * Turns the module's received CAN frames into named DataSignal values using the module's own
 * database. The constructor loads the database, declares the address setting and builds one
 * DataSignal per signal of each message the node "Device" sends; only then does it register the
 * controller as delegate. receive() filters frames by direction and source address, decodes them,
 * updates the matching DataSignals under m_values_lock and emits the updated ones. data_signals()
 * and is_available() read the same objects under that lock.
 */
#include "hbridge/device/hbridge_device.h"

#include <cmath>

#include "can/signals.h"
#include "candb/database.h"
#include "candb/errors.h"
#include "device/signals.h"
#include "engine/engine.h"
#include "hbridge/data_paths.h"
#include "hbridge/module_dbc.h"

namespace corvel::hbridge {

namespace {

// The database node of the module itself; the messages it sends carry its status.
constexpr std::string_view module_node = "Device";
constexpr const char* availability_signal = "QNSTAT.ActiveFaultCode";

// An empty unit or comment becomes no value instead of an empty string.
std::optional<std::string> text_or_none(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

std::filesystem::path HBridgeDevice::default_database_file() {
  return hbridge_data_file("58207.dbc");
}

HBridgeDevice::HBridgeDevice(Engine& engine, std::string path,
                             const std::filesystem::path& database_file)
    : DeviceService(engine, std::move(path)),
      m_database(std::make_shared<const candb::Database>(load_module_dbc(database_file))) {
  set_label("hbridge");
  register_choices("j1939", {choice(this, "address")
                                 .integer(default_address)
                                 .label("CA Address")
                                 .tip("J1939 CA address")
                                 .section("_30_" + engine.translate("Communication parameters"))
                                 .subsection("J1939")});
  build_signal_data();
  // Last: the engine keeps a pointer to the delegate from here on.
  add_service_delegate(m_controller);
}

void HBridgeDevice::build_signal_data() {
  for (const auto& message : m_database->messages()) {
    // The entry is created for every message, including those skipped below, so receive()'s at()
    // finds any message of the database; a skipped message has no slots and yields no updates.
    auto& slots = m_by_message[&message];
    if (!message.is_sent_by(module_node)) continue;
    std::optional<double> timeout;
    // The cycle time is divided by 1000, so a cycle time of 100 gives a time-out of 2.5 * 100 /
    // 1000 = 0.25.
    if (message.cycle_time()) timeout = 2.5 * *message.cycle_time() / 1000.0;
    slots.resize(message.signals().size());
    for (size_t i = 0; i < message.signals().size(); ++i) {
      const auto& sig = message.signals()[i];
      std::optional<device::ValueLabels> labels;
      if (!sig.value_table().empty())
        labels = device::ValueLabels(sig.value_table().begin(), sig.value_table().end());
      auto data = std::make_shared<device::DataSignal>(
          message.name() + "." + sig.name(), text_or_none(sig.unit()), text_or_none(sig.comment()),
          timeout, std::move(labels));
      // Each signal is reachable by name, in database order and by message and index, all three
      // sharing one object.
      m_signal_data.emplace(data->name(), data);
      m_ordered.push_back(data);
      slots[i] = std::move(data);
    }
  }
}

std::vector<device::DataSignal> HBridgeDevice::data_signals() const {
  std::vector<device::DataSignal> out;
  out.reserve(m_ordered.size());
  // m_ordered is fixed after construction, so only the value copies need the lock.
  std::lock_guard lock(m_values_lock);
  for (const auto& s : m_ordered) out.push_back(*s);
  return out;
}

bool HBridgeDevice::is_available() const {
  auto it = m_signal_data.find(availability_signal);
  // A database without that signal leaves the module never available.
  if (it == m_signal_data.end()) return false;
  std::lock_guard lock(m_values_lock);
  return it->second->is_valid(now());
}

void HBridgeDevice::receive(const canio::Message& frame) {
  if (!frame.is_rx || frame.is_error_frame || frame.is_remote_frame) return;
  const auto own = address();
  // The low byte of the identifier is the sender's address: with address 208 only identifiers
  // ending in 0xD0 pass, and while the device has no address every frame is ignored.
  if (!own || (frame.arbitration_id & 0xFF) != static_cast<uint32_t>(*own)) return;
  const candb::Message* message = m_database->find_message_by_id(frame.arbitration_id);
  if (!message) return;
  std::vector<double> values(message->signals().size());
  try {
    // A decode failure drops the whole frame, so no signal gets a partial update.
    message->decode_into(frame.payload(), values);
  } catch (const candb::DecodeError&) {
    return;
  }
  const auto& slots = m_by_message.at(message);
  device::DataSignalMap updated;
  // All signals of one frame share one timestamp.
  const double stamp = now();
  {
    std::lock_guard lock(m_values_lock);
    for (size_t i = 0; i < slots.size(); ++i) {
      // A multiplexed signal its multiplexer does not select decodes to NaN: it was not sent.
      if (!slots[i] || (std::isnan(values[i]) && message->signals()[i].multiplexer_value()))
        continue;
      slots[i]->update_value(values[i], stamp);
      updated.emplace(slots[i]->name(), slots[i]);
    }
  }
  // Emitted after the lock is released, so a listener that calls data_signals() or is_available()
  // can take it.
  emit(device::data_signal, std::move(updated));
}

void HBridgeDevice::declare_listeners(Listeners& listeners) {
  // Each received frame goes straight to receive() on the thread that signals are delivered on.
  listeners.signal(can::can_rx,
                   [this](const std::string&, const canio::Message& frame) { receive(frame); });
}

void HBridgeDevice::service_shutdown(const HookArgs&) {
  // A shut-down service may be freed while the engine lives on: the engine must not keep a
  // pointer to its delegate.
  m_engine.remove_delegate(m_controller, *this);
}

}  // namespace corvel::hbridge
