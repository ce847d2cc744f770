#pragma once
// SimulatorDevice: the built-in stand-in device ("Simulator", address 101). It does nothing; it
// lets the rest of the program run without hardware, and is what a first start makes active.
#include <memory>
#include <string>

#include "device/device_service.h"

namespace corvel::device {

class SimulatorDevice final : public DeviceService {
 public:
  // Applies the complete `choices` entries, then sets its label "Simulator" and address 101.
  SimulatorDevice(Engine& engine, std::string path, const ProviderChoices& choices = {});

  std::string device_name() const override { return "Simulator Device"; }
  std::string type_name() const override { return "SimulatorDevice"; }
};

}  // namespace corvel::device
