#pragma once
// A simulated 58207 four-channel H-bridge module on a SimHost.
//
// On the bus it is what the tool expects of the real module:
// - it sends its status messages (QNSTAT, HBRT1, HBSTAT1, HBSTAT2) at the cycle times of its CAN
//   database, from its own source address, encoded with the database's codec from an HBridgeModel;
// - it takes the port commands of HBCTRL1 frames addressed to it (PDU specific byte = its address)
//   whose sender is its control source address (39 at first, the tool's default address; 255
//   accepts any sender), and stops its outputs when they stop coming (the command timeout);
// - it is a J1939 node (address claim, identification answers) and serves memory access to its
//   parameter objects from 58207.db (HBridgeMemory): settings, identification, counters that move
//   with the model, and a fault history that records the faults as they happen. Writing the
//   control source address, the command timeout or the supply and temperature limits changes the
//   module's behaviour at once; read-only objects refuse writes; erasing object 0 of space 130
//   clears the fault history and the latched faults.
//
// 58207.dbc (loaded with the identifier mask 0xFFFF00, as the tool loads it) and 58207.db come from
// the data folder. Hooks run on the host's worker; state(), the setters and the faults may be used
// from any thread.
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
#include "sim/hbridge_memory.h"
#include "sim/hbridge_model.h"
#include "sim/sim_memory_server.h"

namespace corvel::sim {

class SimHBridgeModule : public SimMemoryServer {
 public:
  struct Options {
    std::string name = "hbridge";
    int address = 208;         // J1939 source address (0xD0)
    int control_address = 39;  // the only sender whose HBCTRL1 frames count; 255: any
    uint32_t seed = 58207;     // of the noise generator; also makes the serial and J1939 identity
    std::filesystem::path data_folder;  // holds 58207.dbc and 58207.db; empty: the installed one
  };

  // Loads the data files: throws candb::DbcError or hbridge::ParameterFileError when one cannot be
  // read, candb::LookupError when the database lacks one of the messages above.
  explicit SimHBridgeModule(Options options);
  SimHBridgeModule() : SimHBridgeModule(Options{}) {}

  // The memory server's "busy", "failed" and "reject-key", and:
  // "silent": sends and answers nothing at all; "short-frames": every status frame loses its
  // second half; "overcurrent", "undervoltage", "overvoltage", "overtemperature": see Disturbance.
  std::vector<std::string> faults() const override;

  // A copy of the model's state as of the last hook.
  HBridgeState state() const;
  int control_address() const { return m_control_address.load(std::memory_order_relaxed); }
  // Also stored in the control source address object, as a memory write would.
  void set_control_address(int address);
  void set_limit_switch(int port, bool closed);  // port 1 to 4
  const candb::Database& database() const { return m_database; }
  // Frames heard from the bus so far, whoever sent them: lets a test know a frame has arrived.
  uint64_t frames_heard() const { return m_frames_heard.load(std::memory_order_acquire); }

  void on_start() override;
  void on_frame(const canio::Message& frame) override;
  void on_timer(int timer) override;

 protected:
  void on_pdu(const j1939::PDU& pdu) override;
  void on_written(int space, uint32_t pointer, std::span<const uint8_t> value) override;

 private:
  struct Cyclic {
    const candb::Message* message;
    double period;  // s
  };

  void advance_locked();
  void apply_settings_locked();
  canio::Message status_frame_locked(const candb::Message& message) const;
  void take_command(const canio::Message& frame);
  bool refuse_write(const j1939::PDU& pdu);

  const candb::Database m_database;
  const candb::Message& m_control;  // HBCTRL1
  std::vector<Cyclic> m_cyclic;     // timer number = index
  std::atomic<int> m_control_address;
  std::atomic<uint64_t> m_frames_heard{0};

  mutable std::mutex m_mutex;  // guards everything below
  HBridgeModel m_model;
  HBridgeMemory m_memory;
  uint32_t m_operating_seconds;  // hour meter at power-up
  double m_started = 0.0;        // clock time of power-up
};

}  // namespace corvel::sim
