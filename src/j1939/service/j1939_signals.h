#pragma once
// The signals of the J1939 service, declared once as typed handles. Their origin is the service's
// path ("j1939/0").
//
//   j1939;pdu_rx              (pdu)                              every received PDU, single frame or
//                                                                reassembled (is_tp), after dispatch
//   j1939;claim               (NAME, source address)             every received address claim
//   j1939;ma-write-complete   (device, space, object, value)     a memory write the device confirmed;
//                                                                the value is the written integer, or
//                                                                the text as lower-case hex digits
#include <cstdint>

#include "engine/signals.h"
#include "engine/value.h"
#include "j1939/name.h"
#include "j1939/pdu.h"

namespace corvel::j1939 {

inline const SignalType<PDU> j1939_pdu_rx{"j1939;pdu_rx"};
inline const SignalType<NAME, int> j1939_claim{"j1939;claim"};
inline const SignalType<int, int, uint32_t, Value> j1939_ma_write_complete{"j1939;ma-write-complete"};

// The channel memory-read results are published on: "<device>;<space>;<object>;<hex data>", the
// data empty when the read failed.
inline constexpr const char* ma_read_channel_name = "j1939;ma-read";

}  // namespace corvel::j1939
