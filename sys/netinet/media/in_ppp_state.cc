// The PPP state the IPv4 bindings read (in_ppp_state.h).

#include "netinet/media/in_ppp_state.h"

#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "sys/errno.h"
#include "sys/socket.h"

namespace kernel {

namespace {

// The unit's control-protocol bit of the family: OSINLCP for ISO,
// MPLSCP for MPLS, IPCP for IPv4.
uint8_t
cp_open_bit(const iff *f)
{
	switch (f->iff_af) {
	case AF_ISO_RT: return WAN_PPP_OSINLCP_OPEN;
	case AF_TAG: return WAN_PPP_TAGCP_OPEN;
	default: return WAN_PPP_IPCP_OPEN;
	}
}

} // namespace

int
uppp_iff_change(ifl *l, iff *f, const iff_config_req *rq, bool *changed)
{
	*changed = false;
	const wan_unit *u = wan_unit_of(l);
	if (u == nullptr)
		return EINVAL;
	if (!(rq->change & IFF_CFG_PPP_ONLY) && !in_is_state_replica())
		return 0;
	const bool down = !(u->wu_ppp_cp & cp_open_bit(f));
	if (down == ((f->iff_flags & IFFF_HARDDOWN) != 0))
		return 0;
	f->iff_flags = down ? f->iff_flags | IFFF_HARDDOWN : f->iff_flags & ~IFFF_HARDDOWN;
	*changed = true;
	return 0;
}

int
uppp_iff_update(ifl *l, iff *f, const iff_config_req *rq, bool ppp, bool *done)
{
	bool changed = false;
	*done = false;
	if (!ppp)
		return 0;
	if (int e = uppp_iff_change(l, f, rq, &changed))
		return e;
	if (rq->change & IFF_CFG_PPP_ONLY) {
		if (changed)
			iff_change(f);
		*done = true;
	}
	return 0;
}

uint32_t
uppp_mtu(const ifl *l)
{
	return wan_unit_field(l, &wan_unit::wu_ppp_mtu);
}

void
uppp_iff_cleanup(iff *f)
{
	if (f == nullptr || f->iff_ifl == nullptr)
		return;
	if (wan_unit *u = wan_unit_of(f->iff_ifl))
		u->wu_ppp_cp &= uint8_t(~cp_open_bit(f));
}

} // namespace kernel
