// The WAN bindings' shared configuration steps (in_wan_config.h).

#include "netinet/media/in_wan_config.h"

#include "net/if_var.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_ppp_state.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

int
in_wan_iffconfig(const in_wan_config_ops &ops, ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr)
		return EINVAL;
	switch (op) {
	case 1: {
		if (rq == nullptr)
			return EINVAL;
		iff *nf = nullptr;
		int e = ops.add(l, rq, filter, &nf);
		if (e == 0 && out != nullptr)
			*out = nf;
		return e;
	}
	case 2:
		if (f == nullptr || rq == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
		if (ops.ppp != nullptr) {
			bool done = false;
			if (int e = uppp_iff_update(l, f, rq, ops.ppp(l), &done); e != 0 || done)
				return e;
		}
		return ops.change(l, f, rq, filter);
	case 3:
		if (f == nullptr)
			return ENOENT;
		ops.remove(l, f);
		return 0;
	}
	return EOPNOTSUPP;
}

int
in_wan_iffconfig_inet(const in_wan_config_ops &ops, ifl *l, iff *f, int op,
    const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || rq == nullptr)
		return EINVAL;
	if (rq->af != AF_INET_RT)
		return EPROTONOSUPPORT;
	return in_wan_iffconfig(ops, l, f, op, rq, out, filter);
}

int
in_wan_config_apply(iff *f, uint32_t mtu, uint64_t flags, const void *filter, bool forced)
{
	if (in_iff_config_filters(f, filter) && mtu == f->iff_mtu && flags == f->iff_flags && !forced)
		return 0;
	return in_iffchange(f, mtu, uint32_t(flags), uint32_t(flags >> 32));
}

} // namespace kernel
