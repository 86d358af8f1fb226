#pragma once
// CBC over a packet's buffer chain: length bytes from skip are encrypted
// (mode 1) or decrypted (mode 0) where they lie, each buffer's whole
// 8-byte blocks in one run; a block may straddle buffers, empty buffers
// are passed over, and only straddling blocks are gathered and scattered
// byte by byte. Each processor returns 0, or 22 with a console line (a
// failure part-way leaves the blocks before it transformed).

#include <cstddef>

#include "crypto/blowfish.h"
#include "crypto/cast128.h"
#include "crypto/des.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

int des_cbc_encrypt(mbuf *m, size_t skip, size_t length, const des_key_schedule *ks,
    const uint8_t iv[8], int mode);
// Three schedules k1, k2, k3: E(k1) D(k2) E(k3).
int des_3cbc_process(mbuf *m, size_t skip, size_t length, const des_key_schedule ks[3],
    const uint8_t iv[8], int mode);
int BF_cbc_encrypt_m(mbuf *m, size_t skip, size_t length, const BF_KEY *key,
    const uint8_t iv[8], int mode);
// The schedule carries its round count (12 for keys of at most 10 bytes).
int cast128_cbc_process(mbuf *m, size_t skip, size_t length, const cast128_key *key,
    const uint8_t iv[8], int mode);
// RC5-32/16: 34 round-key words.
int rc5_cbc_process(mbuf *m, size_t skip, size_t length, const uint32_t *rk,
    const uint8_t iv[8], int mode);

// The len bytes at chain offset off when they lie in one buffer; null when
// the chain is shorter or the range crosses a buffer's end.
uint8_t *mbuf_find_offset(mbuf *m, size_t off, size_t len);

} // namespace kernel
