// Labelled output: the next hop's label operation (push, swap, pop or
// plain IP) with its TTL and class rules, the MTU (fragmenting IP or
// refusing), then the link header and the device. Every path consumes
// the packet.

#include "nettag/tag_bundle.h"
#include "nettag/tag_icmp.h"
#include "nettag/tag_input.h"
#include "nettag/tag_nh.h"
#include "nettag/tag_output.h"
#include "nettag/tag_pppoe.h"
#include "nettag/tag_rw_nh.h"
#include "nettag/tag_sppp.h"
#include "nettag/tag_var.h"

#include "net/ether/if_ether.h"
#include "net/ether/if_ether_famout.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/rnh/rnh_kinds.h"
#include "net/route/route_families.h"
#include "netinet/icmp/icmp_var.h"
#include "netinet/ip/ip_output.h"
#include "netinet6/ip6_exthdr.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/in_cksum.h"
#include "sys/mbuf.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr uint16_t ETHERTYPE_MPLS_UNICAST = 0x8847, ETHERTYPE_IPV4 = 0x0800;
constexpr int TAG_HDR_MAX = 64;

// A drop of the label work: the packet goes (or is gone already, after a
// failed pull-up or push), the send is taken back.
mbuf *
dropped(mbuf *m, uint32_t *also = nullptr)
{
	if (also != nullptr)
		(*also)++;
	tagstat.tags_sent--;
	tagstat.tags_dropped++;
	m_freem(m);
	return nullptr;
}

// The final MTU rule of label work: the n entries it added do not count.
mbuf *
within_mtu(mbuf *m, int n, uint32_t mtu)
{
	if (int64_t(m_pkthdr(m).len) - 4 * n > int64_t(mtu))
		return dropped(m, &tagstat.tags_toobig);
	return m;
}

uint32_t
make_entry(uint32_t label, uint8_t exp, bool bottom, uint8_t ttl)
{
	return (label & TAG_LABEL_MAX) << 12 | uint32_t(exp & 7) << 9 | (bottom ? 0x100u : 0) |
	    ttl;
}

// Room for one entry in front: the packet, or null (gone).
mbuf *
push_entry(mbuf *m, uint32_t entry)
{
	if ((m = tag_prepend(m, 4)) == nullptr)
		return nullptr;
	be32_put(m->data, entry);
	return m;
}

// The family the next hop finally sends in: its parent's (a PE-CE pop
// goes out through the unit's MPLS family, its parent through IP).
int
final_af(rnh *nh)
{
	rnh *parent = tag_ipnhfind(nh);
	iff *f = parent != nullptr && parent->rnh_iff != nullptr ? parent->rnh_iff : nh->rnh_iff;
	if (f != nullptr)
		return f->iff_af;
	// A next hop of members (a list, an indirect one) sends in theirs.
	rnh_af_info info = {};
	return rnh_traverse(nh, &info, rnh_get_af) == 0 ? info.af : 0;
}

ifl *
unit_of(rnh *nh)
{
	return nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

void
refund(rnh *nh, mbuf *m)
{
	nh->rnh_packets--;
	nh->rnh_bytes -= uint64_t(m_pkthdr(m).len);
}

// An ICMP error about an IP packet that cannot go on, or a plain drop.
mbuf *
ttl_expired(mbuf *m)
{
	if (tag_icmpreply) {
		icmp_error(m, ICMP_TIMXCEED, 0, 0, 0);
		tagstat.tags_sent--;
		return nullptr;
	}
	return dropped(m);
}

uint32_t
mtu_of(rnh *nh, const tagt *d, uint8_t op)
{
	if (d != nullptr && d->tagt_mtu != 0)
		return d->tagt_mtu;
	uint32_t mtu = nh->rnh_iff != nullptr ? nh->rnh_iff->iff_mtu : 0;
	ifl *l = unit_of(nh);
	if (iff *mpls = l != nullptr ? iff_by_index(l->ifl_index, AF_TAG_RT) : nullptr) {
		mtu = mpls->iff_mtu;
		if (mpls->iff_flags & IFFF_MTU_SET)
			mtu -= 4 * uint32_t(tag_labels_added(op));
	}
	return mtu;
}

const ether_fam_ops tag_ether_ops = {nullptr, nullptr, [] { tagstat.tags_dropped++; }};

} // namespace

mbuf *
tag_prepend(mbuf *m, int n)
{
	if (m_leadingspace(m) >= n && !(m->flags & M_RDONLY) && !(m->flags & M_EXT)) {
		m->data -= n;
		m->len += n;
	} else if ((m = m_prepend(m, n, M_DONTWAIT)) == nullptr) {
		return nullptr;
	}
	m_pkthdr(m).len += n;
	return m;
}

