// The IPsec computation module's pointer (see ipsec_module.h).

#include "netipsec/ipsec_module.h"

#include "sys/systm.h"

namespace kernel {

const ipsec_module_ops *ipsec_module_vector;

void
ah_get_auth_pads_blob(const uint8_t *key_blob, uint8_t *inner, uint8_t *outer)
{
	uint16_t bits;
	memcpy(&bits, key_blob + 2, 2);
	ah_get_auth_pads(key_blob, 4 + size_t(bits / 8), inner, outer);
}

} // namespace kernel
