/*
 * Maps the numbers 0, 5, 6, 7 and 255 to user levels, and each level to its upper-case name.
 */
#include "hbridge/user_level.h"

#include <fmt/format.h>

#include "hbridge/errors.h"

namespace corvel::hbridge {

UserLevel user_level_from_int(int64_t value) {
  switch (value) {
    case 0: return UserLevel::EVERYBODY;
    case 5: return UserLevel::OEM;
    case 6: return UserLevel::MANUFACTURER;
    case 7: return UserLevel::ENG_DEV;
    case 255: return UserLevel::NOBODY;
    // Any other number, including 1 to 4 and negatives, is refused rather than cast into the enum.
    default: throw UserLevelError(fmt::format("{} is not a user level", value));
  }
}

std::string_view user_level_name(UserLevel level) {
  switch (level) {
    case UserLevel::EVERYBODY: return "EVERYBODY";
    case UserLevel::OEM: return "OEM";
    case UserLevel::MANUFACTURER: return "MANUFACTURER";
    case UserLevel::ENG_DEV: return "ENG_DEV";
    case UserLevel::NOBODY: return "NOBODY";
  }
  // Reached only by a value cast to UserLevel that matches no enumerator.
  return "?";
}

}  // namespace corvel::hbridge
