#pragma once
// DeviceService: the base of the services of domain `device` — the controller the tool is working
// with. It adds to a kernel Service what the rest of the program asks of a device:
//   label()              text shown in lists and titles (Service's)
//   address()            the device's J1939 source address, its `address` attribute
//   device_name()        the driver or type name ("Driver" column); the service path by default
//   data_signals()       a copy of its live values, in a stable order; none by default
//   now()                the time its live values are stamped and judged by
//
// Times are seconds since the epoch, taken from the engine's clock anchored to the system clock
// when the device is made, so a test driving the engine's clock by hand drives the device's too.
#include <optional>
#include <string>
#include <vector>

#include "device/data_signal.h"
#include "engine/service.h"

namespace corvel::device {

class DeviceService : public Service {
 public:
  DeviceService(Engine& engine, std::string path,
                std::optional<std::string> registered_path = std::nullopt);

  virtual std::string device_name() const { return path(); }
  // The `address` attribute; nothing when it is missing or not a whole number.
  std::optional<int64_t> address() const;

  // Copies of the live values, taken consistently with the thread that updates them.
  virtual std::vector<DataSignal> data_signals() const { return {}; }

  double now() const;

  std::string type_name() const override { return "DeviceService"; }

 private:
  double m_epoch_offset;  // system time minus engine clock time, at construction
};

// Applies every complete choice entry to the service: "label" sets its label, any other name the
// attribute of that name.
void apply_choices(Service& service, const ProviderChoices& choices);

}  // namespace corvel::device
