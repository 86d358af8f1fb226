// ATM next hops: the family next hop of a point-to-point unit, the next
// hops of static VC maps and of addresses, their rewrites for the
// routing socket and the engines, and the unicast and multicast outputs.

#include "netinet/media/in_atm.h"

#include "net/if_famnh.h"
#include "net/route/route.h"
#include "netinet/in_arp.h"
#include "netinet/in_special.h"
#include "netinet/in_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet/ip/ip_var.h"
#include "netinet/media/in_atm_list.h"
#include "netinet/media/in_media.h"
#include "netinet/media/in_wan_send.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

in_atm_nh_list in_atmnh_list;
int in_atminit_done;

namespace {

in_atm_iff *
atm_fam(iff *f)
{
	return reinterpret_cast<in_atm_iff *>(f);
}

bool
is_multipoint(const ifl *l)
{
	return (l->ifl_flags & ATM_IFL_MULTIPOINT) != 0;
}

rnh_output_t
output_of(int kind)
{
	switch (kind) {
	case RNH_DISCARD:
		return ifoutput_discard;
	case RNH_REJECT:
		return in_reject_output;
	case RNH_UNICAST:
		return in_atm_output;
	case RNH_RECEIVE:
		return in_recv_output;
	case RNH_BCAST:
		return in_bmcast_output;
	}
	return nullptr;
}



// The key the ATM layer counts a packet under.
uint32_t
stats_key(const in_atm_unit &u, iff *f, const in_atm_nh *an)
{
	if (!u.corra)
		return u.hdr[0];
	if (an == nullptr || f->iff_ifl->ifl_encaps == ATM_ENCAP_ETHER)
		return atm_fam(f)->ai_vckey;
	return an->an_vckey;
}

// The point-to-point family's next hop: on the binding's list with the
// family's VC header, forwarded by the engines.
rnh *
family_nh_make(iff *f, uint32_t index)
{
	ifl *l = f->iff_ifl;
	auto *an = reinterpret_cast<in_atm_nh *>(rnh_alloc2(sizeof(in_atm_nh), index,
	    (l->ifl_kflags & IFLKF_PRIVATE) != 0));
	if (an == nullptr)
		return nullptr;
	an->base.rnh_flags = RNHF_FORWARD;
	an->an_rw = atm_fam(f)->ai_rw;
	an->an_vckey = atm_fam(f)->ai_vckey;
	an->an_ifl = l;
	in_atm_list_insert(an);
	return &an->base;
}

void
unlist(rnh *nh)
{
	in_atm_list_remove(reinterpret_cast<in_atm_nh *>(nh));
}

constexpr iff_nh_kind ATM_FAMILY_NH = {AF_INET_RT, 0, family_nh_make, unlist};

} // namespace

void
in_atm_count_output(ifl *l, uint32_t key, uint32_t bytes, uint32_t packets)
{
	if (in_atm_module != nullptr && in_atm_module->incr_local_output_stats != nullptr)
		in_atm_module->incr_local_output_stats(l, key, bytes, packets);
}

uint32_t
in_atm_nh_key(rnh *nh)
{
	iff *f = nh != nullptr ? nh->rnh_iff : nullptr;
	in_atm_unit u;
	if (f == nullptr || !in_atm_unit_of(f->iff_ifl, &u))
		return 0;
	return stats_key(u, f, f->iff_ifl->ifl_encaps == ATM_ENCAP_ETHER ? nullptr :
	    reinterpret_cast<const in_atm_nh *>(nh));
}

void
in_atm_ifinit()
{
	if (in_atminit_done)
		return;
	in_atmnh_list.init();
	in_atminit_done = 1;
}

void
in_atm_list_insert(in_atm_nh *an)
{
	in_atm_ifinit();
	in_atmnh_list.insert_head(an);
}

void
in_atm_list_remove(in_atm_nh *an)
{
	if (an->an_link.le_prev == nullptr)
		return;	// on no list
	in_atm_nh_list::remove(an);
	an->an_link = {};
}

