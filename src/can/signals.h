#pragma once
// The signals of the CAN bus service, declared once as typed handles. The origin of each is the
// emitting bus's context path ("can/0").
//
//   can;connect     (interface, channel, bit rate)       after a successful open
//   can;disconnect  (interface, channel)                  after an open bus was closed
//   can_rx          (frame)                                every received frame
//   can_status      (load in percent, frames/s, status)    once a second while open
//   statusmsg       (text)                                 "Could not connect to <if> <channel>"
#include <cstdint>
#include <string>

#include "canio/message.h"
#include "engine/signals.h"

namespace corvel::can {

inline const SignalType<std::string, std::string, int64_t> can_connect{"can;connect"};
inline const SignalType<std::string, std::string> can_disconnect{"can;disconnect"};
inline const SignalType<canio::Message> can_rx{"can_rx"};
inline const SignalType<double, int64_t, std::string> can_status{"can_status"};
inline const SignalType<std::string> statusmsg{"statusmsg"};

}  // namespace corvel::can