void
tag_fragment(mbuf *m, rnh *nh, uint32_t mtu)
{
	const uint8_t v = mtod<const uint8_t *>(m)[0] >> 4;
	mbuf *list = nullptr;
	int error = EAFNOSUPPORT;
	if (v == 4) {
		if (be16_get(mtod<const uint8_t *>(m) + 6) & 0x4000) {
			if (tag_icmpreply) {
				icmp_error(m, ICMP_UNREACH, ICMP_UNREACH_NEEDFRAG, mtu, 0);
				tagstat.tags_sent--;
			} else {
				(void)dropped(m);
			}
			return;
		}
		error = ip_fragment(m, 0, int(mtu), 0, nullptr, &list);	// takes m
	} else if (v == 6) {
		error = ip6_fragment(m, mtu, 0, nullptr, &list);
		m_freem(m);
	} else {
		(void)dropped(m);
		return;
	}
	if (error != 0) {
		tagstat.tags_sent--;
		tagstat.tags_dropped++;
		return;
	}
	while (list != nullptr) {
		mbuf *f = list;
		list = f->nextpkt;
		f->nextpkt = nullptr;
		m_pkthdr(f).rcv_nh_index = nh->rnh_index;
		(void)tag_NQ(&tagfragQ, f);
	}
}

mbuf *
tag_attach_labels(rnh *nh, uint32_t mtu, mbuf *m, int flags, uint8_t *op)
{
	const tagt *d = tag_nh_desc(nh);
	bool copy_exp = (d->tagt_flags >> 4) == 0;
	uint8_t dexp = d->tagt_exp & 7;
	bool pipe = (d->tagt_flags & 0xf) == TAGT_TTL_NOPROPAGATE;
	bool local = (flags & TAG_OUT_LOCAL) != 0;
	int n = tag_labels_added(d->tagt_op);
	if (d->tagt_op == TAGOP_PUSH3 || d->tagt_op == TAGOP_SWAP_PUSH2) {
		copy_exp = true;
		dexp = 0;
	}
	uint8_t top_exp = 0, top_ttl = 0;
	switch (d->tagt_op) {
	case TAGOP_PUSH: case TAGOP_PUSH2: case TAGOP_PUSH3: {
		if ((m = tag_pullup(m, 20)) == nullptr)
			return dropped(nullptr);
		const uint8_t *h = mtod<const uint8_t *>(m);
		uint8_t ttl, cls;
		bool clnp = false;
		if ((h[0] >> 4) == 4) {
			ttl = h[8];
			cls = h[1];
		} else if ((h[0] >> 4) == 6) {
			ttl = h[7];
			cls = uint8_t((h[0] << 4) | (h[1] >> 4));
		} else if ((h[0] & 0xf0) == 0x80) {
			ttl = h[3];
			cls = 0;
			clnp = true;
		} else {
			return dropped(m);
		}
		if (!local && tag_decrement_ttl && ttl <= 1 && !clnp)
			return ttl_expired(m);
		if (uint32_t(m_pkthdr(m).len) > mtu) {
			refund(nh, m);
			tag_fragment(m, nh, mtu);
			return nullptr;
		}
		uint8_t out_ttl = pipe ? 255 : (!local && tag_decrement_ttl) ? uint8_t(ttl - 1) : ttl;
		uint8_t exp = copy_exp ? uint8_t(cls >> 5) : dexp;
		if ((m = push_entry(m, make_entry(tagt_label(d, 0), exp, true, out_ttl))) == nullptr)
			break;
		for (int i = 1; i < n && m != nullptr; i++)
			m = push_entry(m, tag_b2_mode ?
			    make_entry(tagt_label(d, i), dexp, false, 255) :
			    make_entry(tagt_label(d, i), exp, false, out_ttl));
		break;
	}
	case TAGOP_SWAP: case TAGOP_SWAP_PUSH: case TAGOP_SWAP_PUSH2: {
		if ((m = tag_pullup(m, 4)) == nullptr)
			break;
		uint32_t e = be32_get(m->data);
		top_exp = copy_exp ? uint8_t(e >> 9 & 7) : dexp;
		top_ttl = uint8_t(e);
		if (tag_decrement_ttl && top_ttl > 0)
			top_ttl--;
		be32_put(m->data, make_entry(tagt_label(d, 0), top_exp, e & 0x100, top_ttl));
		for (int i = 1; i < n && m != nullptr; i++) {
			bool b2 = tag_b2_mode != 0;
			m = push_entry(m, make_entry(tagt_label(d, i), copy_exp && !b2 ? top_exp : dexp,
			    false, pipe || b2 ? 255 : top_ttl));
		}
		break;
	}
	case TAGOP_POP: case TAGOP_POP_INNER: {
		if ((m = tag_pullup(m, 4)) == nullptr)
			break;
		uint32_t e = be32_get(m->data);
		bool bottom = e & 0x100;
		uint8_t ttl = uint8_t(e);
		*op = d->tagt_op;
		if (d->tagt_op == TAGOP_POP && bottom) {
			m_adj(m, 4);
			if (final_af(nh) != AF_INET_RT)
				return dropped(m, &tagstat.tags_badlabel);
			if ((m = tag_pullup(m, 20)) == nullptr)
				break;
			auto *ip = mtod<uint8_t *>(m);
			int hlen = (ip[0] & 0xf) * 4;
			if (hlen < 20 || (m = tag_pullup(m, hlen)) == nullptr) {
				if (m != nullptr)
					return dropped(m, &tagstat.tags_badlabel);
				break;
			}
			ip = mtod<uint8_t *>(m);
			if (!pipe)
				ip[8] = ttl;
			if (tag_decrement_ttl && ip[8] > 0)
				ip[8]--;
			tag_ipv4_set_sum(ip, (ip[0] & 0xf) * 4);
			break;
		}
		*op = TAGOP_POP_INNER;
		if (bottom)
			return dropped(m, &tagstat.tags_badlabel);
		m_adj(m, 4);
		if ((m = tag_pullup(m, 4)) == nullptr)
			break;
		uint32_t top = be32_get(m->data);
		if ((d->tagt_flags >> 4) != 0)
			top = (top & ~0xe00u) | uint32_t(d->tagt_exp & 7) << 9;
		uint8_t t = tag_decrement_ttl && ttl > 0 ? uint8_t(ttl - 1) : ttl;
		be32_put(m->data, (top & ~0xffu) | t);
		break;
	}
	default:
		return dropped(m, &tagstat.tags_badlabel);
	}
	if (m == nullptr)
		return dropped(nullptr);
	return within_mtu(m, n, mtu);
}

