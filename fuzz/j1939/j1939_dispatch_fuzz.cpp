// Feeds arbitrary sequences of received CAN frames (weighted towards what the J1939 service takes
// apart: address claims, TP.CM, TP.DT, DM15, DM16), clock steps with job passes, requests, memory
// accesses and long sends into a fresh J1939 service on a real engine and virtual bus. Besides the
// sanitizers it checks that every frame the service puts on the bus decodes again.
//
// Input: a stream of operations, each an opcode byte followed by its operands.
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

#include "can/can_plugin.h"
#include "can/signals.h"
#include "canio/interfaces/virtual_bus.h"
#include "engine/engine.h"
#include "engine/settings.h"
#include "fuzz_input.h"
#include "j1939/errors.h"
#include "j1939/memaccess/dm15.h"
#include "j1939/service/j1939_plugin.h"
#include "j1939/service/j1939_service.h"
#include "j1939/tp/tp_cm.h"
#include "j1939/tp/tp_dt.h"

using namespace corvel;
using namespace corvel::j1939;

#if defined(__SANITIZE_THREAD__)
// The world below is left to the end of the process on purpose, bus and scheduler threads
// included; ThreadSanitizer would report those threads as leaked at exit.
extern "C" const char* __tsan_default_options() { return "report_thread_leaks=0"; }
#endif

namespace {

constexpr const char* channel = "fuzz_j1939_dispatch";
constexpr int TOOL = fuzzing::FuzzInput::tool_address;

// Operand bytes, plus PGN formats drawn mostly from those the dispatch handles itself.
class Input : public fuzzing::FuzzInput {
public:
  using FuzzInput::FuzzInput;
  int pf() {
    static constexpr int common[] = {J1939_PF_TP_CM, J1939_PF_TP_DT, J1939_PF_DM15, J1939_PF_DM16,
                                     J1939_PF_ADDRESS_CLAIMED, J1939_PF_ACKNOWLEDGE, 0xFE, 0xEF};
    const uint8_t b = byte();
    return b < 0xC0 ? common[b % 8] : b;
  }
};

// One engine for the whole run: the CAN and J1939 plug-ins, can/0 open on a virtual channel, and a
// peer bus that sees what the services send.
struct World {
  ManualClock clock;
  std::unique_ptr<Engine> engine;
  std::unique_ptr<canio::VirtualBus> peer;

  World() {
    EngineConfig config;
    config.clock = &clock;
    config.ignore_settings = true;
    config.settings_file = std::filesystem::temp_directory_path() / "corvel-fuzz-dispatch" / "Corvel.cfg";
    engine = std::make_unique<Engine>(std::move(config));
    engine->settings().write_persistent("can/0", "can_interface", Value("virtual"));
    engine->settings().write_persistent("can/0", "can_channel", Value(channel));
    engine->add_plugin(can::make_can_plugin());
    engine->add_plugin(make_j1939_plugin());
    engine->set_engine_lifecycle(EngineLifecycle::PreBoot);
    engine->console(".can0\n.can start\n");
    peer = std::make_unique<canio::VirtualBus>(channel);
    deliver();
  }
  void deliver() {
    while (engine->signals().process_queue()) {
    }
  }
};

// Never destroyed: the run ends with the process, and no static destructor races the bus threads.
World& world() {
  static World* w = new World;
  return *w;
}

void check_sent(canio::VirtualBus& peer) {
  while (auto frame = peer.recv(std::chrono::milliseconds(0))) {
    const PDU pdu = PDU::from_can_frame(*frame);
    if (pdu.pf() == J1939_PF_TP_CM) (void)TP_CM::from_pdu(pdu);
    if (pdu.pf() == J1939_PF_TP_DT) (void)TP_DT::from_pdu(pdu);
  }
}

canio::Message frame_from(Input& in) {
  canio::Message m;
  const int priority = in.byte() & 7;
  const int pf = in.pf();
  const int ps = in.address();
  const int sa = in.address();
  m.arbitration_id = static_cast<uint32_t>(priority << 26 | pf << 16 | ps << 8 | sa);
  m.is_extended_id = (in.byte() & 0x0F) != 0;  // now and then an 11-bit frame
  m.is_rx = true;
  const uint8_t dlc = in.byte() % 9;
  m.dlc = dlc;
  for (uint8_t i = 0; i < dlc; ++i) m.data[i] = in.byte();
  return m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  World& w = world();
  // A fresh service for every input, so a finding replays alone; it hears the bus like the real one.
  auto service = std::make_shared<J1939>(*w.engine, "j1939/0");
  w.engine->attach_listeners(*service);
  w.engine->emit(can::can_connect, "can/0", std::string("virtual"), std::string(channel), int64_t{250000});
  w.deliver();

  Input in(data, size);
  while (!in.empty()) {
    switch (in.byte() % 6) {
      case 0:
        service->receive_frame(frame_from(in));
        break;
      case 1:
        w.clock.advance(static_cast<double>(in.byte()) * 0.005);
        service->run_job();
        break;
      case 2:
        service->request_pgn(static_cast<uint32_t>(in.byte()) << 8 | in.byte(), in.address());
        break;
      case 3: {
        MemoryAccess access{.device_address = in.address(),
                            .operation = static_cast<DM14Command>(in.byte() % 8),
                            .space = in.byte(),
                            .object = in.byte()};
        if (in.byte() & 1) access.data = MemoryValue(std::vector<uint8_t>(in.byte() % 40, 'x'));
        service->memaccess_request(access);
        break;
      }
      case 4: {
        std::vector<uint8_t> long_data(9 + in.byte() % 64, 0x55);
        service->send_pf_to(in.byte() < 128 ? 0xEF : 0xFE, long_data, in.address());
        break;
      }
      default:
        service->run_job();
        break;
    }
    w.deliver();
  }
  // Let everything run out so the next input starts from a quiet bus.
  for (int i = 0; i < 8; ++i) {
    w.clock.advance(0.5);
    service->run_job();
    w.deliver();
  }
  check_sent(*w.peer);
  w.engine->detach_listeners(*service);
  service->service_shutdown(HookArgs{});
  w.deliver();
  return 0;
}
