#pragma once
// The key a tool answers a device's seed with. Both ends derive it from the 16-bit seed and the
// 3-bit user level with the same nine constants, which must match the device firmware. The values
// here are placeholders, not any maker's: the J1939 service takes the real ones from its settings.
// The constants are secrets: never log, show or export them.
//
// Derivation: seed and level are each multiplied by their own constant into 32-bit words; a mixing
// step combines a and h (a *= mix_1, a = rotl(a, rot_1), a *= mix_2; h ^= a, h = rotl(h, rot_2),
// h = h * factor + addend), applied first to (level word, seed word), then to (secret, that
// result); the key is the low 16 bits. All arithmetic is modulo 2^32.
#include <cstdint>

namespace corvel::j1939 {

struct KeyConstants {
  uint32_t key_seed_multiplier = 0x9E3779B1;
  uint32_t key_level_multiplier = 0x85EBCA77;
  uint32_t key_mix_multiplier_1 = 0xCC9E2D51;
  uint32_t key_mix_rotation_1 = 15;
  uint32_t key_mix_multiplier_2 = 0x1B873593;
  uint32_t key_mix_rotation_2 = 13;
  uint32_t key_mix_factor = 5;
  uint32_t key_mix_addend = 0xE6546B64;
  uint32_t key_secret = 0x2F6B1C3D;
};

// `seed` is taken as 16 bits, `user_level` as 3 bits (higher bits are ignored).
uint16_t derive_key(uint32_t seed, uint32_t user_level, const KeyConstants& constants);

}  // namespace corvel::j1939