in_atm_nh *
in_atm_nhalloc(int kind, iff *f, const uint8_t *dst, uint32_t index)
{
	rnh_output_t out = output_of(kind);
	if (out == nullptr || f == nullptr || f->iff_ifl == nullptr)
		return nullptr;
	ifl *l = f->iff_ifl;
	auto *an = reinterpret_cast<in_atm_nh *>(rnh_alloc2(sizeof(in_atm_nh), index,
	    (l->ifl_kflags & IFLKF_PRIVATE) != 0));
	if (an == nullptr)
		return nullptr;
	rnh *nh = &an->base;
	nh->rnh_type = uint8_t(kind);
	nh->rnh_output = out;
	nh->rnh_iff = f;
	an->an_sin[0] = sizeof an->an_sin;
	an->an_sin[1] = f->iff_af;
	if (dst != nullptr)
		__builtin_memcpy(an->an_sin + 4, dst, 4);
	nh->rnh_addr = an->an_sin;
	an->an_ifl = l;
	in_atm_list_insert(an);
	rnh_attach(nh);
	return an;
}

int
in_atm_nhrequest(iff *f, int op, int type, uint32_t index, const uint8_t *gw,
    const void *tag, rnh **out)
{
	if (tag != nullptr)
		return in_media_labelled_request(in_atm_nhrequest, f, op, type, index, gw, tag, out);
	*out = nullptr;
	if (f == nullptr || f->iff_ifl == nullptr)
		return EINVAL;
	if (type != RNH_UNICAST || gw != nullptr || is_multipoint(f->iff_ifl))
		return EOPNOTSUPP;
	if (iff_nh_op_bad(op))
		return EINVAL;
	return iff_nh_get(f, &atm_fam(f)->base.ii_nh, ATM_FAMILY_NH, index, in_atm_output, out);
}

void
in_atm_family_nh_drop(iff *f)
{
	iff_nh_drop(&atm_fam(f)->base.ii_nh, ATM_FAMILY_NH);
}

int
in_atm_nhchange(rnh *nh, int kind)
{
	if (kind != RNH_UNICAST)
		return EINVAL;
	nh->rnh_output = in_atm_output;
	nh->rnh_type = RNH_UNICAST;
	rnh_change(nh);
	if (auto *r = static_cast<rt *>(nh->rnh_link))
		rt_ifstate_change_for_type(r, 1);
	return 0;
}

void
in_atm_nhfree(rnh *nh)
{
	auto *an = reinterpret_cast<in_atm_nh *>(nh);
	if (iff *f = nh->rnh_iff; f != nullptr && atm_fam(f)->base.ii_nh == nh)
		atm_fam(f)->base.ii_nh = nullptr;
	in_atm_list_remove(an);
	rnh_free(nh);
}

int
in_atm_getrewrite(rnh *nh, int kind, void *out)
{
	auto *an = reinterpret_cast<in_atm_nh *>(nh);
	auto **o = static_cast<const uint8_t **>(out);
	if (o != nullptr)
		*o = nullptr;
	iff *f = nh->rnh_iff;
	in_atm_unit u;
	if (f == nullptr || !in_atm_unit_of(f->iff_ifl, &u))
		return 0;
	switch (kind) {
	case 0:
	case 2: {
		if (nh->rnh_type != RNH_UNICAST)
			return 0;
		if (o != nullptr)
			*o = an->an_rw.rw_hdr;
		if (kind == 0)
			return an->an_rw.rw_len;
		return in_atm_hdr_len(&u, f->iff_ifl->ifl_encaps);
	}
	case IFFP_GETREPLICATION: {
		if (nh->rnh_type != RNH_UNICAST && nh->rnh_type != RNH_DISCARD)
			return 0;
		// The selector sits in the next hop's own copy, behind the name
		// and address, so each next hop answers from its own bytes.
		uint8_t *sdl = an->an_lladdr;
		const size_t at = 12 + size_t(sdl[9]) + sdl[10];
		if (sdl[0] == 0 || at + 8 > sizeof an->an_lladdr || at + 8 > sdl[0])
			return 0;
		if (o == nullptr)
			return sdl[0];
		const uint32_t w = be32_get(an->an_rw.rw_hdr);
		__builtin_memset(sdl + at, 0, 8);
		if (u.corra) {
			be16_put(sdl + at, uint16_t(an->an_vckey >> 16));
			be16_put(sdl + at + 2, nh->rnh_type == RNH_UNICAST ? 256 : 0);
			be32_put(sdl + at + 4, w);
		} else {
			be16_put(sdl + at, uint16_t(w & 0xff1f));
		}
		*o = sdl;
		return sdl[0];
	}
	}
	return 0;
}

