#pragma once
// The device information record filed under 'dev_info/<key>': which provider makes a kind of
// device, how the device chooser shows it, and the initial attribute values handed to the
// provider. Every field but `provider` may be missing (texts empty, numbers 0, no choices).
//
//   engine.register_object("dev_info/simulator_info", std::make_shared<DeviceInfo>(DeviceInfo{
//       .provider = "provider/device/simulator", .friendly_name = "Simulator", …}));
//
// Translatable texts are stored as written; whoever shows them passes them through the engine's
// translation.
#include <cstdint>
#include <string>

#include "engine/registry.h"
#include "engine/service.h"

namespace corvel::device {

struct DeviceInfoFields {
  std::string provider;       // registry path, e.g. "provider/device/simulator"
  std::string friendly_name;  // translatable
  std::string extended_info;  // translatable
  int64_t priority = 0;       // second ordering key of the chooser
  std::string family;         // translatable; empty for none
  int64_t family_priority = 0;
  ProviderChoices choices;
};

class DeviceInfo final : public RegistryObject {
 public:
  explicit DeviceInfo(DeviceInfoFields fields) : m_fields(std::move(fields)) {}
  const DeviceInfoFields& fields() const { return m_fields; }
  const std::string& provider() const { return m_fields.provider; }

  // The choices with the `label` entry's value replaced by `label` (an entry added when there is
  // none).
  ProviderChoices choices_with_label(const std::string& label) const;

  std::string text() const override;
  std::string type_name() const override { return "dict"; }

 private:
  DeviceInfoFields m_fields;
};

// The registry prefix of the records and of the device providers.
inline constexpr const char* device_info_prefix = "dev_info/";
inline constexpr const char* device_provider_prefix = "provider/device/";

}  // namespace corvel::device
