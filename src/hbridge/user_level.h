#pragma once
// User levels of the H-bridge module's memory objects: the lowest level allowed to read or write
// an object. `NOBODY` as write level makes an object read-only.
#include <cstdint>
#include <string_view>

namespace corvel::hbridge {

enum class UserLevel : uint8_t { EVERYBODY = 0, OEM = 5, MANUFACTURER = 6, ENG_DEV = 7, NOBODY = 255 };

// Throws UserLevelError for any number outside the table.
UserLevel user_level_from_int(int64_t value);
std::string_view user_level_name(UserLevel level);

}  // namespace corvel::hbridge
