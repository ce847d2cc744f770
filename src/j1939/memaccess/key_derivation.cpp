/*
 * Computes the 16-bit key from the seed and the user level by running the mixing step twice, the
 * second time with the secret in place of the level word.
 */
#include "j1939/memaccess/key_derivation.h"

#include <bit>

namespace corvel::j1939 {

namespace {

uint32_t mix(uint32_t a, uint32_t h, const KeyConstants& k) {
  a *= k.key_mix_multiplier_1;
  // The modulo keeps a configured rotation count within 0-31.
  a = std::rotl(a, static_cast<int>(k.key_mix_rotation_1 % 32));
  a *= k.key_mix_multiplier_2;
  h ^= a;
  h = std::rotl(h, static_cast<int>(k.key_mix_rotation_2 % 32));
  return h * k.key_mix_factor + k.key_mix_addend;
}

}  // namespace

uint16_t derive_key(uint32_t seed, uint32_t user_level, const KeyConstants& k) {
  const uint32_t seed_word = (seed & 0xFFFF) * k.key_seed_multiplier;
  const uint32_t level_word = (user_level & 7) * k.key_level_multiplier;
  const uint32_t first = mix(level_word, seed_word, k);
  return static_cast<uint16_t>(mix(k.key_secret, first, k) & 0xFFFF);
}

}  // namespace corvel::j1939
