// ISO over point-to-point frame-relay units (iso_fr.h).

#include "netiso/iso_fr.h"

#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"
#include "netiso/iso_var.h"

#include "net/if_fambind.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_lt.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint8_t FR_UI = 0x03, NLPID_PPP = 0xcf;
constexpr int FR_HDR_MAX = 10;
// The address byte bits a receiver drops: command/response in the first,
// FECN, BECN and DE in the second; the extension bit ends the address.
constexpr uint8_t Q922_CR = 0x02, Q922_FLOW = 0x0e, Q922_EA = 0x01, Q922_DC = 0x02;

bool
point_to_point(const ifl *l)
{
	return l != nullptr && (l->ifl_flags & IFF_POINTOPOINT);
}

bool
ppp_unit(const ifl *l)
{
	return l->ifl_encaps == WAN_IFLE_PPP_FR;
}

// The header's bytes past the address: 2 more for a long address, 2 for
// PPP's NLPID and protocol, 2 for encapsulation 70's FE FE.
uint32_t
overhead(const ifl *l)
{
	const uint32_t addr = wan_unit_field(l, &wan_unit::wu_addr);
	uint32_t h = addr == 0 || wan_q922_len(addr) == 2 ? 4 : 6;
	if (ppp_unit(l) || l->ifl_encaps == WAN_IFLE_FR_ETHER)
		h += 2;
	return h;
}

uint32_t
limit(const ifl *l)
{
	const uint32_t dev = wan_ifd_mtu(l->ifl_ifd), h = overhead(l);
	return dev > h ? dev - h : 0;
}

int
family_mtu(const ifl *l, uint32_t asked, uint32_t *mtu)
{
	if (asked == 0) {
		*mtu = limit(l);
		return 0;
	}
	if (wan_ifd_mtu(l->ifl_ifd) < asked + overhead(l))
		return E2BIG;
	*mtu = asked;
	return 0;
}

// The frames of one PDU, counted as they leave.
struct sending {
	ifd *dev;
	uint32_t bytes, packets;
};

int
send_frame(void *arg, mbuf *m)
{
	auto *s = static_cast<sending *>(arg);
	const uint32_t n = uint32_t(m_pkthdr(m).len);
	int e = wan_device_output(s->dev, m);
	if (e == 0) {
		s->bytes += n;
		s->packets++;
	}
	return e;
}

int
add_with(const iso_link_procs *p, ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	if (!point_to_point(l))
		return EDESTADDRREQ;
	uint32_t mtu;
	if (int e = family_mtu(l, rq->mtu, &mtu))
		return e;
	return iso_p2p_family_add(l, p, rq, mtu, filter, ppp_unit(l), out);
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return add_with(&iso_fr_linkprocs, l, rq, filter, out);
}

int
add_lt(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	return add_with(&iso_lt_fr_linkprocs, l, rq, filter, out);
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	uint32_t asked = rq->mtu;
	if (asked == 0 && ppp_unit(l) && !(rq->flags & ISO_IFF_MTU_SET))
		asked = uppp_mtu(l);
	uint32_t mtu;
	if (int e = family_mtu(l, asked, &mtu))
		return e;
	return in_wan_config_apply(f, mtu, iso_p2p_change_flags(f, rq), filter, false);
}

void
remove(ifl *l, iff *f)
{
	iso_p2p_family_remove(f, ppp_unit(l));
}

} // namespace

const iso_link_procs iso_lt_fr_linkprocs = {
    {nullptr, isoframe_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, isoframe_nhfree,
	nullptr, iso_mfilter, lt_iff_ifchange, nullptr},
    iso_lt_fr_output, iso_fr_sdl,
};

const iso_link_procs iso_fr_linkprocs = {
    {nullptr, isoframe_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, isoframe_nhfree,
	nullptr, iso_mfilter, iso_fr_ifchange, nullptr},
    iso_fr_output, iso_fr_sdl,
};

int
iso_fr_header(const ifl *l, uint8_t *hdr)
{
	const uint32_t addr = wan_unit_field(l, &wan_unit::wu_addr);
	int n = 0;
	for (int i = 0; i < wan_q922_len(addr); i++)
		hdr[n++] = uint8_t(addr >> (8 * i));
	if (l->ifl_encaps == WAN_IFLE_FR_ETHER) {
		hdr[n++] = 0xfe;
		hdr[n++] = 0xfe;
	}
	hdr[n++] = FR_UI;
	if (ppp_unit(l)) {
		// PPP in frame relay: its NLPID, then the PPP protocol.
		hdr[n++] = NLPID_PPP;
		hdr[n++] = 0x00;
		hdr[n++] = 0x23;
	}
	return n;
}

int
iso_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove, ppp_unit};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

int
iso_lt_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add_lt, change, remove, ppp_unit};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

