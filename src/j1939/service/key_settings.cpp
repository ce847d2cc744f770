/*
 * Turns the nine key-derivation constants into settings of a context and back, pairing each name
 * in key_setting_names with the KeyConstants member at the same index in members, so the two
 * arrays must keep one order.
 */
#include "j1939/service/key_settings.h"

#include <cstdint>

#include "engine/context.h"

namespace corvel::j1939 {

namespace {

// The member of KeyConstants each setting fills, in the order of key_setting_names.
constexpr std::array<uint32_t KeyConstants::*, 9> members = {
    &KeyConstants::key_seed_multiplier,  &KeyConstants::key_level_multiplier, &KeyConstants::key_mix_multiplier_1,
    &KeyConstants::key_mix_rotation_1,   &KeyConstants::key_mix_multiplier_2, &KeyConstants::key_mix_rotation_2,
    &KeyConstants::key_mix_factor,       &KeyConstants::key_mix_addend,       &KeyConstants::key_secret};

}  // namespace

void declare_key_settings(Context& context) {
  const KeyConstants placeholders;
  for (size_t i = 0; i < key_setting_names.size(); ++i) {
    context.mark_secret(key_setting_names[i]);
    context.setting<int64_t>(key_setting_names[i], static_cast<int64_t>(placeholders.*members[i]));
  }
}

KeyConstants key_constants_of(const Context& context) {
  KeyConstants constants;
  for (size_t i = 0; i < key_setting_names.size(); ++i) {
    const Value value = context.attr_value(key_setting_names[i]);
    // A value that is not an integer leaves that member at its placeholder from the default
    // KeyConstants; an integer like 4294967297 becomes 1.
    if (value.is_int()) constants.*members[i] = static_cast<uint32_t>(value.as_int());
  }
  return constants;
}

}  // namespace corvel::j1939
