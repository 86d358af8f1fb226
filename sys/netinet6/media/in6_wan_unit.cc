// The facts of WAN units as the WAN media layer keeps them (netwan), and
// the record the IPv6 bindings read them through.

#include "netinet6/media/in6_wan_unit.h"

#include "net/if_var.h"
#include "netinet6/media/in6_wan_hdr.h"
#include "net/if_wan_media.h"
#include "netinet/media/in_uppp.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// PPP-controlled units: PPP ports, and the PPP encapsulations of the
// circuit, session and bundle media (the codes are the unit's; a serial
// port's unit carries its device's).
bool
ppp_controlled(wan_kind k, uint8_t e)
{
	switch (k) {
	case WAN_PPP:
		return true;
	case WAN_ATM1:
	case WAN_ATM2:
		return e == 6 || e == 7 || e == 55;
	case WAN_FR:
		return e == 12;
	case WAN_PPPOE:
	case WAN_LS:
	case WAN_ML:
		return e == 17 || e == 37 || e == 63;
	default:
		return false;
	}
}

// A unit without an encapsulation of its own runs its medium's routed
// default: LLC/SNAP on ATM (RFC 2684), the NLPID on frame relay.
uint8_t
unit_encaps(wan_kind k, const ifl *l)
{
	if ((k == WAN_ATM1 || k == WAN_ATM2) && l->ifl_encaps == WAN_IFE_ATM)
		return ATM_ENC_LLCSNAP;
	return l->ifl_encaps;
}

bool
from_wan_layer(const ifl *l, in6_wan_unit *out)
{
	const ifd *d = l->ifl_ifd;
	const wan_kind k = wan_kind_of(d);
	const wan_unit *w = wan_unit_of(l);
	if (k == WAN_NONE || w == nullptr)
		return false;
	in6_wan_unit u = {};
	u.ifd_mtu = wan_ifd_mtu(d);
	u.port_type = d->ifd_type;
	u.encaps = unit_encaps(k, l);
	u.ifd_encaps = uint8_t(d->ifd_encaps);
	if (k == WAN_ATM1 || k == WAN_ATM2) {
		u.atm_gen2 = k == WAN_ATM2;
		// The layer's VC headers are whole: nothing of the first word
		// is cut.
		u.atm_full_cookie = true;
		memcpy(u.atm_cookie, w->wu_hdr, w->wu_hdrlen <= 8 ? w->wu_hdrlen : 8);
		u.atm_vckey = u.atm_gen2 ? w->wu_addr : u.atm_cookie[0];
	}
	if (k == WAN_FR)
		u.fr_addr = w->wu_addr;
	u.ppp = ppp_controlled(k, u.encaps) && d->ifd_ae == nullptr;
	u.ppp_ctl_open = w->wu_ppp_cp & WAN_PPP_IPV6CP_OPEN;
	u.ppp_mtu = w->wu_ppp_mtu;
	u.aggregated = d->ifd_bundle != nullptr;
	*out = u;
	return true;
}

bool
atm_unit(const ifl *l)
{
	const wan_kind k = wan_kind_of(l->ifl_ifd);
	return k == WAN_ATM1 || k == WAN_ATM2;
}

// A static neighbour's VC by its VPI/VCI word, through the media's VC
// operations (cookies in network byte order, as this binding keeps them).
int
vpci_add(ifl *l, uint32_t vpci, uint32_t *cookie, const uint8_t *shaping, uint32_t shaping_len,
    ifvc **vc)
{
	if (!atm_unit(l))
		return ENXIO;
	// The circuit takes a whole parameter block; what the address leaves
	// out is zero.
	uint8_t params[148] = {};
	if (shaping != nullptr && shaping_len != 0)
		memcpy(params, shaping, shaping_len < sizeof params ? shaping_len : sizeof params);
	return wan_atm_vc_add(l, vpci, cookie, shaping_len != 0 ? params : nullptr, vc);
}

void
vpci_delete(ifl *l, uint32_t cookie)
{
	wan_atm_vc_delete(l, cookie);
}

bool
vpci_find(ifd *d, uint32_t cookie)
{
	return wan_atm_vc_find(d, cookie);
}

// A static neighbour's DLCI registered with the unit's device.
int
dlci_add(ifl *l, uint32_t addr, const uint8_t *)
{
	return fr_dlci_add(l, addr);
}

int
dlci_chan(ifl *l, uint32_t addr, uint16_t *chan)
{
	const uint32_t c = fr_dlci_get_chan(l->ifl_ifd, addr);
	if (c == 0xFFFF)
		return ENOENT;
	*chan = uint16_t(c);
	return 0;
}

// New families of PPP-carrying units go to the PPP layer as IPv4's do:
// where no daemon runs the unit (all but serial PPP here) it lifts their
// hard-down mark.
const in6_wan_media wan_layer = {from_wan_layer, vpci_add, vpci_delete, vpci_find, nullptr,
    nullptr, nullptr, dlci_add, fr_dlci_delete, fr_dlci_notify, nullptr, dlci_chan,
    uppp_iff_add_handle_tlvs};

} // namespace

const in6_wan_media *in6_wan_media_ops = &wan_layer;

in6_wan_unit
in6_wan_unit_of(const ifl *l)
{
	in6_wan_unit u = {};
	if (l != nullptr && in6_wan_media_ops != nullptr && in6_wan_media_ops->unit != nullptr &&
	    !in6_wan_media_ops->unit(l, &u))
		u = {};
	return u;
}

} // namespace kernel
