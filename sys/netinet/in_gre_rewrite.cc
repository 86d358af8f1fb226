// What the forwarding engines are told of IPv4 on GRE units: the rewrite
// of the family next hop (the unit's headers, or the service cookie when
// a services PIC does the encapsulation) and the rewrite of the
// decapsulation next hops of keyed and reassembling units, which live in
// a copy of the local unit's family so that only theirs change. Both
// buffers are module-wide; what they hold is valid until the next call,
// under the network lock.

#include "net/tunnel/if_gre.h"
#include "net/tunnel/if_tunnel.h"
#include "net/if_var.h"
#include "netinet/in_procs.h"
#include "netinet/in_tunnel.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/malloc.h"

namespace kernel {

namespace {

// Unit flags read here: the clear-dont-fragment option, and the first of
// the reassemble-packets bits.
constexpr uint32_t GRE_IFL_CLEAR_DF = 0x40000, GRE_IFL_REASSEMBLE = 0x10000000;
// Decapsulation next-hop flags: every one of them, and the one that takes
// fragments.
constexpr uint8_t GRE_DECAPS_NH = 0x8, GRE_DECAPS_FRAG = 0x10;

void
clear(void *out)
{
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = nullptr;
}

tun_unit *
gre_unit(const iff *f)
{
	return f != nullptr && f->iff_ifl != nullptr ? tun_unit_of(f->iff_ifl, &gre_kind) : nullptr;
}

// The unit of a decapsulation next hop, as its routes name it; null when
// that unit has gone.
tun_unit *
decaps_unit(const rnh *nh)
{
	if (nh->rnh_output != gre_nhinput)
		return nullptr;
	const tun_unit *u = reinterpret_cast<const tun_rnh *>(nh)->unit;
	ifl *l = u != nullptr ? ifl_by_index(u->t.base.ifl_index) : nullptr;
	return l != nullptr ? tun_unit_of(l, &gre_kind) : nullptr;
}

// The family copy of the decapsulation next hops: the local family's
// record with a zeroed tail, and its own procedure table.
struct gre_decaps_iff {
	in_iff fam;
	iff_procs procs;
};
static_assert(offsetof(gre_decaps_iff, fam) == 0);

} // namespace

bool
ingre_svc_cookie_mode(const tun_unit *u)
{
	const ifd *d = u->t.base.ifl_ifd;
	return ((u->t.base.ifl_flags & GRE_IFL_CLEAR_DF) || u->svc_cookie != 0) && d != nullptr &&
	    if_tunnel_services_pic(d->ifd_pictype);
}

int
ingre_getrewrite(rnh *nh, int path, void *out)
{
	static uint8_t cookie_form[2 + IF_TUNNEL_SVC_COOKIE_LEN];
	tun_unit *u = nh != nullptr ? gre_unit(nh->rnh_iff) : nullptr;
	if (u == nullptr || !ingre_svc_cookie_mode(u)) {
		if (path == 2 && nh != nullptr && nh->rnh_type != RNH_UNICAST) {
			clear(out);
			return 0;
		}
		return in_tunnel_getrewrite(nh, AF_INET_RT, path, out);
	}
	// The PIC puts the headers on: path 0 has nothing to give, path 2 the
	// encapsulation cookie and the service cookie.
	clear(out);
	if (path != 2 || nh->rnh_type != RNH_UNICAST)
		return 0;
	be16_put(cookie_form, u->t.cookie.tc_encap_cookie);
	const int len = 2 + int(if_tunnel_svc_cookie_get(&u->t.base, cookie_form + 2));
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = cookie_form;
	return len;
}

int
ingre_get_decaps_rewrite(rnh *nh, int path, void *out)
{
	static uint8_t buf[5 + IF_TUNNEL_SVC_COOKIE_LEN];
	clear(out);
	if (nh == nullptr || !(nh->rnh_flags & GRE_DECAPS_NH) || path != 2)
		return 0;
	if (out != nullptr)
		*static_cast<const uint8_t **>(out) = buf;
	tun_unit *u = decaps_unit(nh);
	if (u == nullptr || u->svc_cookie != 0 || !(u->t.base.ifl_flags & GRE_IFL_REASSEMBLE))
		return 0;
	be16_put(buf, u->t.cookie.tc_encap_cookie);
	be16_put(buf + 2, u->t.cookie.tc_decap_cookie);
	if (!(nh->rnh_flags & GRE_DECAPS_FRAG)) {
		buf[4] = 0;
		return 5;
	}
	buf[4] = 1;
	return 5 + int(if_tunnel_svc_cookie_get(&u->t.base, buf + 5));
}

iff *
ingre_decaps_family(iff *local)
{
	auto *c = static_cast<gre_decaps_iff *>(malloc(sizeof(gre_decaps_iff), M_IFFAMILY,
	    M_NOWAIT | M_ZERO));
	if (c == nullptr)
		return nullptr;
	iff &f = c->fam.base;
	f = *local;
	// What the local family holds stays its own.
	f.iff_next = nullptr;
	f.iff_addrs = nullptr;
	f.iff_borrow = nullptr;
	f.iff_classstats = nullptr;
	f.iff_rstats[0] = f.iff_rstats[1] = nullptr;
	f.iff_ext = nullptr;
	f.iff_pfe_counters = nullptr;
	f.iff_ifstate = nullptr;
	if (local->iff_proc != nullptr)
		c->procs = *local->iff_proc;
	c->procs.getrewrite = ingre_get_decaps_rewrite;
	f.iff_proc = &c->procs;
	return &f;
}

void
ingre_decaps_family_free(iff *copy)
{
	free(copy, M_IFFAMILY);
}

} // namespace kernel
