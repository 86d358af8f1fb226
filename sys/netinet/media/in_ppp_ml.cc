// The member-link family of multilink PPP bundles (family 43) on PPP
// links and on PPP over ATM: the member's link-level address names its
// bundle (the bundle device's name with the bundle unit in its sixteenth
// byte, after the record's name); the family keeps a copy of it. Its
// table is empty: the bundle carries the member's packets.

#include "netinet/media/in_ppp.h"

#include "net/route/route_families.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_ml_member.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

const iff_procs ml_sppp_procs = {};

namespace {


// The requested MTU when below the device MTU less the framing, else
// that difference; 1 to 63 are refused.
int
member_mtu(const ifl *l, const iff_config_req *rq, uint32_t overhead, uint32_t *mtu)
{
	if (in_media_mtu_refused(rq->mtu))
		return EINVAL;
	const uint32_t dev = in_wan_dev_mtu(l->ifl_ifd);
	const uint32_t room = dev > overhead ? dev - overhead : 0;
	*mtu = rq->mtu != 0 && rq->mtu < room ? rq->mtu : room;
	return 0;
}

bool
ppp_not_run(const ifl *l)
{
	if (!(uppp_unit_state(l).state & UPPP_STATE_NOT_RUN))
		return false;
	kern_log(LOG_WARNING, "%s: invalid family for this encapsulation", l->ifl_ifd->ifd_name);
	return true;
}

const in_ml_member_kind ppp_member = {&ml_sppp_procs, AF_ML_PPP, false, member_mtu, ppp_not_run};

} // namespace

int (*ml_ppp_member_hook)(ifl *l, const uint8_t *lladdr, int op);

int
ml_sppp_common_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out,
    void *filter, uint32_t overhead, size_t size)
{
	if (op == 3 && f != nullptr && ml_ppp_member_hook != nullptr)
		(void)ml_ppp_member_hook(l, nullptr, 3);
	iff *made = nullptr;
	const int e = in_ml_member_iffconfig(ppp_member, l, f, op, rq, &made, filter, overhead,
	    size);
	if (op == 1 && e == 0 && ml_ppp_member_hook != nullptr) {
		// The unit's PPP record refers to the key in the family's copy.
		const auto *copy = static_cast<const uint8_t *>(reinterpret_cast<in_iff *>(made)->ii_media);
		if (int r = ml_ppp_member_hook(l, copy, 1)) {
			(void)in_ml_member_iffconfig(ppp_member, l, made, 3, nullptr, nullptr, nullptr, 0,
			    size);
			return r;
		}
	}
	if (out != nullptr)
		*out = made;
	return e;
}

int
ml_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ml_sppp_common_iffconfig(l, f, op, rq, out, filter, 4, sizeof(in_iff));
}

int
ml_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return ml_sppp_common_iffconfig(l, f, op, rq, out, filter, 6, sizeof(in_iff));
}

} // namespace kernel
