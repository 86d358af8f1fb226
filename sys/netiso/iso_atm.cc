// ISO over point-to-point ATM units (iso_atm.h).

#include "netiso/iso_atm.h"

#include "netiso/clnp.h"
#include "netiso/iso_ifaddr.h"
#include "netiso/iso_p2p.h"

#include "net/if_fambind.h"
#include "net/if_wan_media.h"
#include "net/route/route_families.h"
#include "netinet/in_caps.h"
#include "netinet/in_procs.h"
#include "netinet/media/in_atm.h"
#include "netinet/media/in_ppp_state.h"
#include "netinet/media/in_uppp.h"
#include "netinet/media/in_wan_config.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DECLARE(M_IFFAMILY);

namespace {

constexpr uint32_t ATM_DEV_MTU_4482 = 4482, ATM_MTU_4470 = 4470;
constexpr uint32_t ATM_DEFAULT_OVERHEAD = 7, ATM_LLC_LEN = 3;
constexpr int ATM_HDR_MAX = 14;
constexpr uint8_t llc_iso[3] = {0xfe, 0xfe, 0x03};
constexpr uint8_t ppp_vcmux_iso[2] = {0x00, 0x23};
constexpr uint8_t ppp_llc_iso[6] = {0xfe, 0xfe, 0x03, 0xcf, 0x00, 0x23};

bool
ppp_unit(const ifl *l)
{
	const uint8_t e = l->ifl_encaps;
	return e == ATM_ENCAP_PPP_VCMUX || e == ATM_ENCAP_PPP_LLC || e == ATM_ENCAP_PPP_OTHER;
}

bool
carries_no_iso(uint8_t encaps)
{
	return encaps == ATM_ENCAP_NLPID_LLC || encaps == ATM_ENCAP_VCMUX ||
	    encaps == ATM_ENCAP_NLPID;
}

// The bytes past the VC header the encapsulation puts in front of a PDU.
int
prefix(uint8_t encaps, const uint8_t **out)
{
	if (encaps == ATM_ENCAP_PPP_VCMUX) {
		*out = ppp_vcmux_iso;
		return sizeof ppp_vcmux_iso;
	}
	if (encaps == ATM_ENCAP_PPP_LLC) {
		*out = ppp_llc_iso;
		return sizeof ppp_llc_iso;
	}
	*out = llc_iso;
	return sizeof llc_iso;
}

// The MTU of an add: a 4482-byte device's 4470 unless the request sets
// one with flag 0x800, else the given MTU or the device's less 7; it must
// fit the device with the ISO header (7 and a log line otherwise).
int
add_mtu(const ifl *l, const in_atm_unit &u, const iff_config_req *rq, uint32_t *out)
{
	uint32_t mtu = rq->mtu;
	if (mtu == 0 || !(rq->flags & ISO_IFF_MTU_SET)) {
		if (u.devmtu == ATM_DEV_MTU_4482)
			mtu = ATM_MTU_4470;
		else if (mtu == 0)
			mtu = u.devmtu > ATM_DEFAULT_OVERHEAD ? u.devmtu - ATM_DEFAULT_OVERHEAD : 0;
	}
	const uint8_t *p;
	const uint32_t over = uint32_t(prefix(l->ifl_encaps, &p));
	if (uint64_t(u.devmtu) < uint64_t(mtu) + over) {
		kern_log(LOG_DEBUG, "%s: E2BIG (%s) MTU: ifd=%d ifr=(%d + %d)\n", "iso_atm_iffconfig",
		    l->ifl_ifd->ifd_name, int(u.devmtu), int(mtu), int(ATM_LLC_LEN));
		return E2BIG;
	}
	*out = mtu;
	return 0;
}

bool
unit_of(const ifl *l, in_atm_unit *u)
{
	return l != nullptr && in_atm_unit_of(l, u);
}

int
add(ifl *l, const iff_config_req *rq, void *filter, iff **out)
{
	in_atm_unit u;
	if (!unit_of(l, &u) || (l->ifl_flags & ATM_IFL_MULTIPOINT))
		return ENODEV;
	uint32_t mtu;
	if (int e = add_mtu(l, u, rq, &mtu))
		return e;
	return iso_p2p_family_add(l, &iso_atm_linkprocs, rq, mtu, filter, ppp_unit(l), out);
}

int
change(ifl *l, iff *f, const iff_config_req *rq, void *filter)
{
	in_atm_unit u;
	if (!unit_of(l, &u))
		return ENODEV;
	iff_config_req asked = *rq;
	// A PPP unit without a configured MTU takes the negotiated one.
	if (asked.mtu == 0 && ppp_unit(l) && !(rq->flags & ISO_IFF_MTU_SET) && uppp_mtu(l) != 0) {
		asked.mtu = uppp_mtu(l);
		asked.flags |= ISO_IFF_MTU_SET;
	}
	uint32_t mtu;
	if (int e = add_mtu(l, u, &asked, &mtu))
		return e;
	return in_wan_config_apply(f, mtu, iso_p2p_change_flags(f, rq), filter, false);
}

void
remove(ifl *l, iff *f)
{
	iso_p2p_family_remove(f, ppp_unit(l));
}

} // namespace

