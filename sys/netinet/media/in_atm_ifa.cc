// Address requests of ATM families.

#include "netinet/media/in_atm.h"

#include "sys/errno.h"

namespace kernel {

int
in_atm_ifarequest(iff *, int, const ifa_req *, ifa **out)
{
	if (out != nullptr)
		*out = nullptr;
	return EOPNOTSUPP;
}

} // namespace kernel
