#pragma once
// A simulated 58207 four-channel H-bridge module on a SimHost. It sends its status messages
// (QNSTAT, HBRT1, HBSTAT1, HBSTAT2) at the cycle times of its CAN database, from its own source
// address, encoded with the database's codec from an HBridgeModel; it takes the port commands of
// HBCTRL1 frames addressed to it (PDU specific byte = its address) whose sender is its control
// source address (39 at start, the tool's default address; 255 accepts any sender).
//
// The CAN database is 58207.dbc of the data folder, loaded with the identifier mask 0xFFFF00 as
// the tool loads it. Hooks run on the host's worker; state(), the setters and the faults may be
// used from any thread.
//
//   SimHost host("vcan0", clock);
//   auto module = std::make_shared<SimHBridgeModule>(SimHBridgeModule::Options{.address = 0xD0});
//   host.add(module);
//   module->set_fault("overcurrent");
//   double amps = module->state().ports[1].current;
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "candb/database.h"
#include "sim/hbridge_model.h"
#include "sim/sim_device.h"

namespace corvel::sim {

class SimHBridgeModule : public SimDevice {
 public:
  struct Options {
    std::string name = "hbridge";
    int address = 208;          // J1939 source address (0xD0)
    int control_address = 39;   // the only sender whose HBCTRL1 frames count; 255: any
    uint32_t seed = 58207;      // of the noise generator
    std::filesystem::path data_folder;  // holds 58207.dbc; empty: the installed hbridge folder
  };

  // Loads the CAN database: throws candb::DbcError when it cannot be read, candb::LookupError
  // when it lacks one of the messages above.
  explicit SimHBridgeModule(Options options);
  SimHBridgeModule() : SimHBridgeModule(Options{}) {}

  // "silent": sends nothing; "short-frames": every status frame loses its second half;
  // "overcurrent", "undervoltage", "overvoltage", "overtemperature": see Disturbance.
  std::vector<std::string> faults() const override;

  // A copy of the model's state as of the last hook.
  HBridgeState state() const;
  int control_address() const { return m_control_address.load(std::memory_order_relaxed); }
  void set_control_address(int address) { m_control_address.store(address, std::memory_order_relaxed); }
  void set_limit_switch(int port, bool closed);  // port 1 to 4
  // Frames heard from the bus so far, whoever sent them: lets a test know a frame has arrived.
  uint64_t frames_heard() const { return m_frames_heard.load(std::memory_order_acquire); }
  const candb::Database& database() const { return m_database; }

  void on_start() override;
  void on_frame(const canio::Message& frame) override;
  void on_timer(int timer) override;

 private:
  struct Cyclic {
    const candb::Message* message;
    double period;  // s
  };

  void advance_locked();
  canio::Message status_frame_locked(const candb::Message& message) const;
  void take_command(const canio::Message& frame);

  const candb::Database m_database;
  const candb::Message& m_control;  // HBCTRL1
  std::vector<Cyclic> m_cyclic;     // timer number = index
  std::atomic<int> m_control_address;
  std::atomic<uint64_t> m_frames_heard{0};

  mutable std::mutex m_mutex;  // guards m_model
  HBridgeModel m_model;
};

}  // namespace corvel::sim
