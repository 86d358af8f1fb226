// The objects behind the records of the interface model, its ATM paths and
// circuits, route tables, routes and next hops.

#include "ifjournal/ifs_if_records.h"
#include "ifjournal/ifs_ifvc_records.h"
#include "ifjournal/ifs_rt_records.h"
#include "net/if_var.h"
#include "net/if_vc.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"

namespace kernel {

const rts_ifd_chan_ops *rts_ifd_chan_owner;
rts_ifstate *(*rts_ifl_services_depend)(rts_ifstate_client *);
int (*rts_ifl_services_channels)(uint32_t, uint16_t *, uint32_t *);

// A null record has no object either.
template <class T, class O>
static T *
owner_or_null(rts_ifstate *record, rts_ifstate *O::*field)
{
	return record != nullptr ? rts_ifstate_owner<T>(record, field) : nullptr;
}

ifd *rts_ifd_of(rts_ifstate *r) { return owner_or_null<ifd>(r, &ifd::ifd_ifstate); }
ifl *rts_ifl_of(rts_ifstate *r) { return owner_or_null<ifl>(r, &ifl::ifl_ifstate); }
iff *rts_iff_of(rts_ifstate *r) { return owner_or_null<iff>(r, &iff::iff_ifstate); }
ifa *rts_ifa_of(rts_ifstate *r) { return owner_or_null<ifa>(r, &ifa::ifa_ifstate); }
ifvp *rts_ifvp_of(rts_ifstate *r) { return owner_or_null<ifvp>(r, &ifvp::ifvp_ifstate); }
ifvc *rts_ifvc_of(rts_ifstate *r) { return owner_or_null<ifvc>(r, &ifvc::ifvc_ifstate); }

rtb *rts_rtb_of(rts_ifstate *r) { return rts_ifstate_owner<rtb>(r, &rtb::rtb_ifstate); }
rt *rts_rt_of(rts_ifstate *r) { return rts_ifstate_owner<rt>(r, &rt::rt_ifstate); }
rnh *rts_rnh_of(rts_ifstate *r) { return rts_ifstate_owner<rnh>(r, &rnh::rnh_ifstate); }

void
rts_ifd_mstate_ifstate_change(ifd *d, uint8_t byte, uint16_t value)
{
	if (d->ifd_ifstate == nullptr)
		return;
	auto *rec = reinterpret_cast<rts_ifd_ifstate *>(d->ifd_ifstate);
	rec->mbyte = byte;
	rec->mstate = value;
}

} // namespace kernel
