// IPv6 over frame relay: the family, its next hops, output and reports.

#include "netinet6/media/in6_fr.h"

#include "netinet/in_lt.h"
#include "netinet/in_procs.h"
#include "netinet6/media/in6_lt.h"
#include "sys/endian.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint64_t IFFF_MTU_EXPLICIT = 0x800;

bool
ppp_unit(const in6_wan_unit &u)
{
	return u.encaps == FR_ENC_PPP;
}

bool
ppp_ifl(const ifl *l)
{
	return ppp_unit(in6_wan_unit_of(l));
}

int
family_mtu(ifl *l, const iff *f, const iff_config_req *rq, uint32_t *mtu)
{
	in6_wan_unit u = in6_wan_unit_of(l);
	const uint32_t hdr = in6frame_mtu_hdrlen(u.fr_addr, u.encaps);
	uint32_t want = rq->mtu;
	// PPP's negotiated MTU stands in for an absent request; the rule
	// below bounds it.
	if (f != nullptr && ppp_unit(u) && want == 0 && !(f->iff_flags & IFFF_MTU_EXPLICIT))
		want = u.ppp_mtu;
	if (want == 0) {
		*mtu = u.ifd_mtu > hdr ? u.ifd_mtu - hdr : 0;
		return 0;
	}
	if (uint64_t(want) + hdr > u.ifd_mtu)
		return E2BIG;
	*mtu = want;
	return 0;
}

bool
starts_down(ifl *l)
{
	return ppp_unit(in6_wan_unit_of(l));
}

void
unit_hdr(ifl *l, iff *f)
{
	in6frame_setrewrite(l, &in6_fr_iff_of(f)->fi_hdr, in6_wan_unit_of(l).fr_addr);
}

// The Q.922 address at the head of a header, as its word: only the
// address's own bytes (its extension bits end it), not the control and
// protocol bytes behind it.
uint32_t
addr_word(const in6frame_hdr_area &a)
{
	uint32_t w = 0;
	for (int i = 0; i < 4 && i < a.fh_len; i++)
		w |= uint32_t(a.fh_hdr[i]) << (8 * i);
	const int alen = q922_addr_len(w);
	return alen >= 4 ? w : w & ((1u << (8 * alen)) - 1);
}

// A point-to-point destination sends on the unit's own DLCI.
void
nh_made(rnh *nh, iff *f, bool unicast)
{
	if (!unicast)
		return;
	in6_fr_nh_of(nh)->fn_hdr = in6_fr_iff_of(f)->fi_hdr;
	in6_fr_nh_of(nh)->fn_addr = addr_word(in6_fr_iff_of(f)->fi_hdr);
}

in6_vc_hdr
hdr_of(const in6frame_hdr_area &h)
{
	return {h.fh_hdr, h.fh_len, addr_word(h)};
}

in6_vc_hdr
nh_hdr(rnh *nh)
{
	return hdr_of(in6_fr_nh_of(nh)->fn_hdr);
}

in6_vc_hdr
family_hdr(iff *f)
{
	return hdr_of(in6_fr_iff_of(f)->fi_hdr);
}

// The engines take only the Q.922 address.
int
engine_len(rnh *nh)
{
	return q922_addr_len(addr_word(in6_fr_nh_of(nh)->fn_hdr));
}

// A link-level address of type 32 with the header's address and, when
// known, the DLCI's channel; each next hop's own.
int
replication(rnh *nh, const uint8_t **o)
{
	if (nh->rnh_type != RNH_UNICAST)
		return 0;
	in6_fr_nh *n = in6_fr_nh_of(nh);
	const in6frame_hdr_area &h = n->fn_hdr;
	const int alen = q922_addr_len(addr_word(h));
	uint8_t *r = n->fn_repl;
	memset(r, 0, sizeof n->fn_repl);
	r[1] = 18;
	r[8] = 32;
	r[10] = uint8_t(alen);
	memcpy(r + 12, h.fh_hdr, size_t(alen));
	uint16_t chan = 0;
	ifl *l = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
	if (l != nullptr && in6_wan_media_ops != nullptr && in6_wan_media_ops->fr_dlci_chan != nullptr) {
		if (in6_wan_media_ops->fr_dlci_chan(l, addr_word(h), &chan) == 0) {
			r[11] = 2;
			be16_put(r + 12 + alen, chan);
		} else {
			kern_log(LOG_WARNING, "%s: Couldn't find channel for dlci %x",
			    "in6frame_getrewrite", unsigned(addr_word(h)));
		}
	}
	r[0] = uint8_t(12 + alen + r[11]);
	if (o != nullptr)
		*o = r;
	return r[0];
}