mbuf *
tag_attach_raw_labels(const tag_raw_desc *raw, uint32_t mtu, mbuf *m)
{
	int n = raw->count < TAG_RAW_ENTRIES ? raw->count : TAG_RAW_ENTRIES;
	if (raw->op == TAGOP_POP || raw->op == TAGOP_POP_INNER || n == 0)
		return dropped(m, &tagstat.tags_badlabel);
	for (int i = 0; i < n; i++)
		if ((m = push_entry(m, be32_get(raw->entries + 4 * i))) == nullptr)
			return dropped(nullptr);
	return within_mtu(m, n, mtu);
}

mbuf *
tag_generic_output(rnh *nh, mbuf *m, int flags, uint8_t *op, const tag_raw_desc *raw)
{
	tagstat.tags_sent++;
	if (nh->rnh_iff == nullptr)
		return dropped(m, &tagstat.tags_noroute);
	const tagt *d = tag_nh_desc(nh);
	uint8_t o = raw != nullptr ? raw->op : d != nullptr ? d->tagt_op : TAGOP_NONE;
	if (o == TAGOP_NONE || o > TAGOP_POP_INNER)
		return dropped(m, &tagstat.tags_badlabel);
	*op = o;
	uint32_t mtu = mtu_of(nh, raw != nullptr ? nullptr : d, o);
	if (o != TAGOP_IP)
		return raw != nullptr ? tag_attach_raw_labels(raw, mtu, m) :
		    tag_attach_labels(nh, mtu, m, flags, op);
	if ((m = tag_pullup(m, 20)) == nullptr)
		return dropped(nullptr);
	auto *ip = mtod<uint8_t *>(m);
	bool local = (flags & TAG_OUT_LOCAL) != 0;
	if (!local && tag_decrement_ttl && ip[8] <= 1)
		return ttl_expired(m);
	int hlen = (ip[0] & 0xf) * 4;
	if (!local && !(flags & TAG_OUT_TTL_DONE) && tag_decrement_ttl) {
		if (hlen < 20 || (m = tag_pullup(m, hlen)) == nullptr) {
			return dropped(m);
		}
		ip = mtod<uint8_t *>(m);
		ip[8]--;
		tag_ipv4_set_sum(ip, (ip[0] & 0xf) * 4);
	}
	ifl *l = unit_of(nh);
	if (iff *inet = l != nullptr ? iff_by_index(l->ifl_index, AF_INET_RT) : nullptr)
		mtu = inet->iff_mtu;
	if (uint32_t(m_pkthdr(m).len) > mtu) {
		refund(nh, m);
		tag_fragment(m, nh, mtu);
		return nullptr;
	}
	return m;
}

