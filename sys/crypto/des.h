#pragma once
// DES (FIPS 46-3) and triple DES (SP 800-67, EDE with three keys): key
// schedules, the weak-key test and one-block functions.

#include "sys/types.h"

namespace kernel {

// The 16 round keys, eight 6-bit groups each: the even-numbered groups in
// the first word and the odd ones in the second, one a byte from the top,
// where the rounds' windows of the expansion lie.
struct des_key_schedule {
	uint32_t k[16][2];
};
static_assert(sizeof(des_key_schedule) == 128);

constexpr int DES_BLOCK = 8;

// Parity bits are ignored.
void des_set_key(const uint8_t key[8], des_key_schedule *ks);
// A weak or semi-weak key (SP 800-67 3.3.2), parity bits ignored.
bool des_is_weak_key(const uint8_t key[8]);
// enc 1 encrypts, 0 decrypts; in and out may be the same.
void des_ecb_encrypt(const uint8_t in[8], uint8_t out[8], const des_key_schedule *ks, int enc);
// E(k1) D(k2) E(k3); decryption D(k3) E(k2) D(k1).
void des_ede3_encrypt(const uint8_t in[8], uint8_t out[8], const des_key_schedule *k1,
    const des_key_schedule *k2, const des_key_schedule *k3, int enc);

} // namespace kernel