const iso_link_procs iso_atm_linkprocs = {
    {nullptr, iso_nhrequest, iso_rtrequest, nullptr, iso_ifarequest, iso_nhfree, nullptr,
	iso_mfilter, iso_atm_ifchange, nullptr},
    iso_atm_output, iso_atm_sdl,
};

int
iso_atm_header(const ifl *l, uint8_t *hdr)
{
	in_atm_unit u;
	if (!unit_of(l, &u))
		return -1;
	in_atm_rw rw;
	in_atm_rewrite_build(&u, l->ifl_encaps, &rw);
	const int vc = u.corra ? 8 : 4;
	memcpy(hdr, rw.rw_hdr, size_t(vc));
	const uint8_t *p;
	const int n = prefix(l->ifl_encaps, &p);
	memcpy(hdr + vc, p, size_t(n));
	return vc + n;
}

int
iso_atm_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	static constexpr in_wan_config_ops ops = {add, change, remove, ppp_unit};
	return iso_p2p_iffconfig(ops, l, f, op, rq, out, filter);
}

int
iso_atm_output(ifl *l, mbuf *m, const iso_link_address *)
{
	if (l != nullptr && carries_no_iso(l->ifl_encaps)) {
		m_freem(m);
		return 0;
	}
	int e = 0;
	if (iso_p2p_out_family(l, m, &e) == nullptr)
		return e;
	uint8_t hdr[ATM_HDR_MAX];
	const int hlen = (l->ifl_flags & ATM_IFL_MULTIPOINT) ? -1 : iso_atm_header(l, hdr);
	if (hlen < 0) {
		m_freem(m);
		return EDESTADDRREQ;
	}
	m_pkthdr(m).lookup_ifl_index = l->ifl_index;
	if ((m = wan_hdr_prepend(m, hdr, hlen, 0)) == nullptr) {
		clnp_stat.cns_odropped++;
		return ENOBUFS;
	}
	const uint32_t bytes = uint32_t(m_pkthdr(m).len);
	e = wan_device_output(l->ifl_ifd, m);
	// The unit and its circuit count it, found by the circuit's header
	// word.
	if (in_atm_unit u; e == 0 && unit_of(l, &u) && in_atm_module->incr_local_output_stats)
		in_atm_module->incr_local_output_stats(l, u.hdr[0], bytes, 1);
	return e;
}

int
iso_atm_ifchange(iff *f, uint32_t mask, uint32_t)
{
	in_atm_unit u;
	if (!(mask & 0x4) || !unit_of(f->iff_ifl, &u))
		return 0;
	uint8_t hdr[ATM_HDR_MAX];
	const int h = iso_atm_header(f->iff_ifl, hdr);
	const uint32_t top = u.devmtu > uint32_t(h) ? u.devmtu - uint32_t(h) : 0;
	if (top < f->iff_mtu)
		(void)iso_iffchange(f, top, f->iff_flags, 0);
	return 0;
}

int
iso_atm_sdl(iff *f, mbuf *m, iso_link_address *out)
{
	ifl *l = f->iff_ifl;
	uint8_t hdr[ATM_HDR_MAX];
	in_atm_unit u;
	if (l == nullptr || !unit_of(l, &u) || iso_atm_header(l, hdr) < 0)
		return -1;
	const int vc = u.corra ? 8 : 4;
	*out = {};
	out->sdl_len = ISO_LINKADDR_SIZE;
	out->sdl_family = ISO_AF_LINKOUT;
	out->sdl_index = m_pkthdr(m).rcv_ifl_index;
	out->sdl_type = uint8_t(l->ifl_ifd->ifd_type);
	out->sdl_alen = uint8_t(vc + ATM_LLC_LEN);
	memcpy(out->sdl_data, hdr, size_t(vc));
	memcpy(out->sdl_data + vc, llc_iso, sizeof llc_iso);
	const int strip = ppp_unit(l) ? 0 : int(ATM_LLC_LEN);
	return strip <= m_pkthdr(m).len ? strip : -1;
}

namespace {

void
iso_atm_register(void *)
{
	iff_binding_register_boot(IFF_LINK_ATM, AF_ISO_RT, iso_atm_iffconfig, "iso_atm");
}

} // namespace

SYSINIT(iso_atm_register, SI_SUB_PROTO_IF, SI_ORDER_ANY, iso_atm_register, nullptr);

} // namespace kernel
