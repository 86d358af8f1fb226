// The WAN bindings' shared configuration steps (in_wan_config.h).

#include "netinet/media/in_wan_config.h"

#include "net/if_var.h"
#include "netinet/media/in_ppp_state.h"
#include "sys/errno.h"

namespace kernel {

int
in_wan_iffconfig(const in_wan_config_ops &ops, ifl *l, iff *f, int op, const iff_config_req *rq,
    iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	switch (op) {
	case 1: {
		iff *nf = nullptr;
		int e = ops.add(l, rq, filter, &nf);
		if (e == 0 && out != nullptr)
			*out = nf;
		return e;
	}
	case 2:
		if (f == nullptr)
			return ENOENT;
		if (out != nullptr)
			*out = f;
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
in_wan_ppp_update(ifl *l, iff *f, const iff_config_req *rq, bool *done)
{
	*done = false;
	bool changed = false;
	if (int e = uppp_iff_change(l, f, rq, &changed))
		return e;
	if (rq->change & IFF_CFG_PPP_ONLY) {
		if (changed)
			iff_change(f);
		*done = true;
	}
	return 0;
}

} // namespace kernel
