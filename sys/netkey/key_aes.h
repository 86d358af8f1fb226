#pragma once
// AES-128 block encryption from Debian's libcrypto (its x86 assembly
// object, which needs nothing but the processor-capability words; the key
// store defines them as zero, so the plain integer code runs and the FPU,
// MMX and SSE state is never touched).

#include "sys/types.h"

namespace kernel {

// libcrypto's key schedule, as its public header declares it.
struct AES_KEY {
	uint32_t rd_key[60];
	int rounds;
};
static_assert(sizeof(AES_KEY) == 244);

namespace libcrypto {
int AES_set_encrypt_key(const uint8_t *user_key, int bits, AES_KEY *key)
    __asm__("AES_set_encrypt_key");
void AES_encrypt(const uint8_t *in, uint8_t *out, const AES_KEY *key) __asm__("AES_encrypt");
} // namespace libcrypto

} // namespace kernel
