// Point changes of an Ethernet device's flags: the few the Ethernet layer
// applies itself, the OAM flag with the slow-protocols group its frames
// go to, and the rest refused by the generic handler. Its units' and
// families' point changes go to the forwarding-engine layer.

#include "net/ether/if_ether.h"
#include "net/if_pointchange.h"
#include "sys/errno.h"

namespace kernel {

const uint8_t slow_proto_macaddr[ETHER_ADDR_LEN] = {0x01, 0x80, 0xc2, 0x00, 0x00, 0x02};
const ether_point_hooks *ether_pfe_point;

int
ether_iflpointchange(ifd *d, ifl *l, const if_pointchange *rq)
{
	if (ether_pfe_point != nullptr && ether_pfe_point->iflpointchange != nullptr)
		return ether_pfe_point->iflpointchange(d, l, rq);
	return if_generic_iflpointchange(d, l, rq);
}

int
ether_iffpointchange(ifl *l, iff *f, const if_pointchange *rq)
{
	if (ether_pfe_point != nullptr && ether_pfe_point->iffpointchange != nullptr)
		return ether_pfe_point->iffpointchange(l, f, rq);
	return if_generic_iffpointchange(l, f, rq);
}

int
ether_enableoam(ifd *d, bool on)
{
	return ether_add_da_mac_filter(d, slow_proto_macaddr, nullptr, on);
}

namespace {

void
set_flag(ifd *d, uint32_t flag, bool on)
{
	if (on)
		d->ifd_ifflags |= flag;
	else
		d->ifd_ifflags &= ~flag;
	ifd_change(d, 2);
}

} // namespace

int
ether_ifdpointchange_flag(ifd *d, const if_pointchange *, uint32_t flag, bool on, void *)
{
	switch (flag) {
	case ETHER_PC_FLAG_HARDDOWN:
	case ETHER_PC_FLAG_2000000:
		set_flag(d, flag, on);
		return 0;
	case ETHER_PC_FLAG_OAM:
		// The group holds one reference for the flag: a flag already as
		// asked takes or drops none.
		if (((d->ifd_ifflags & flag) != 0) == on)
			return 0;
		if (int error = ether_enableoam(d, on)) {
			// A group given up whose device then refused to let it go
			// has left the list all the same: so does the flag.
			i802_filter *f = ifd_i802_filter_list(d, nullptr);
			if (!on && (f == nullptr || i802_filter_find(f, 48, slow_proto_macaddr) == nullptr))
				set_flag(d, flag, false);
			return error;
		}
		set_flag(d, flag, on);
		return 0;
	default:
		return ifd_ifd_pointchange_flag(d, flag);
	}
}

} // namespace kernel
