// Feeds arbitrary sequences of CAN frames (mostly TP.CM and TP.DT between a few addresses), clock
// steps, periodic passes and send requests into one session table, the way the J1939 service will.
// Besides the sanitizers it checks that everything the table sends can be put on the bus and read
// back, and that every ended session carries exactly its announced number of bytes.
//
// Input: a stream of operations, each an opcode byte followed by its operands; a short tail ends
// the run.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <cstdlib>
#include <vector>

#include "fuzz_input.h"
#include "j1939/errors.h"
#include "j1939/name.h"
#include "j1939/tp/session_table.h"

using namespace corvel::j1939;

namespace {

constexpr int TOOL = fuzzing::FuzzInput::tool_address;

using Input = fuzzing::FuzzInput;

[[noreturn]] void fail() { std::abort(); }

// Everything the table hands out must survive the trip to the bus and back.
void check_sendable(const PDU& pdu) {
  const auto frame = pdu.to_can_frame();
  const PDU back = PDU::from_can_frame(frame);
  if (back.pf() == J1939_PF_TP_CM) {
    (void)TP_CM::from_pdu(back);
  } else if (back.pf() == J1939_PF_TP_DT) {
    (void)TP_DT::from_pdu(back);
  } else {
    fail();
  }
}

void receive(SessionTable& table, const corvel::canio::Message& frame, double now) {
  try {
    const PDU pdu = PDU::from_can_frame(frame);
    if (pdu.pf() == J1939_PF_TP_CM) {
      const TP_CM cm = TP_CM::from_pdu(pdu);
      // The service hands over only the connection requests addressed to it.
      if (cm.control() == TP_CMControlByte::RTS && cm.responder() != TOOL) return;
      table.handle_tp_cm(cm, now);
    } else if (pdu.pf() == J1939_PF_TP_DT) {
      table.handle_tp_dt(TP_DT::from_pdu(pdu), now);
    } else if (pdu.pf() == J1939_PF_ADDRESS_CLAIMED) {
      (void)NAME::from_bytes(pdu.data()).hex();
    }
  } catch (const ValueError&) {
    // Malformed traffic is dropped, as on the receive path.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  SessionTable table;
  double now = 1000.0;
  int completions = 0;
  table.set_send_function([](const PDU& pdu) { check_sendable(pdu); });
  table.set_completion_callback([&](const Connection& c) {
    if (c.data.size() != static_cast<size_t>(c.len_bytes)) fail();
    if (table.find_tp_session(c.originator, c.responder) &&
        table.find_tp_session(c.originator, c.responder)->id == c.id)
      fail();  // a closed session must be out of the table
    // Now and then answer from inside the callback, as the service's dispatch may.
    if (++completions % 3 == 0 && c.originator != TOOL) {
      try {
        table.send_tp_message(TOOL, c.originator, 0xEF00, c.data, now);
      } catch (const J1939Error&) {
      }
    }
  });

  while (!in.empty()) {
    const int op = in.byte() % 6;
    switch (op) {
      case 0:  // clock step, up to about half a second
        now += in.byte() * 0.002;
        break;
      case 1:  // periodic pass
        for (const auto& pdu : table.handle_sessions(now)) check_sendable(pdu);
        break;
      case 2: {  // any frame
        corvel::canio::Message frame;
        for (int i = 0; i < 4; ++i) frame.arbitration_id = frame.arbitration_id << 8 | in.byte();
        frame.is_extended_id = (in.byte() & 1) != 0;
        std::vector<uint8_t> bytes(in.byte() % 9);
        for (auto& b : bytes) b = in.byte();
        frame.set_payload(bytes);
        frame.timestamp = 1.0;
        receive(table, frame, now);
        break;
      }
      case 3:    // TP.CM between common addresses
      case 4: {  // TP.DT between common addresses
        const bool cm = op == 3;
        corvel::canio::Message frame;
        const uint32_t pf = cm ? J1939_PF_TP_CM : J1939_PF_TP_DT;
        const int sa = in.address();
        const int da = in.address();
        frame.arbitration_id = 7u << 26 | pf << 16 | static_cast<uint32_t>(da) << 8 | static_cast<uint32_t>(sa);
        std::vector<uint8_t> bytes(8);
        static constexpr uint8_t controls[] = {16, 17, 19, 32, 255};
        for (auto& b : bytes) b = in.byte();
        // Mostly valid control bytes; the seeds' own ones stay as they are.
        const bool valid = std::find(std::begin(controls), std::end(controls), bytes[0]) != std::end(controls);
        if (cm && !valid && bytes[0] < 0xF0) bytes[0] = controls[bytes[0] % 5];
        frame.set_payload(bytes);
        receive(table, frame, now);
        break;
      }
      case 5: {  // the tool sends a message
        const int to = in.address();
        const size_t high = in.byte();
        const size_t len = (high << 8 | in.byte()) % 1800;
        std::vector<uint8_t> bytes(len, 0xA5);
        try {
          table.send_tp_message(TOOL, to, 0xEF00 | in.byte(), bytes, now);
        } catch (const J1939Error&) {
        }
        break;
      }
    }
  }
  return 0;
}
