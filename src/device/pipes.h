#pragma once
// The chaining type of the device commands: `device` hands on the device information records (in
// registry order) to `add` and `signals`.
#include <memory>
#include <vector>

#include "engine/command.h"

namespace corvel::device {

class DeviceInfo;
using DeviceInfoList = std::vector<std::shared_ptr<const DeviceInfo>>;

inline const PipeType<DeviceInfoList> device_pipe{"device"};

}  // namespace corvel::device
