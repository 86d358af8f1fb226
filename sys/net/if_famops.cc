// The families' records of what the interface core asks of them.

#include "net/if_famops.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const iff_family_ops *family_ops[RT_NAF];

} // namespace

void
iff_family_register(int af, const iff_family_ops *ops)
{
	if (af < 1 || af > AF_MAX_RT)
		panic("iff_family_register: bad family %d", af);
	family_ops[af] = ops;
}

const iff_family_ops *
iff_family_find(int af)
{
	return af >= 1 && af <= AF_MAX_RT ? family_ops[af] : nullptr;
}

uint16_t
iff_ifa_local(const ifa *a, uint16_t host_plen, uint8_t *out)
{
	__builtin_memset(out, 0, IFA_ADDR_MAX);
	const iff_family_ops *ops = a->ifa_iff != nullptr ? iff_family_find(a->ifa_iff->iff_af) :
	    nullptr;
	if (ops != nullptr && ops->local_addr != nullptr)
		if (uint16_t n = ops->local_addr(a, out); n != 0 && n <= 8 * IFA_ADDR_MAX)
			return n;
	static_assert(sizeof a->ifa_addr <= IFA_ADDR_MAX);
	__builtin_memcpy(out, a->ifa_addr, sizeof a->ifa_addr);
	return host_plen > 8 * sizeof a->ifa_addr ? uint16_t(8 * sizeof a->ifa_addr) : host_plen;
}

} // namespace kernel
