#pragma once
// The IPsec computation module's operations: the ICV computations and the
// HMAC pad export reach their code through one pointer, which a loadable
// module outside the system sets. No code of the system writes it; while
// it is null, every caller acts as a system without the module.

#include "sys/types.h"

namespace kernel {

struct mbuf;

struct ipsec_module_ops {
	void *unused;	// slot 0: no caller
	// The IPv4 AH ICV of the packet into icv (icv_len bytes): 0 or an
	// error number.
	int (*ah4_icv)(mbuf *m, uint8_t *icv, size_t icv_len, const void *auth_row,
	    const void *sa);
	// The HMAC inner and outer states of the authentication key blob
	// {u16 algorithm, u16 key bits, key}; each output holds 64 bytes.
	void (*auth_pads)(const uint8_t *key_blob, uint8_t *inner, uint8_t *outer);
	// The ESP ICV of len bytes at off into out (at least 16 bytes).
	int (*esp_icv)(mbuf *m, size_t off, size_t len, const void *sa, uint8_t *out);
};

// Read at every use; null at start.
extern const ipsec_module_ops *ipsec_module_vector;

} // namespace kernel