int
in_atm_ifchange(iff *f, uint32_t mask, uint32_t mask2)
{
	ifl *l = f->iff_ifl;
	in_atm_unit u;
	if (l == nullptr || !in_atm_unit_of(l, &u))
		return 0;
	in_atm_iff *in = atm_fam(f);
	if (mask2 & 0x2) {
		// The engine assigned the VC a new header: the family's rewrite
		// and every next hop copied from it follow.
		if (!is_multipoint(l)) {
			in_atm_rewrite_build(&u, l->ifl_encaps, &in->ai_rw);
			in->ai_vckey = u.hdr[0];
		}
		const uint32_t word = be32_get(in->ai_rw.rw_hdr);
		for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next) {
			rnh *s = a->ifa_remote_nh;
			if (s == nullptr || s->rnh_type != RNH_UNICAST || s->rnh_iff != f ||
			    s->rnh_output != in_atm_output)
				continue;
			auto *an = reinterpret_cast<in_atm_nh *>(s);
			// The second generation's cookie has two words.
			__builtin_memcpy(an->an_rw.rw_hdr, in->ai_rw.rw_hdr, u.corra ? 8 : 4);
			an->an_vckey = in->ai_vckey;
			kern_log(LOG_DEBUG, "%s: NH: anh_rw=0x%x ifa=0x%p rnh=%p\n", "in_atm_ifchange",
			    word, static_cast<void *>(a), static_cast<void *>(s));
			rnh_change(s);
		}
		if (rnh *nh = in->base.ii_nh) {
			auto *an = reinterpret_cast<in_atm_nh *>(nh);
			const uint32_t mine = be32_get(an->an_rw.rw_hdr);
			if (mine != word) {
				an->an_rw = in->ai_rw;
				an->an_vckey = in->ai_vckey;
				kern_log(LOG_INFO, "%s.%d: unnumbered nexthop cookie change from %x to %x\n",
				    l->ifl_ifd->ifd_name, int(l->ifl_unit), mine, word);
				rnh_change(nh);
			}
		}
	}
	if (mask & 0x4) {
		// The MTU the add rule gives on the new device MTU: an explicit
		// MTU stays while it still fits.
		uint32_t mtu = 0;
		uint64_t flags = f->iff_flags;
		if (atm_check_inet_mtu(&u, l->ifl_encaps, l->ifl_ifd->ifd_name,
		    (flags & IFFF_MTU_SET) ? f->iff_mtu : 0, flags, &mtu) != 0)
			(void)atm_check_inet_mtu(&u, l->ifl_encaps, l->ifl_ifd->ifd_name, 0, 0, &mtu);
		if (mtu != f->iff_mtu)
			(void)in_iffchange(f, mtu, uint32_t(flags), uint32_t(flags >> 32));
	}
	return 0;
}

int
in_atm_output(rnh *nh, mbuf *m, int flags)
{
	iff *f = nh->rnh_iff;
	if (int e = 0; !in_media_out_ready(f, nh, m, flags, false, &e))
		return e;
	ifl *l = f->iff_ifl;
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	const uint8_t *hdr;
	int hdrlen;
	in_atm_nh *an = nullptr;
	if (l->ifl_encaps == ATM_ENCAP_ETHER) {
		const uint8_t *rw = arp_rewrite_of(nh);
		hdr = rw + 2;
		hdrlen = rw[0];
	} else {
		an = reinterpret_cast<in_atm_nh *>(nh);
		hdr = an->an_rw.rw_hdr;
		hdrlen = an->an_rw.rw_len;
	}
	if (m->flags & M_PFE_L3OUT)
		hdrlen = 0;
	uint32_t bytes = 0, packets = 0;
	int e = in_wan_send(f, m, flags, {hdr, hdrlen, atm_max_linkhdr_len, -1}, &bytes, &packets);
	if (e == 0)
		in_atm_count_output(l, stats_key(u, f, an), bytes, packets);
	return e;
}

int
in_atm_moutput(iff *f, mbuf *m, rnh *)
{
	ifl *l = f != nullptr ? f->iff_ifl : nullptr;
	if (l != nullptr && is_multipoint(l)) {
		m_freem(m);
		return EPROTONOSUPPORT;
	}
	if (int e = 0; !in_media_out_ready(f, nullptr, m, 0, false, &e))
		return e;
	in_atm_unit u;
	(void)in_atm_unit_of(l, &u);
	in_atm_iff *in = atm_fam(f);
	uint32_t bytes = 0, packets = 0;
	int e = in_wan_send(f, m, 2, {in->ai_rw.rw_hdr, in->ai_rw.rw_len, atm_max_linkhdr_len, -1},
	    &bytes, &packets);
	if (e == 0)
		in_atm_count_output(l, stats_key(u, f, nullptr), bytes, packets);
	return e;
}

} // namespace kernel
