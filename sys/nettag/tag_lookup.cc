// Label lookup: a label route is found by receiving unit and top label in
// the unit's MPLS table, or in the platform label space (unit 0); VRF
// routes hand the packet to another instance's IPv4 or IPv6 input.

#include "nettag/tag_input.h"
#include "nettag/tag_lookup.h"
#include "nettag/tag_desc.h"
#include "nettag/tag_var.h"

#include "net/if_var.h"
#include "net/route/radix.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/route_families.h"
#include "net/route/route_stats.h"
#include "netinet/ip/ip_var.h"
#include "netinet6/ip6_exthdr.h"
#include "netinet6/ip6_var.h"
#include "sys/endian.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t TAG_KEY_BITS = 52;

void
drop(mbuf *m, uint32_t &counter)
{
	counter++;
	m_freem(m);
}

} // namespace

void
tag_encodekey(uint8_t *key, uint32_t ifl_index, uint32_t label)
{
	be32_put(key, ifl_index);
	be32_put(key + 4, (label & TAG_LABEL_MAX) << 12);
}

void
tag_encodekey_fromtag(uint8_t *key, uint32_t ifl_index, const uint8_t *entry)
{
	be32_put(key, ifl_index);
	memcpy(key + 4, entry, 4);
}

rt *
tag_lookup_table(const uint8_t *key, rtb *t)
{
	if (t == nullptr || t->rtb_ops == nullptr || t->rtb_root == nullptr)
		return nullptr;
	// Only the label of the entry takes part: its class, bottom bit and
	// TTL must not steer the descent.
	uint8_t k[TAG_KEY_BYTES];
	memcpy(k, key, 4);
	be32_put(k + 4, be32_get(key + 4) & 0xfffff000u);
	return t->rtb_ops->rn_match(t, 0, TAG_KEY_BITS, k, 0);
}

rt *
tag_lookup(uint8_t *key, uint32_t ifl_index)
{
	iff *f = iff_by_index(ifl_index, AF_TAG_RT);
	if (f == nullptr)
		return nullptr;
	rtb *t = rt_table_find(AF_TAG_RT, f->iff_rtbindex);
	rt *r = tag_lookup_table(key, t);
	if (r == nullptr || r->rt_plen >= TAG_KEY_BITS)
		return r;
	// Only a covering route for the unit: the platform label space may
	// hold the exact label.
	memset(key, 0, 4);
	rt *p = tag_lookup_table(key, t);
	return p != nullptr && p->rt_plen == TAG_KEY_BITS ? p : r;
}

void
process_vrf_packet(rt *r, mbuf *m)
{
	rnh *nh = r->rt_nh;
	if (!(r->rt_flags & RTF_TABLE_GW) || nh == nullptr || nh->rnh_type != RNH_RECEIVE)
		return drop(m, tagstat.tags_noroute);
	if (m->len < 4 && (m = m_pullup(m, 4)) == nullptr) {
		tagstat.tags_toosmall++;
		return;
	}
	if (!(mtod<const uint8_t *>(m)[2] & 0x1))
		return drop(m, tagstat.tags_badlabel);
	m_adj(m, 4);
	int af = 0;
	if (m_pkthdr(m).len < 1 || get_l3_proto(m, 0, 1, &af) != 0 || af == 0)
		return drop(m, tagstat.tags_dropped);
	int need = af == AF_INET_RT ? 20 : af == AF_INET6_RT ? 40 : 0;
	if (need == 0)
		return drop(m, tagstat.tags_noroute);	// ISO has no input here
	if (m_pkthdr(m).len < need) {
		tagstat.tags_toosmall++;
		m_freem(m);
		return;
	}
	if (af == AF_INET6_RT) {
		if (ip6_exthdr_check(&m, 0, need) != 0) {
			tagstat.tags_toosmall++;
			return;
		}
	} else if (m->len < need && (m = m_pullup(m, need)) == nullptr) {
		tagstat.tags_toosmall++;
		return;
	}
	rtb *t = rt_table_find(af, nh->rnh_table);
	if (t == nullptr)
		return drop(m, tagstat.tags_noroute);
	iff *local = iff_find(iflocal_find(t->rtb_index), af);
	if (local == nullptr || local->iff_ifl == nullptr)
		return drop(m, tagstat.tags_noroute);
	m_pkthdr(m).rcv_ifl_index = local->iff_ifl->ifl_index;
	if (af == AF_INET_RT)
		ip_recv_input(m);
	else
		ip6_recv_input(m);
}

void
tag_rtlookup(uint8_t *key, mbuf *m)
{
	rt *r = tag_lookup(key, m_pkthdr(m).rcv_ifl_index);
	if (r == nullptr || !(r->rt_type & 0x1) || r->rt_nh == nullptr)
		return drop(m, tagstat.tags_noroute);
	if (r->rt_flags & RTF_STATS) {
		rt_stats *s = rt_statsp(r);
		s->bytes += uint64_t(m_pkthdr(m).len);
		s->packets++;
	}
	if (r->rt_flags & RTF_TABLE_GW)
		return process_vrf_packet(r, m);
	m_pkthdr(m).rcv_nh_index = r->rt_nh->rnh_index;
	(void)tag_NQ(&tagintrQ, m);
}

} // namespace kernel