int
isoframe_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out)
{
	*out = nullptr;
	if (iff_nh_op_bad(op))
		return EINVAL;
	if (type != RNH_UNICAST || gw != nullptr || !point_to_point(f->iff_ifl))
		return EOPNOTSUPP;
	return iso_p2p_family_nh(f, index, iso_frame_rnhoutput, tag, out);
}

void
isoframe_nhfree(rnh *nh)
{
	rnh_free(nh);
}

// The unit's family next hop sends as every point-to-point one does.
int
iso_frame_rnhoutput(rnh *nh, mbuf *m, int flags)
{
	return iso_p2p_rnhoutput(nh, m, flags);
}

namespace {

// The output of both: a logical-tunnel unit's frames carry the tunnel's
// prefix in front of the DLCI header.
int
output(ifl *l, mbuf *m, bool lt)
{
	int e = 0;
	iff *f = iso_p2p_out_family(l, m, &e);
	if (f == nullptr)
		return e;
	if (!point_to_point(l)) {
		m_freem(m);
		return EDESTADDRREQ;
	}
	uint8_t fr[FR_HDR_MAX];
	const int frlen = iso_fr_header(l, fr);
	uint8_t lthdr[IN_LT_PREFIX_MAX + FR_HDR_MAX];
	const uint8_t *hdr = fr;
	int hlen = frlen;
	if (lt) {
		hlen = in_lt_module != nullptr && in_lt_module->lt_ifl_l2hdr_compute != nullptr ?
		    in_lt_module->lt_ifl_l2hdr_compute(l, fr, frlen, lthdr) : -1;
		if (hlen < frlen || hlen > int(sizeof lthdr)) {
			m_freem(m);
			return ENETDOWN;
		}
		hdr = lthdr;
	}
	sending s = {l->ifl_ifd, 0, 0};
	e = iso_p2p_send(f, m, hdr, hlen, send_frame, &s);
	if (e == 0)
		wan_dlci_output_stats(l->ifl_ifd, wan_unit_field(l, &wan_unit::wu_addr), s.bytes,
		    s.packets);
	return e;
}

} // namespace

int
iso_fr_output(ifl *l, mbuf *m, const iso_link_address *)
{
	return output(l, m, false);
}

int
iso_lt_fr_output(ifl *l, mbuf *m, const iso_link_address *)
{
	return output(l, m, true);
}

int
iso_fr_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4) || f->iff_ifl == nullptr)
		return 0;
	const uint32_t top = limit(f->iff_ifl);
	if (top < f->iff_mtu)
		(void)iso_iffchange(f, top, f->iff_flags, 0);
	return 0;
}

namespace {

int
sdl_of(iff *f, mbuf *m, iso_link_address *out, bool ether)
{
	uint8_t a[4] = {};
	const int have = m_pkthdr(m).len;
	if (have < 2)
		return -1;
	m_copydata(m, 0, have < 4 ? have : 4, a);
	int alen;
	if (a[1] & Q922_EA)
		alen = 2;
	else if (have >= 3 && (a[2] & Q922_EA))
		alen = 3;
	else if (have >= 4 && (a[3] & Q922_EA))
		alen = 4;
	else
		return -1;
	*out = {};
	out->sdl_len = ISO_LINKADDR_SIZE;
	out->sdl_family = ISO_AF_LINK;
	out->sdl_index = m_pkthdr(m).rcv_ifl_index;
	if (f->iff_ifl != nullptr && f->iff_ifl->ifl_ifd != nullptr)
		out->sdl_type = uint8_t(f->iff_ifl->ifl_ifd->ifd_type);
	uint8_t *d = out->sdl_data;
	int n = 0;
	d[n++] = uint8_t(a[0] & ~Q922_CR);
	d[n++] = uint8_t(a[1] & ~Q922_FLOW);
	// The last address byte, or just its extension bit when it carries
	// no DLCI bits.
	if (alen >= 3)
		d[n++] = alen == 3 ? (a[2] & Q922_DC ? a[2] : Q922_EA) : a[2];
	if (alen == 4)
		d[n++] = a[3] & Q922_DC ? a[3] : Q922_EA;
	if (ether) {
		d[n++] = 0xfe;
		d[n++] = 0xfe;
	}
	d[n++] = FR_UI;
	out->sdl_alen = uint8_t(n);
	return n;
}

} // namespace

int
iso_fr_ether_sdl(iff *f, mbuf *m, iso_link_address *out)
{
	return sdl_of(f, m, out, true);
}

int
iso_fr_sdl(iff *f, mbuf *m, iso_link_address *out)
{
	if (f->iff_ifl != nullptr && f->iff_ifl->ifl_encaps == WAN_IFLE_FR_ETHER)
		return iso_fr_ether_sdl(f, m, out);
	return sdl_of(f, m, out, false);
}

namespace {

void
iso_fr_register(void *)
{
	iff_binding_register_boot(IFF_LINK_FRAME, AF_ISO_RT, iso_fr_iffconfig, "iso_fr");
}

} // namespace

SYSINIT(iso_fr_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_fr_register, nullptr);

} // namespace kernel