int
tag_send(rnh *nh, mbuf *m, int flags, const tag_raw_desc *raw)
{
	uint8_t op = TAGOP_NONE;
	if ((m = tag_generic_output(nh, m, flags, &op, raw)) == nullptr)
		return 0;
	bool ipv4 = op == TAGOP_IP || (op == TAGOP_POP && final_af(nh) == AF_INET_RT);
	ifl *l = unit_of(nh);
	ifd *d = l != nullptr ? l->ifl_ifd : nullptr;
	if (d != nullptr && d->ifd_media[0] != IFM_ETHER && tag_sppp_framed(d))
		return tag_sppp_send(l, m, ipv4);
	wan_cookie_fn cookie;
	uint32_t rcvidx;
	if (d != nullptr && tag_bundle_family(iff_find(l, AF_TAG_RT), &cookie, &rcvidx))
		return tag_bundle_send(l, m, ipv4);
	if (d != nullptr && tag_pppoe_family(iff_find(l, AF_TAG_RT)))
		return tag_pppoe_send(l, m, ipv4);
	if (d == nullptr || d->ifd_media[0] != IFM_ETHER) {
		// No framing for the other media here.
		tagstat.tags_dropped++;
		m_freem(m);
		return EOPNOTSUPP;
	}
	// The rewrite of the neighbour a labelled next hop leads to; a next
	// hop without a descriptor (a socket's send with its own labels, ARP's
	// included) is the neighbour.
	rnh *parent = rnh_has_valid_tag(nh) ? tag_ipnhfind(nh) : nh;
	const iff_procs *p = parent != nullptr && parent->rnh_iff != nullptr ?
	    parent->rnh_iff->iff_proc : nullptr;
	const uint8_t *rw = nullptr;
	int len = p != nullptr && p->getrewrite != nullptr && parent->rnh_type == RNH_UNICAST ?
	    p->getrewrite(parent, 0, &rw) : 0;
	if (rw == nullptr || len < 14 || len > TAG_HDR_MAX) {
		tagstat.tags_dropped++;
		m_freem(m);
		return EHOSTUNREACH;
	}
	uint8_t hdr[TAG_HDR_MAX];
	memcpy(hdr, rw, size_t(len));
	be16_put(hdr + len - 2, ipv4 ? ETHERTYPE_IPV4 : ETHERTYPE_MPLS_UNICAST);
	int32_t plen = m_pkthdr(m).len;
	int error = ether_fam_send_frame(&tag_ether_ops, l, m, hdr, len);
	if (error == 0 && l->ifl_counters != nullptr) {
		auto *c = static_cast<if_traffic *>(l->ifl_counters);
		c->iftr_opackets++;
		c->iftr_obytes += uint64_t(plen + len);
	}
	return error;
}

int
tag_output_common(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags)
{
	// ATM and frame-relay labelled next hops frame with their own rewrite,
	// whatever output their re-resolution gave them.
	if (tag_rw_nh_is(nh))
		return tag_rw_raw_output(nh, raw, m, flags);
	ifl *l = unit_of(nh);
	if (l == nullptr || iff_by_index(l->ifl_index, AF_TAG_RT) == nullptr) {
		m_freem(m);
		return ENOPROTOOPT;
	}
	if (int e = ether_fam_down_check(l->ifl_ifd, l, m))
		return e;
	return tag_send(nh, m, flags, raw);
}

int
tag_raw_output(rnh *nh, const tag_raw_desc *raw, mbuf *m, int flags)
{
	return tag_output_common(nh, raw, m, raw != nullptr ? flags | TAG_OUT_RAW : flags);
}

int
tag_socket_output(rnh *nh, const uint8_t *labels, mbuf *m, int flags)
{
	// Operation, count, two bytes, then the entries: only those the
	// count covers are known to be there.
	tag_raw_desc raw = {};
	raw.op = labels[0];
	raw.count = labels[1];
	int n = raw.count < TAG_RAW_ENTRIES ? raw.count : TAG_RAW_ENTRIES;
	memcpy(raw.entries, labels + offsetof(tag_raw_desc, entries), size_t(4 * n));
	return tag_raw_output(nh, &raw, m, flags);
}

int
tag_output(rnh *nh, mbuf *m, int flags)
{
	return tag_output_common(nh, nullptr, m, flags);
}

} // namespace kernel
