// The MPLS state of each route table: its permanent next hops (discard,
// reject, receive), the default route, and the procedures of the table's
// local family. Label routes are keyed by a 32-bit logical-interface index
// and a 20-bit label.

#include "nettag/tag_icmp.h"
#include "nettag/tag_var.h"

#include "net/if_var.h"
#include "net/net_report.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route.h"
#include "net/route/rttable_family.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_var.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

void
tag_delete_perm(void *arg, rt *r)
{
	in_rt_ifstate_detach(static_cast<rtb *>(arg), r);
	rt_free(r);
}

// Table kinds 254, 0 and 4; the attribute word 0 or 1; one route (the
// default) in every table.
const rttable_family tag_rttable = {
	.limits = {AF_TAG_RT, {-2, 0, 4}, 0x1, 0, {1, 1}},
	.perm = {{nullptr, nullptr, tag_recv_output, tag_discard_output, nullptr,
	    tag_reject_output, nullptr, nullptr}, 0, nullptr, 0, 0, RNHF_FORWARD},
	.fn = {&tagnull_procs, &tag_route_procs, in_rt_ifstate_attach, tag_delete_perm, nullptr,
	    nullptr},
	.op_name = "tag_rttable_op",
	.leftover_panic = "tag_rttable_op: %d routes left in table %s; permanent routes: %d\n",
};

int
tag_table_getnh(rtb *t, int type, uint32_t index, rnh **out)
{
	return tag_getnh(t, type, index, out);
}

// Pops one label, pulling at least 20 bytes up when fewer remain: the
// packet, or null when the pull-up failed (it is gone then).
mbuf *
pop_one(mbuf *m, bool *bottom)
{
	if (m->len < 20 && (m = m_pullup(m, m->M_dat.mh.hdr.len < 20 ?
	    m->M_dat.mh.hdr.len : 20)) == nullptr)
		return nullptr;
	if (m->len < 4) {
		m_freem(m);
		return nullptr;
	}
	*bottom = (reinterpret_cast<const uint8_t *>(m->data)[2] & 0x1) != 0;
	m_adj(m, 4);
	return m;
}

} // namespace

const iff_procs tagnull_procs = {.nh_request = tag_nhrequest, .nh_free = tag_nhfree};

const rt_procs tag_route_procs = {
	.nh_get = tag_table_getnh,
	.addr_offset = 0,
	.max_plen = 52,
};

int
tag_rttable_op(rtb *t, int op, int flags, int deftype)
{
	return rttable_op(&tag_rttable, t, op, flags, deftype);
}

int
tag_add_all_perm_nh(rtb *t, iff *f)
{
	return rttable_add_perm_nhs(&tag_rttable, t, f);
}

int
tag_getnh(rtb *t, int type, uint32_t, rnh **out)
{
	*out = nullptr;
	if (type != RNH_DISCARD && type != RNH_REJECT && type != RNH_RECEIVE)
		return EOPNOTSUPP;
	return rt_table_getnh(t, type, out);
}

int
tag_nhrequest(iff *f, int, int type, uint32_t index, const uint8_t *, const void *, rnh **out)
{
	*out = nullptr;
	rtb *t = f != nullptr ? rt_table_find(AF_TAG_RT, f->iff_rtbindex) : nullptr;
	if (t == nullptr)
		return EOPNOTSUPP;
	return tag_getnh(t, type, index, out);
}

void
tag_nhfree(rnh *nh)
{
	if (nh == nullptr)
		return;
	switch (nh->rnh_type) {
	case RNH_UNILIST: rnhlist_free(nh); break;
	case RNH_INDEXED: rnhidxd_free(nh); break;
	case RNH_INDIRECT: rnhindr_free(nh); break;
	case RNH_RESOLVE: rnh_free(nh); break;
	case RNH_TABLE: rnh_table_free(nh); break;
	case RNH_SAMPLE: rnh_sample_free(nh); break;
	case RNH_FLOOD: {
		uint8_t kind = reinterpret_cast<rnh_flood *>(nh)->rf_subtype;
		if (kind != 1)
			panic("%s: bad flood type %u", "tag_nhfree", kind);
		rnh_flood_free(nh);
		break;
	}
	default:
		panic("%s: bad nexthop type %u", "tag_nhfree", nh->rnh_type);
	}
}

int
tag_iffchange(iff *f, uint32_t mtu, uint64_t flags, uint64_t flags2)
{
	(void)flags2;	// the family record keeps one flag word
	f->iff_mtu = mtu;
	f->iff_flags = flags;
	iff_change(f);
	return 0;
}

int
tag_discard_output(rnh *, mbuf *m, int)
{
	tagstat.tags_noroute++;
	m_freem(m);
	return 0;
}

int
tag_reject_output(rnh *, mbuf *m, int flags)
{
	tagstat.tags_noroute++;
	if (!(flags & TAG_OUT_RECEIVED) || (m->flags & M_TAG_LLGROUP)) {
		m_freem(m);
		return EHOSTUNREACH;
	}
	for (bool bottom = false; !bottom;)
		if ((m = pop_one(m, &bottom)) == nullptr)
			return 0;
	int len = m->M_dat.mh.hdr.len;
	if (len >= 20 && m->len < 20 && (m = m_pullup(m, 20)) == nullptr)
		return EHOSTUNREACH;
	const auto *ip = reinterpret_cast<const uint8_t *>(m->data);
	int hlen = len >= 20 ? (ip[0] & 0xf) * 4 : 0;
	bool ok = len >= 20 && (ip[0] >> 4) == 4 && hlen >= 20 && hlen <= len;
	if (ok && m->len < hlen && (m = m_pullup(m, hlen)) == nullptr)
		return EHOSTUNREACH;
	if (ok)
		ok = tag_ipv4_sum_ok(mtod<const uint8_t *>(m), hlen);
	if (ok && tag_icmpreply)
		icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_HOST, 0, 0);
	else
		m_freem(m);
	return EHOSTUNREACH;
}

} // namespace kernel
