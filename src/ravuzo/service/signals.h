#pragma once
// The signals of the loader service, declared once as typed handles. The origin of each is the
// service's path ("ravuzo/0").
//
//   ravuzo;rx           (device address, command, payload)     every response decoded
//   ravuzo;progress     (progress, status text)                 each step of a firmware update;
//                                                               progress 0..100, or -1 for busy
//                                                               with the amount unknown
//   ravuzo;scan_result  (device address, (major, minor))        each boot-information answer
//                                                               during a scan
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/signals.h"
#include "ravuzo/command.h"

namespace corvel::ravuzo {

using ProtocolVersion = std::pair<int64_t, int64_t>;

inline const SignalType<int64_t, RAVuzoCommand, std::vector<uint8_t>> ravuzo_rx{"ravuzo;rx"};
inline const SignalType<int64_t, std::string> ravuzo_progress{"ravuzo;progress"};
inline const SignalType<int64_t, ProtocolVersion> ravuzo_scan_result{"ravuzo;scan_result"};

}  // namespace corvel::ravuzo
