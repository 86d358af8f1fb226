// The families' records of what the interface core asks of them.

#include "net/if_famops.h"

#include "net/route.h"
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

} // namespace kernel
