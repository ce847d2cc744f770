#pragma once
// The nine constants of the key derivation as settings of the J1939 service. They must match the
// firmware of the devices the tool serves, so they are the user's to set (`set -p j1939/0 <name>
// <value>`, or the profile's [j1939/0] section); the defaults are the value library's placeholders.
// They are secret: listed as "(secret)", hidden in the echo of a line that sets one, left out of
// exported settings, never logged.
#include <array>

#include "j1939/memaccess/key_derivation.h"

namespace corvel {
class Context;
}

namespace corvel::j1939 {

inline constexpr std::array<const char*, 9> key_setting_names = {
    "key_seed_multiplier", "key_level_multiplier", "key_mix_multiplier_1",
    "key_mix_rotation_1",  "key_mix_multiplier_2", "key_mix_rotation_2",
    "key_mix_factor",      "key_mix_addend",       "key_secret"};

// Declares the nine settings of `context` (stored values win over the placeholders) and marks
// them secret.
void declare_key_settings(Context& context);

// The constants as the settings hold them now; each is taken modulo 2^32.
KeyConstants key_constants_of(const Context& context);

}  // namespace corvel::j1939
