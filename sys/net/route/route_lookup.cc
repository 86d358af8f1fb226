// The read side of routes: the forwarding lookup through table next hops,
// final next hops of lists, and ICMP redirects.

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/route_stats.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Finds the next hop for a packet by following routes from table to table, reduces list and
// indirect next hops to the one to use, and applies redirects to the table. The lookup entry
// points differ in how they pick the table and all end in rt_lookup_internal. rt_redirect counts
// each call once as received and once under its outcome.
redirect_stats_t redirect_stats;

rnh *
rt_lookup_internal(rtb *t, const uint8_t *hdr, rt **out)
{
	// Table next hops chain lookups; a table never loops to itself, and
	// a chain is bounded by the number of tables a family can have.
	for (int hops = 0; hops < 65536; hops++) {
		// The key starts 12 + rtb_keyoff bytes into the header; an offset of 4 gives byte 16, the
		// destination of an IPv4 header.
		rt *r = t->rtb_ops->rn_lookup(t, hdr + 12 + t->rtb_keyoff);
		*out = r;
		if (r == nullptr)
			return nullptr;
		// Counted before the interface check and in each table passed, so a packet refused below
		// is still counted.
		if (r->rt_flags & RTF_STATS) {
			rt_stats *s = rt_statsp(r);
			s->packets++;
			s->bytes += be16_get(hdr + 2);
		}
		// The caller must have the interface index in header bytes 8 to 11. On a mismatch *out
		// still names the route although no next hop is returned.
		if ((r->rt_flags & RTF_IFCHECK) && r->rt_ifindex != be32_get(hdr + 8))
			return nullptr;
		rnh *nh = r->rt_nh;
		if (nh == nullptr || nh->rnh_type != RNH_TABLE)
			return nh;
		rtb *next = reinterpret_cast<rnh_table_nh *>(nh)->rnht_table;
		if (next == nullptr || next == t)
			return t->rtb_nh_discard;
		t = next;
	}
	// A cycle through several tables ends here, as only a direct self-reference is caught above.
	return t->rtb_nh_discard;
}

rnh *
rtb_rt_lookup(rtb *t, const uint8_t *hdr, rt **out)
{
	if (t == nullptr) {
		if (out)
			*out = nullptr;
		return nullptr;
	}
	rt *dummy;
	return rt_lookup_internal(t, hdr, out ? out : &dummy);
}

rnh *
rt_lookup(iff *f, const uint8_t *hdr, rt **out)
{
	rtb *t = rt_table_find(f->iff_af, f->iff_rtbindex);
	// An interface whose table is not found falls back to its logical router's default;
	// rtb_rt_lookup copes if that is null too.
	if (t == nullptr && f->iff_ifl != nullptr)
		t = lr_get_default_rtb(f->iff_ifl->ifl_lrid, f->iff_af);
	return rtb_rt_lookup(t, hdr, out);
}

// Follows at most four levels and returns whatever it has then reached. An indirect next hop
// leading to a list with one usable unicast member takes three: indirect, list, member. r must not
// be null once a list is met.
rnh *
rnh_get_final_nh(rt *r, rnh *nh, int pick_first)
{
	for (int depth = 0; nh != nullptr && depth < 4; depth++) {
		if (nh->rnh_type == RNH_INDIRECT) {
			nh = reinterpret_cast<rnhindr *>(nh)->ind_fwd;
			continue;
		}
		if (nh->rnh_type != RNH_UNILIST)
			return nh;
		int multipath = 0;
		rnh *m = rnhlist_get_final_nh(r->rt_key, r->rt_plen, nh, &multipath);
		if (multipath) {
			if ((r->rt_flags & RTF_USE_LIST) || !pick_first)
				return nh;
			m = reinterpret_cast<rnhlist *>(nh)->rl_members[0].nh;
			rt_update_used_first_nh_stats(r->rt_pfeproto);
		}
		nh = m;
	}
	return nh;
}

