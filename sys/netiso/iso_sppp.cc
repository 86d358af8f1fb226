// ISO over PPP and Cisco HDLC units. A PPP family stays marked down
// until the PPP layer reports OSINLCP open; Cisco HDLC carries ISO
// behind 0F 00 FE FE 00 and PPP behind protocol 0x0023 with the
// compressions the unit negotiated.

#include "netiso/iso_sppp.h"

#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_var.h"

#include "net/if_fambind.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_procs.h"
#include "netinet/in_caps.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "netinet/media/in_wan_send.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

const uint8_t ppp_iso_header[4] = {0xff, 0x03, 0x00, 0x23};
const uint8_t ppp_iso_header_with_acfc[2] = {0x00, 0x23};
const uint8_t ppp_iso_header_with_pfc[3] = {0xff, 0x03, 0x23};
const uint8_t ppp_iso_header_with_acfc_pfc[1] = {0x23};
const uint8_t cisco_iso_header[5] = {0x0f, 0x00, 0xfe, 0xfe, 0x00};

namespace {

constexpr uint16_t ENCAP_PPP = 4;

bool
ppp_device(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_encaps == ENCAP_PPP;
}

// The longest link header the unit's PDUs take: the full PPP header (4),
// or Cisco HDLC's 5, which a unit of an aggregated device allows for as
// its members may run either. A PDU at the family MTU then fits the
// device's.
uint32_t
overhead(const ifl *l)
{
	if (ppp_device(l) && !uppp_unit_state(l).aggregate)
		return sizeof ppp_iso_header;
	return sizeof cisco_iso_header;
}

uint32_t
mtu_limit(const ifl *l)
{
	const uint32_t dev = in_wan_dev_mtu(l != nullptr ? l->ifl_ifd : nullptr);
	const uint32_t over = overhead(l);
	return dev > over ? dev - over : 0;
}

uint32_t
family_mtu(const ifl *l, uint32_t asked)
{
	const uint32_t limit = mtu_limit(l);
	return asked != 0 && asked < limit ? asked : limit;
}

int
send_frame(void *dev, mbuf *m)
{
	return wan_device_output(dev, m);
}

} // namespace

const iso_link_procs iso_sppp_linkprocs = {
    {nullptr, iso_sppp_unnum_nexthop, iso_rtrequest, nullptr, iso_ifarequest, iso_sppp_nhfree,
	iso_sppp_getrewrite, iso_mfilter, iso_sppp_ifchange, nullptr},
    iso_sppp_output, nullptr,
};

int
iso_sppp_get_ppp_header(const ifl *l, const uint8_t **hdr)
{
	if (!ppp_device(l)) {
		*hdr = cisco_iso_header;
		return sizeof cisco_iso_header;
	}
	const uint32_t marks = uppp_unit_state(l).negotiated;
	const bool acfc = marks & UPPP_ACFC, pfc = marks & UPPP_PFC;
	if (acfc && pfc) {
		*hdr = ppp_iso_header_with_acfc_pfc;
		return 1;
	}
	if (acfc) {
		*hdr = ppp_iso_header_with_acfc;
		return 2;
	}
	if (pfc) {
		*hdr = ppp_iso_header_with_pfc;
		return 3;
	}
	*hdr = ppp_iso_header;
	return 4;
}

int
iso_sppp_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	if (out != nullptr)
		*out = nullptr;
	if (l == nullptr || (rq == nullptr && op != 3))
		return EINVAL;
	switch (op) {
	case 1:
		return iso_p2p_family_add(l, &iso_sppp_linkprocs, rq, family_mtu(l, rq->mtu), filter,
		    ppp_device(l), out);
	case 2: {
		if (f == nullptr)
			return ENOENT;
		if (rq->mtu >= 1 && rq->mtu <= 3)
			return EINVAL;
		if (out != nullptr)
			*out = f;
		// The PPP layer's state first: OSINLCP moves the family's down
		// mark; a request of PPP state only ends there.
		bool done = false;
		if (int e = uppp_iff_update(l, f, rq, ppp_device(l), &done))
			return e;
		if (done)
			return 0;
		uint32_t asked = rq->mtu;
		if (asked == 0 && ppp_device(l) && !(rq->flags & ISO_IFF_MTU_SET))
			asked = uppp_mtu(l);
		const uint32_t mtu = family_mtu(l, asked);
		return in_wan_config_apply(f, mtu, iso_p2p_change_flags(f, rq), filter, false);
	}
	case 3:
		if (f == nullptr)
			return ENOENT;
		if (f->iff_addrs != nullptr)
			return EISCONN;
		iso_p2p_family_remove(f, ppp_device(l));
		return 0;
	default:
		return EOPNOTSUPP;
	}
}

int
iso_sppp_unnum_nexthop(iff *f, int op, int type, uint32_t index, const uint8_t *,
    const void *tag, rnh **out)
{
	if (out == nullptr)
		return EINVAL;
	*out = nullptr;
	if (f == nullptr || iff_nh_op_bad(op) || type != RNH_UNICAST)
		return EINVAL;
	const ifl *l = f->iff_ifl;
	if (l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == 30)
		return EOPNOTSUPP;
	return iso_p2p_family_nh(f, index, iso_sppp_rnhoutput, tag, out);
}

void
iso_sppp_nhfree(rnh *nh)
{
	rnh_free(nh);
}

int
iso_sppp_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return iso_p2p_rnhoutput(nh, m, flags);
}

int
iso_sppp_output(ifl *l, mbuf *m, const iso_link_address *)
{
	iff *f = l != nullptr ? iff_find(l, AF_ISO_RT) : nullptr;
	if (f == nullptr) {
		m_freem(m);
		return ENETDOWN;
	}
	if (int e = iso_p2p_down(f, m))
		return e;
	const uint8_t *hdr;
	const int hlen = iso_sppp_get_ppp_header(l, &hdr);
	return iso_p2p_send(f, m, hdr, hlen, send_frame, l->ifl_ifd);
}

int
iso_sppp_getrewrite(rnh *nh, int kind, void *out)
{
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	if (kind != 0 || nh == nullptr || nh->rnh_type != RNH_UNICAST || nh->rnh_iff == nullptr)
		return 0;
	// The whole header, whatever was negotiated.
	const bool ppp = ppp_device(nh->rnh_iff->iff_ifl);
	if (o != nullptr)
		*o = ppp ? ppp_iso_header : cisco_iso_header;
	return ppp ? int(sizeof ppp_iso_header) : int(sizeof cisco_iso_header);
}

int
iso_sppp_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4))
		return 0;
	const uint32_t top = mtu_limit(f->iff_ifl);
	if (top < f->iff_mtu)
		(void)iso_iffchange(f, top, f->iff_flags, 0);
	return 0;
}

void
iso_sppp_input(mbuf *m)
{
	(void)iso_p2p_input(m);
}

namespace {

void
iso_sppp_register(void *)
{
	iff_binding_register_boot(IFF_LINK_PPP, AF_ISO_RT, iso_sppp_iffconfig, "iso_sppp");
}

} // namespace

SYSINIT(iso_sppp_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_sppp_register, nullptr);

} // namespace kernel
