#pragma once
// The IPsec computation module's operations: the IPv4 ICV computations and
// the HMAC pad export reach their code through one pointer. Start-up
// installs the system's own module (netipsec/paths/esp_auth.h); a loadable
// module may set another. While it is null, every caller acts as a system
// without the module (IPv4 AH and ESP input drop, output refuses with 22,
// the SA updates to the engines send nothing). Callers hold the network
// stack's lock and read the pointer at every use. Unset slots are null.

#include <cstddef>

#include "netipsec/ah_algorithm.h"
#include "netipsec/xform.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;

struct ipsec_module_ops {
	void *unused;	// slot 0: no caller
	// Slot 1: the AH ICV of the IPv4 packet, mutable fields zeroed, into
	// icv (icv_len bytes): 0 or an error number.
	int (*ah4_icv)(mbuf *m, uint8_t *icv, size_t icv_len, const ah_algorithm *auth_row,
	    const xform_sa *sa);
	// Slot 2: the HMAC inner and outer states of the authentication key
	// blob {u16 algorithm, u16 key bits, key}, which holds its stated key
	// (the SA database checks); each output holds 64 bytes.
	// ah_get_auth_pads_blob meets it.
	void (*auth_pads)(const uint8_t *key_blob, uint8_t *inner, uint8_t *outer);
	// Slot 3: the ESP ICV of len bytes at off into out (at least 16 bytes):
	// 0 or an error number.
	int (*esp_icv)(mbuf *m, size_t off, size_t len, const xform_sa *sa, uint8_t *out);
};
static_assert(sizeof(ipsec_module_ops) == 4 * sizeof(void *));

extern const ipsec_module_ops *ipsec_module_vector;

// ah_get_auth_pads in slot 2's shape, for a blob known to hold its key.
void ah_get_auth_pads_blob(const uint8_t *key_blob, uint8_t *inner, uint8_t *outer);

} // namespace kernel