void
count(iff *f, const in6_vc_hdr &h, const in6_media_sent &s)
{
	if (in6_wan_media_ops != nullptr && in6_wan_media_ops->fr_incr_local_output_stats != nullptr)
		in6_wan_media_ops->fr_incr_local_output_stats(f, h.key, s.bytes, s.packets);
}

// The medium: frame-relay units' own, and logical tunnels', whose rewrite
// carries both ends' lt headers and whose changes are the lt module's.
constexpr in6_vc_medium
medium(const iff_procs *self, int (*getrewrite)(rnh *, int, void *),
    int (*ifchange)(iff *, uint32_t, uint32_t))
{
	return {{in6_media_labelled_resolve, in6_vc_nh_proc, in6frame_rtrequest, in6_vc_moutput,
		    in6_vc_ifa_proc, in6_media_nhfree, getrewrite, nullptr, ifchange, nullptr},
	    {self, sizeof(in6_fr_iff), family_mtu, starts_down, in6_vc_added, ppp_ifl, false, true},
	    {in6_vc_nhalloc, in6_media_nhfree, in6_vc_rtdelete}, 0, nh_hdr, family_hdr, unit_hdr,
	    sizeof(in6_fr_nh), nh_made, engine_len, replication, &in6_fr_nbr, count};
}

constinit const in6_vc_medium fr = medium(&fr.procs, in6_vc_getrewrite, in6_fr_ifchange);
constinit const in6_vc_medium lt_fr = medium(&lt_fr.procs, lt_iff_fr_getrewrite, lt_iff_ifchange);

} // namespace

namespace {

void
set_hdr(in6frame_hdr_area *area, uint32_t addr, uint8_t encaps)
{
	area->fh_len = uint8_t(in6frame_hdr(addr, encaps, area->fh_hdr));
	area->fh_valid = 1;
}

} // namespace

void
in6frame_setrewrite(ifl *l, in6frame_hdr_area *area, uint32_t addr)
{
	set_hdr(area, addr, in6_wan_unit_of(l).encaps);
}

int
in6_fr_iffconfig(ifl *l, iff *f, int op, const iff_config_req *rq, iff **out, void *filter)
{
	return in6_media_iffconfig(&fr.member, l, f, op, rq, out, filter);
}

int
in6_fr_ifchange(iff *f, uint32_t mask, uint32_t)
{
	if (!(mask & 0x4))
		return 0;
	in6_wan_unit u = in6_wan_unit_of(f->iff_ifl);
	const uint32_t hdr = in6frame_mtu_hdrlen(u.fr_addr, u.encaps);
	const uint32_t ceiling = u.ifd_mtu > hdr ? u.ifd_mtu - hdr : 0;
	if (f->iff_mtu > ceiling)
		(void)in_iffchange(f, ceiling, uint32_t(f->iff_flags), uint32_t(f->iff_flags >> 32));
	return 0;
}

const iff_procs &in6_frame_procs = fr.procs;
const iff_procs &in6_lt_fr_procs = lt_fr.procs;

void
in6frame_iff_ready(iff *f, uint32_t addr)
{
	// An lt unit's encapsulation numbers PPP over frame relay as the WAN
	// units' does.
	set_hdr(&in6_fr_iff_of(f)->fi_hdr, addr, f->iff_ifl->ifl_encaps);
}

} // namespace kernel