rnh *
rt_get_final_nexthop(rt *r, int pick_first)
{
	if (r == nullptr || r->rt_nh == nullptr)
		return nullptr;
	rnh *nh = r->rt_nh;
	// An indirect next hop is returned unresolved unless the caller wants a single one or the
	// route has RTF_USE_LIST.
	if (nh->rnh_type == RNH_UNILIST || (r->rt_flags & RTF_USE_LIST) ||
	    (nh->rnh_type == RNH_INDIRECT && pick_first))
		return rnh_get_final_nh(r, nh, pick_first);
	return nh;
}

rnh *
rt_get_minmtu_nexthop(rt *r, rnh *nh)
{
	// A route takes precedence: nh is then ignored and replaced, even by null.
	if (r != nullptr)
		nh = rt_get_final_nexthop(r, 1);
	if (nh != nullptr && nh->rnh_minmtu_fn != nullptr)
		return nh->rnh_minmtu_fn(nh);
	return nh;
}

void
rt_redirect(rtb *t, uint16_t plen, const uint8_t *dst, uint32_t arrival, const uint8_t *gw,
    const uint8_t *sender)
{
	redirect_stats.received++;
	rt *cover = t->rtb_ops->rn_match(t, 1, plen, dst, 0);
	if (cover == nullptr || cover->rt_nh == nullptr || cover->rt_nh->rnh_iff == nullptr ||
	    cover->rt_nh->rnh_iff->iff_ifl == nullptr ||
	    cover->rt_nh->rnh_iff->iff_ifl->ifl_index != arrival ||
	    (cover->rt_nh->rnh_iff->iff_ifl->ifl_flags & 0x10)) {
		redirect_stats.no_route++;
		return;
	}
	// A redirect is taken only from the gateway the route uses now.
	const uint8_t *cur = static_cast<const uint8_t *>(cover->rt_nh->rnh_addr);
	// Length and family must agree before memcmp, which takes its size from byte 0.
	if (sender == nullptr || cur == nullptr || cur[1] != sender[1] || cur[0] != sender[0] ||
	    memcmp(cur, sender, cur[0]) != 0) {
		redirect_stats.sender++;
		return;
	}
	rt *old = nullptr;
	if (cover->rt_plen == plen) {
		if (cover->rt_type != RT_KERNEL) {
			redirect_stats.not_redirect++;
			return;
		}
		old = cover;
		// The route being replaced must not count as its own cover, so the match is repeated one
		// bit shorter: 31 for a /32.
		cover = plen ? t->rtb_ops->rn_match(t, 1, uint16_t(plen - 1), dst, 0) : nullptr;
	}
	rnh *nh = nullptr;
	if (rt_nhfind(t, arrival, gw, 0, 0, 0, 0, &nh, nullptr, 0) != 0 || nh == nullptr) {
		redirect_stats.gateway++;
		return;
	}
	// A route of its own is needed only if the covering route does not already lead to the new
	// gateway.
	if (cover == nullptr || cover->rt_nh != nh) {
		rt *r = rt_alloc(plen, dst, RT_KERNEL, 0, 0, nh, nullptr);
		if (r == nullptr) {
			redirect_stats.nomem++;
			return;
		}
		if (old == nullptr) {
			if (t->rtb_ops->rn_add(t, r) != 0) {
				rt_free(r);
				redirect_stats.nomem++;
				return;
			}
			redirect_stats.added++;
		} else {
			// The old route is freed only after the change succeeds; on failure it stays in the
			// tree.
			if (t->rtb_ops->rn_change(t, old, r) != 0) {
				rt_free(r);
				redirect_stats.nomem++;
				return;
			}
			redirect_stats.changed++;
			rt_free(old);
		}
		return;
	}
	if (old == nullptr) {
		redirect_stats.nothing++;
		return;
	}
	t->rtb_ops->rn_delete(t, old);
	rt_free(old);
	// Comes last because it may remove the table; t must not be used after it.
	nuke_rtb_if_required(t);
	redirect_stats.deleted++;
}

} // namespace kernel
