#pragma once
// AES-CMAC (RFC 4493) in the authentication members' shape, for TCP
// segment authentication (its algorithm 9): a key blob of 128 bits is the
// AES key, any other length is first reduced as RFC 4615 does. init gives
// 0, 22 for a missing key or 55 without memory; result writes min(len, 16)
// bytes and releases the context. AES-XCBC-MAC's members are in the
// table's header.

#include "netipsec/ah_algorithm.h"

namespace kernel {

int ah_aes_cmac_init(ah_algorithm_state *state, const xform_sa *sa);
void ah_aes_cmac_loop(ah_algorithm_state *state, const uint8_t *data, size_t len);
void ah_aes_cmac_result(ah_algorithm_state *state, uint8_t *out, size_t len);

} // namespace kernel
