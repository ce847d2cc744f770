#pragma once
// HBridgeDevice: the device service of one 58207 four-channel H-bridge module. It knows the
// module's J1939 source address (`address`, a persisted setting, 208 by default, declared on the
// service's choice sheet "j1939"), loads the module's CAN database (58207.dbc, identifier mask
// 0xFFFF00) and decodes every status frame the module sends into named DataSignal values, which it
// publishes as `device;data-signal`.
//
// signal_data holds one DataSignal per signal of every message the database's node "Device"
// sends, named "<message>.<signal>", with the signal's unit, comment and value table and a time-out
// of 2.5 cycle times (none for a message without one). It listens to `can_rx` only while it is
// the active device: an inactive H-bridge device decodes nothing.
//
// Threads: the receive handler runs where signals are delivered (the main-jobs thread) and is
// the only writer of the values; listeners of `device;data-signal` read the same objects there.
// data_signals() and is_available() may be called from any thread (the console's): they read
// under m_values_lock, which the handler holds while it writes.
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "device/device_service.h"
#include "hbridge/device/hbridge_controller.h"

namespace corvel::canio {
struct Message;
}
namespace corvel::candb {
class Database;
class Message;
}  // namespace corvel::candb

namespace corvel::hbridge {

class HBridgeDevice final : public device::DeviceService {
 public:
  static constexpr int64_t default_address = 208;
  // The CAN database in the H-bridge module's data folder.
  static std::filesystem::path default_database_file();

  // Loads the database first (strictly, module_dbc.h): a missing or malformed file throws
  // candb::DbcError naming it, and nothing of the service is left behind.
  HBridgeDevice(Engine& engine, std::string path,
                const std::filesystem::path& database_file = default_database_file());

  std::string device_name() const override { return "HBridgeDevice"; }
  std::string type_name() const override { return "HBridgeDevice"; }

  HBridgeController& controller() { return m_controller; }
  std::shared_ptr<const candb::Database> database() const { return m_database; }

  // The module's signals by fully qualified name. The set is fixed; the values change on the
  // signal thread (see above).
  const std::map<std::string, std::shared_ptr<device::DataSignal>>& signal_data() const {
    return m_signal_data;
  }
  // Copies of the values in the database's order.
  std::vector<device::DataSignal> data_signals() const override;
  // Whether the module is heard: QNSTAT.ActiveFaultCode updated within its time-out.
  bool is_available() const;

  // The receive handler (normally reached through `can_rx`): decodes a frame the module sent and
  // emits `device;data-signal` with the values it updated (an empty map for a frame of a message
  // the module does not send). Frames sent by this program, from other senders, of unknown
  // messages or too short for their message are dropped without a word.
  void receive(const canio::Message& frame);

  void declare_listeners(Listeners& listeners) override;
  void service_shutdown(const HookArgs& args) override;

 private:
  void build_signal_data();

  const std::shared_ptr<const candb::Database> m_database;
  HBridgeController m_controller;

  // Fixed after construction.
  std::map<std::string, std::shared_ptr<device::DataSignal>> m_signal_data;
  std::vector<std::shared_ptr<device::DataSignal>> m_ordered;
  // Per message of the database: the DataSignal of each of its signals, by signal index (null for
  // a message the module does not send).
  std::unordered_map<const candb::Message*, std::vector<std::shared_ptr<device::DataSignal>>>
      m_by_message;

  mutable std::mutex m_values_lock;  // guards the values of the DataSignal objects above
};

}  // namespace corvel::hbridge
