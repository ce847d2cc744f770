#pragma once
// The signals of the device services, declared once as typed handles.
//
//   device;data-signal      (updated values)   a device decoded live values; origin its path. The
//                                              map holds the device's own DataSignal objects,
//                                              which later updates change in place.
//   device;address-changed  (new address)      the device manager changed a device's address
//   device;renamed          ()                 the device manager renamed a device
//   device;modified         ()                 the device manager added or removed a device
//
// Activation is the kernel's `activate;device` / `deactivate;device` (engine/service.h).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "device/data_signal.h"
#include "engine/signals.h"

namespace corvel::device {

using DataSignalMap = std::map<std::string, std::shared_ptr<const DataSignal>>;

inline const SignalType<DataSignalMap> data_signal{"device;data-signal"};
inline const SignalType<int64_t> address_changed{"device;address-changed"};
inline const SignalType<> renamed{"device;renamed"};
inline const SignalType<> modified{"device;modified"};

}  // namespace corvel::device
