// What the WAN media's devices and units (net/if_wan_media.h) give the
// IPv4 bindings of ATM, PPP and PPPoE: the device MTU, the unit's VC
// header, its VC maps' circuits, its PPP state and its PPPoE session.
// Only serial PPP units, which a PPP daemon runs, hold a new family down
// until IPCP opens.

#include "net/agg/if_agg_ae.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_famout.h"
#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_pppoe.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_send.h"
#include "sys/endian.h"
#include "sys/kernel.h"

namespace kernel {

namespace {

uint32_t
dev_mtu(const ifd *d)
{
	return wan_ifd_mtu(d);
}

bool
atm_unit(const ifl *l, in_atm_unit *out)
{
	const wan_kind k = wan_kind_of(l->ifl_ifd);
	const wan_unit *u = wan_unit_of(l);
	if ((k != WAN_ATM1 && k != WAN_ATM2) || u == nullptr)
		return false;
	const ifd *d = l->ifl_ifd;
	out->corra = k == WAN_ATM2;
	out->dsl = out->corra && (d->ifd_type == 63 || d->ifd_type == 75 || d->ifd_type == 76);
	out->hdrflag = true;
	out->hdr[0] = u->wu_hdrlen >= 4 ? be32_get(u->wu_hdr) : 0;
	out->hdr[1] = u->wu_hdrlen >= 8 ? be32_get(u->wu_hdr + 4) : 0;
	out->devmtu = wan_ifd_mtu(d);
	out->lladdr = nullptr;
	return true;
}

// The media's VC operations keep cookies in network byte order; this
// binding's header words are host values.
int
atm_vpci_add(ifl *l, ifvc **out, uint32_t vc, uint32_t *cookie, const uint8_t *params)
{
	uint32_t net = __builtin_bswap32(*cookie);
	if (int e = wan_atm_vc_add(l, vc, &net, params, out))
		return e;
	*cookie = __builtin_bswap32(net);
	return 0;
}

int
atm_vpci_delete(ifl *l, uint32_t key)
{
	wan_atm_vc_delete(l, __builtin_bswap32(key));
	return 0;
}

const in_atm_module_ops atm_ops = {atm_unit, atm_vpci_add, atm_vpci_delete, nullptr, nullptr,
    wan_atm_output_stats, nullptr, nullptr};

bool
ppp_unit(const ifl *l, in_uppp_unit *out)
{
	// A SONET bundle's unit: PPP runs on each member link, the bundle
	// unit carries what the members bring up.
	if (l->ifl_ifd->ifd_type == AGG_TYPE_AS) {
		out->aggregate = true;
		return true;
	}
	const wan_kind k = wan_kind_of(l->ifl_ifd);
	const wan_unit *u = wan_unit_of(l);
	if ((k != WAN_PPP && k != WAN_CHDLC && k != WAN_PPPOE && k != WAN_ATM1 && k != WAN_ATM2) ||
	    u == nullptr)
		return false;
	out->aggregate = l->ifl_ifd->ifd_bundle != nullptr;
	// A dial-on-demand unit's families stay up between calls: their
	// traffic is what asks for the next one.
	out->dialer = ifl_is_dialer(l);
	// What the unit's daemon negotiated (its flag bits are the marks).
	out->negotiated = l->ifl_flags & (UPPP_ACFC | UPPP_PFC);
	return true;
}

// A serial PPP unit's daemon opens IPCP and then lifts the family's hard
// down; no daemon runs the other PPP-carrying units here, so their new
// families are not held down.
int
ppp_open(ifl *l, iff *f, const iff_config_req *)
{
	if (wan_kind_of(l->ifl_ifd) != WAN_PPP)
		f->iff_flags &= ~IFFF_HARDDOWN;
	return 0;
}

const in_uppp_module_ops ppp_ops = {ppp_unit, ppp_open, nullptr, nullptr, nullptr};

bool
pppoe_unit(const ifl *l, in_pppoe_unit *out)
{
	const wan_unit *u = wan_unit_of(l);
	if (wan_kind_of(l->ifl_ifd) != WAN_PPPOE || u == nullptr)
		return false;
	out->configured = true;
	out->session = u->wu_session != 0;
	out->session_id = u->wu_session;
	__builtin_memcpy(out->peer, u->wu_peer, sizeof out->peer);
	// The engines put the frames on the wire as they are: the header
	// carries the carrier's own address.
	out->src_mac = true;
	out->unit_mtu = 0;
	const ifl *under = u->wu_under != 0 ? ifl_by_index(u->wu_under) : nullptr;
	const ifd *d = under != nullptr ? under->ifl_ifd : nullptr;
	if (d == nullptr)
		return true;
	const wan_kind k = wan_kind_of(d);
	if (k == WAN_ATM1 || k == WAN_ATM2) {
		// Bridged Ethernet on the carrier's VC (RFC 2684): its VC header
		// and, where the platform wants it, the LLC in front; the ATM
		// device has no MAC of its own to send from. A VC of another
		// encapsulation or without its header carries no session.
		int n = 0;
		if (under->ifl_encaps != WAN_ATM_ENCAPS_PPPOE ||
		    wan_pppoe_carrier_header(under, WAN_PPPOE_SESSION, out->prefix,
		        int(sizeof out->prefix), &n) != 0 ||
		    n == 0)
			return true;
		out->prefixlen = uint8_t(n);
		out->atm = true;
		out->src_mac = false;
		out->devmtu = wan_ifd_mtu(d);
		return true;
	}
	if (d->ifd_ether == nullptr)
		return true;
	out->src = ether_fam_lladdr(d);
	out->devmtu = ether_fam_mtu_limit(d) + ETHER_HDR_LEN;
	return true;
}

const in_pppoe_module_ops pppoe_ops = {pppoe_unit};

} // namespace

void
in_wan_layers_attach(void *)
{
	in_wan_dev_mtu_fn = dev_mtu;
	in_atm_module = &atm_ops;
	in_uppp_module = &ppp_ops;
	in_pppoe_module = &pppoe_ops;
}

SYSINIT(in_wan_layers_attach, SI_SUB_PROTO_IF, SI_ORDER_FIRST, in_wan_layers_attach, nullptr);

} // namespace kernel
