#pragma once
// Hardware tokens: a platform that has a token provider registers its
// operations in hw_token_procs; an Ethernet unit carrying a layer-3 family
// (IPv4, IPv6, MPLS) holds one token from it. This system registers no
// provider of its own, so without a platform's the units hold none.

#include "sys/types.h"

namespace kernel {

struct ifl;

struct hw_token_ops {
	void (*unused[2])();			// slots 0 and 1: not asked here
	int (*alloc)(uint32_t *token);		// slot 2: 0 and the token, or an error
	int (*release)(uint32_t token);		// slot 3
};
extern const hw_token_ops *hw_token_procs;

constexpr uint32_t HW_TOKEN_NONE = 0xffffffff;
constexpr uint32_t IFL_CHANGE_HW_TOKEN = 0x400;

// The unit's families of family 2, 28 or 37.
int iff_get_l3iff_count(ifl *l);
// After a family configuration of the unit: its first layer-3 family
// (op 1, counts 1 after and 0 before) takes a token, its last (op 3,
// counts 0 and 1) gives it back, each reported as a unit change 0x400.
// 2 without a provider, else the provider's result (12 when the token
// cannot be kept, the token given back); 0 for other counts.
int ether_iff_hw_token_proc(ifl *l, int op, int count_after, int count_before);
// The unit's token, HW_TOKEN_NONE without one.
uint32_t ether_ifl_hw_token(const ifl *l);

} // namespace kernel
