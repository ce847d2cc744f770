/*
 * Builds the simulator device; label and address are set after the choices, so they override any
 * chosen ones.
 */
#include "device/simulator_device.h"

namespace corvel::device {

SimulatorDevice::SimulatorDevice(Engine& engine, std::string path, const ProviderChoices& choices)
    : DeviceService(engine, std::move(path)) {
  apply_choices(*this, choices);
  set_label("Simulator");
  set_attr("address", Value(101));
}

}  // namespace corvel::device
