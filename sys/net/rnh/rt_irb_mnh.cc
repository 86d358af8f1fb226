// IRB expansion of multicast outgoing interfaces: the expanded list, its
// indirect next hop over a multicast next hop, and the route's second next
// hop; with the bridge-domain records it reads.

#include "net/rnh/rt_irb_mnh.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_mnh.h"
#include "net/rnh/rnh_resolve.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "vlx/vlx_caps.h"

namespace kernel {

namespace {

// Replaces snooped IRB units in a multicast route's outgoing list by the layer 2 units behind
// them, and hangs the resulting indirect next hop on the route as its second one. Bridge-domain
// records, kept in a table by index, say which tables are bridged, which have an IRB unit and
// which are snooped. On the master rt_expand_oif drives the work: build the list, find or make its
// next hop, swap it in, then release the previous one. A state replica only adopts the index it is
// given. Units owned by the IRB module are answered by its hooks, others from the records.
constexpr int IRB_AF_INET = 2;
constexpr int IRB_AF_INET6 = 28;
constexpr uint32_t IRB_LIST_CLUSTER = MHLEN;	// above this a list takes a cluster

ift irb_domain_table;
bool irb_domain_ready;

ift *
aux_table()
{
	// Set up on first use; the table is reached only through this function, so no caller can see
	// it uninitialised.
	if (!irb_domain_ready) {
		ift_init(&irb_domain_table, 0, 0);
		irb_domain_ready = true;
	}
	return &irb_domain_table;
}

irb_domain *
aux_get_or_make(uint16_t index)
{
	if (irb_domain *a = irb_domain_get(index))
		return a;
	auto *a = static_cast<irb_domain *>(malloc(sizeof(irb_domain), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (a == nullptr)
		return nullptr;
	a->vra_index = index;
	// Until the insert succeeds the record belongs to this function, so a failure frees it here.
	if (ift_insert(aux_table(), a, index) != 0) {
		free(a, M_DEVBUF);
		return nullptr;
	}
	return a;
}

// A record neither bridged nor snooped goes.
void
aux_release_if_idle(irb_domain *a)
{
	// The member list head lives inside the record, so a list that still has entries keeps the
	// record alive as well.
	if (a->vra_bridge || a->vra_snoop_users != 0 || a->vra_mnh_head.mmh_first != nullptr)
		return;
	ift_remove(aux_table(), a->vra_index);
	free(a, M_DEVBUF);
}

rnh *
indr_fwd(const rnh *nh)
{
	return nh != nullptr && nh->rnh_type == RNH_INDIRECT
	    ? reinterpret_cast<const rnhindr *>(nh)->ind_fwd : nullptr;
}

// The multicast next hop (type 10) or multicast discard (14) an indirect
// next hop forwards through, else null.
rnh *
indr_mcast_fwd(const rnh *nh)
{
	rnh *f = indr_fwd(nh);
	return f != nullptr && (f->rnh_type == RNH_MULTIRT || f->rnh_type == RNH_MDISCARD)
	    ? f : nullptr;
}

// The interface list of the multicast next hop behind the covering clone
// parent of a prefix in t; null when there is none.
const iflist *
irb_covering_list(rtb *t, const uint8_t *prefix, uint16_t plen, rt **cover)
{
	*cover = nullptr;
	if (t == nullptr || t->rtb_ops == nullptr)
		return nullptr;
	// The matching route is passed back even when it has no multicast list, so the caller can ask
	// for it to be resolved.
	rt *c = t->rtb_ops->rn_match(t, 2, plen, prefix, 0);
	*cover = c;
	if (c == nullptr || !rnh_is_indr_multirt(c->rt_nh))
		return nullptr;
	return mnh_iflist(indr_fwd(c->rt_nh));
}

uint32_t
list_words(mbuf *list)
{
	// Reads the packet header length, 4 bytes per unit, so 12 bytes make 3 units. It is right only
	// after the list's builder has set that length.
	return list != nullptr ? uint32_t(m_pkthdr(list).len) / 4 : 0;
}

// Drops a route's hold on its previous second next hop: a multicast one
// only once every ifstate client has passed the route's change.
void
irb_drop_prev(rt *route, rnh *prev, bool route_holds)
{
	if (prev == nullptr)
		return;
	if (indr_mcast_fwd(prev) != nullptr) {
		// The backup engine, and the engines when they carry the route,
		// learn of the new second next hop before the old one goes.
		rt_ifstate_change_for_type(route, RT_IFS_CLIENT_RE);
		if (route->rt_flags & RTF_PFE)
			rt_ifstate_change_for_type(route, RT_IFS_CLIENT_PFE);
		rnh_delay_ifs_unref(route->rt_ifstate, prev);
	}
	// A next hop taken from the old route is held by that route, not this one, so its reference is
	// not ours to drop.
	if (route_holds)
		rnh_unref(prev);
}

} // namespace

// ----- bridge domains

int vpls_hw_mac_learning_on;
const irb_unit_hooks *irb_unit_ops;

irb_domain *
irb_domain_get(uint16_t index)
{
	return static_cast<irb_domain *>(ift_lookup(aux_table(), index));
}

int
irb_domain_attach(uint16_t index, uint32_t irb_iflidx, uint32_t l2_iflidx)
{
	irb_domain *a = irb_domain_get(index);
	if (a != nullptr && a->vra_bridge)
		return EEXIST;
	// Snooping may already have made a record for this index; it is then reused and keeps its
	// snoop count.
	a = aux_get_or_make(index);
	if (a == nullptr)
		return ENOMEM;
	a->vra_bridge = true;
	a->vra_irb_iflidx = irb_iflidx;
	a->vra_l2_iflidx = l2_iflidx;
	return 0;
}

void
irb_domain_detach(uint16_t index)
{
	irb_domain *a = irb_domain_get(index);
	if (a == nullptr || !a->vra_bridge)
		return;
	a->vra_bridge = false;
	a->vra_irb_iflidx = a->vra_l2_iflidx = 0;
	// The record may be freed here, so it must not be used afterwards. The bridge flag has to be
	// cleared first or the record would count as busy.
	aux_release_if_idle(a);
}

void
vpls_vpn_table_insert(void *, uint16_t index)
{
	if (rt_table_find(IRB_AF_INET, index) == nullptr)
		return;
	irb_domain *a = aux_get_or_make(index);
	if (a == nullptr)
		return;
	// Counts users rather than setting a flag alone: after two inserts and one clear the count is
	// 1 and the table stays snooped.
	a->vra_snoop_users++;
	a->vra_flags |= RTB_SNOOPED;
}

void
vpls_clear_snoop_on_rtb(uint16_t index)
{
	irb_domain *a = irb_domain_get(index);
	if (a == nullptr || a->vra_snoop_users == 0)
		return;
	if (--a->vra_snoop_users == 0) {
		a->vra_flags &= uint8_t(~RTB_SNOOPED);
		aux_release_if_idle(a);
	}
}

bool
rtb_is_bridge(const rtb *t)
{
	const irb_domain *a = t != nullptr ? irb_domain_get(t->rtb_index) : nullptr;
	// A bridge domain with an IRB unit does not count here; rtb_is_irb answers for it, so at most
	// one of the two is true for a table.
	return a != nullptr && a->vra_bridge && a->vra_irb_iflidx == 0;
}

bool
rtb_is_irb(const rtb *t)
{
	const irb_domain *a = t != nullptr ? irb_domain_get(t->rtb_index) : nullptr;
	return a != nullptr && a->vra_bridge && a->vra_irb_iflidx != 0;
}

ifl *
rtb_irb_ifl(const rtb *t)
{
	return rtb_is_irb(t) ? ifl_by_index(irb_domain_get(t->rtb_index)->vra_irb_iflidx)
	    : nullptr;
}

bool
ifl_is_irb(const ifl *l)
{
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == IFD_TYPE_IRB;
}

uint16_t
irb_ifl_get_table(const ifl *l)
{
	if (!ifl_is_irb(l))
		return IRB_NO_TABLE;
	// A unit the IRB module keeps is bound to its VPLS table.
	uint16_t bound;
	// The module's binding wins over the unit's IPv4 family, which is only the fallback.
	if (irb_unit_ops != nullptr && irb_unit_ops->table(l, &bound))
		return bound;
	const iff *f = iff_find(const_cast<ifl *>(l), IRB_AF_INET);
	return f != nullptr ? f->iff_rtbindex : IRB_NO_TABLE;
}

rtb *
rtb_irb_inet(const ifl *l)
{
	uint16_t index = irb_ifl_get_table(l);
	return index == IRB_NO_TABLE ? nullptr : rt_table_find(IRB_AF_INET, index);
}

bool
irb_is_snooped(const ifl *l)
{
	const rtb *t = rtb_irb_inet(l);
	if (t == nullptr)
		return false;
	const irb_domain *a = irb_domain_get(t->rtb_index);
	return a != nullptr && (a->vra_flags & RTB_SNOOPED);
}

int
irb_get_any_underlying_l2_ifl(const ifl *irb, ifl **out)
{
	*out = nullptr;
	uint16_t bound;
	// Only whether the module knows the unit matters here; the table number itself is not used.
	if (irb_unit_ops != nullptr && irb_unit_ops->table(irb, &bound))
		return irb_unit_ops->any_l2(irb, out);
	uint16_t index = irb_ifl_get_table(irb);
	const irb_domain *a = index != IRB_NO_TABLE ? irb_domain_get(index) : nullptr;
	// The record must name this very unit, since a table's record can belong to another IRB unit
	// or to none.
	if (a == nullptr || a->vra_irb_iflidx != irb->ifl_index || a->vra_l2_iflidx == 0)
		return ENOENT;
	*out = ifl_by_index(a->vra_l2_iflidx);
	return *out != nullptr ? 0 : ENOENT;
}

int
irb_get_irb_ifl_from_l2_ifl(const ifl *l2, ifl **irb)
{
	*irb = nullptr;
	if (l2 == nullptr)
		return ENOENT;
	// A unit that names its IRB unit directly is settled here. If that index no longer leads to an
	// IRB unit the answer is ENOENT, without trying the records.
	if (l2->ifl_irb_iflidx != 0) {
		ifl *l = ifl_by_index(l2->ifl_irb_iflidx);
		*irb = ifl_is_irb(l) ? l : nullptr;
		return *irb != nullptr ? 0 : ENOENT;
	}
	// Index 0 is looked up on its own because the walk continues from the entry after the index it
	// is given.
	void *p = ift_lookup(aux_table(), 0);
	if (p == nullptr)
		p = ift_getnext(aux_table(), 0, 0);
	while (p != nullptr) {
		auto *a = static_cast<irb_domain *>(p);
		if (a->vra_bridge && a->vra_irb_iflidx != 0 && a->vra_l2_iflidx == l2->ifl_index) {
			*irb = ifl_by_index(a->vra_irb_iflidx);
			return *irb != nullptr ? 0 : ENOENT;
		}
		p = ift_getnext(aux_table(), a->vra_index, 0);
	}
	return ENOENT;
}

mnh_member_head *
irb_get_mnh_head(const ifl *irb)
{
	uint16_t bound;
	if (irb_unit_ops != nullptr && irb_unit_ops->table(irb, &bound))
		return irb_unit_ops->mnh_head(irb);
	uint16_t index = irb_ifl_get_table(irb);
	irb_domain *a = index != IRB_NO_TABLE ? irb_domain_get(index) : nullptr;
	// The head is part of the record, so the pointer is good only while the record exists.
	return a != nullptr && a->vra_irb_iflidx == irb->ifl_index ? &a->vra_mnh_head : nullptr;
}

namespace {

// The bridge tags of the unit's domain: their count (0 to 2) and the
// record.
int
bridge_tags(const ifl *irb, const uint8_t **rec)
{
	*rec = nullptr;
	int count = 0;
	if (!ifl_is_irb(irb) || irb_unit_ops == nullptr || irb_unit_ops->bridge_vtag == nullptr)
		return 0;
	*rec = irb_unit_ops->bridge_vtag(irb, &count);
	// A count outside 1 to 2 is treated as untagged. The record pointer may still be set then, so
	// callers must go by the count.
	return *rec != nullptr && count >= 1 && count <= 2 ? count : 0;
}

} // namespace

int
irb_get_ether_hdr_len(const ifl *irb)
{
	const uint8_t *rec;
	// Gives 14 bytes untagged, 18 with one tag and 22 with two.
	return ETHER_HDR_LEN + 4 * bridge_tags(irb, &rec);
}

int
irb_ether_header(const ifl *irb, const uint8_t *dst, const uint8_t *src, uint16_t type,
    uint8_t *out)
{
	// The output needs room for the length irb_get_ether_hdr_len reports, and must not overlap the
	// two addresses.
	memcpy(out, dst, ETHER_ADDR_LEN);
	memcpy(out + ETHER_ADDR_LEN, src, ETHER_ADDR_LEN);
	int len = 2 * ETHER_ADDR_LEN;
	const uint8_t *rec;
	const int tags = bridge_tags(irb, &rec);
	// The record holds the outer and inner tag, then their TPIDs.
	for (int i = 0; i < tags; i++) {
		// Tag i sits at byte 2i and its TPID at 4 + 2i, so the second pair is at 2 and 6. Values
		// are held in host order and written high byte first: TPID 0x8100 with tag 5 becomes 81 00
		// 00 05.
		uint16_t tci, tpid;
		memcpy(&tci, rec + 2 * i, 2);
		memcpy(&tpid, rec + 4 + 2 * i, 2);
		out[len] = uint8_t(tpid >> 8);
		out[len + 1] = uint8_t(tpid);
		out[len + 2] = uint8_t(tci >> 8);
		out[len + 3] = uint8_t(tci);
		len += 4;
	}
	out[len] = uint8_t(type >> 8);
	out[len + 1] = uint8_t(type);
	return len + 2;
}

// ----- next hops resolved on IRB units

const irb_nh_hooks *irb_nh_ops;

namespace {

ifl *
nh_ifl(const rnh *nh)
{
	return nh != nullptr && nh->rnh_iff != nullptr ? nh->rnh_iff->iff_ifl : nullptr;
}

} // namespace

bool
irb_nh_on_irb(const rnh *nh)
{
	return ifl_is_irb(nh_ifl(nh));
}

void
irb_nh_l2_changed(rnh *nh)
{
	if (irb_nh_ops != nullptr && irb_nh_ops->l2_interface_change != nullptr)
		irb_nh_ops->l2_interface_change(nh);
}

uint32_t
irb_nh_l2idx_of(const iff *f, const uint8_t *gw)
{
	if (gw == nullptr || f == nullptr || !ifl_is_irb(f->iff_ifl) || irb_nh_ops == nullptr ||
	    irb_nh_ops->l2idx_from_gateway == nullptr)
		return 0;
	return irb_nh_ops->l2idx_from_gateway(gw);
}

uint32_t
irb_get_l2idx_from_mbuf(mbuf *m)
{
	m_tag *t = m != nullptr ? m_tag_find(m, ETHER_TAG_IRB_L2IFL, nullptr) : nullptr;
	if (t == nullptr)
		return 0;
	uint32_t index;
	// The index lies directly behind the tag header, where irb_tag_l2ifl put it; copying avoids
	// any alignment demand.
	memcpy(&index, t + 1, sizeof(index));
	return index;
}

bool
irb_tag_l2ifl(mbuf *m, uint32_t l2_iflidx)
{
	m_tag *t = m_tag_alloc(0, ETHER_TAG_IRB_L2IFL, sizeof(uint32_t), M_DONTWAIT);
	if (t == nullptr)
		return false;
	memcpy(t + 1, &l2_iflidx, sizeof(l2_iflidx));
	m_tag_prepend(m, t);
	return true;
}

int
irb_store_underlying_ifl(ifl *l, mbuf *m, ifl **out)
{
	*out = nullptr;
	ifl *irb;
	// Tagging comes last, so a packet whose unit has no IRB unit is left untouched. Failing to get
	// a tag also returns 0, with *out null.
	if (l == nullptr || irb_get_irb_ifl_from_l2_ifl(l, &irb) != 0 ||
	    !irb_tag_l2ifl(m, l->ifl_index))
		return 0;
	*out = irb;
	return 1;
}

void
irb_nh_resolve_labels(const rnh *nh)
{
	if (irb_nh_ops != nullptr && irb_nh_ops->resolve_labels != nullptr)
		irb_nh_ops->resolve_labels(nh->rnh_index);
}

void
irb_nh_set_l2(rnh *nh, uint32_t index)
{
	if (!irb_nh_on_irb(nh))
		return;
	const uint32_t old = nh->rnh_iflidx;
	// The change is announced while the next hop still carries the old interface. Setting the same
	// index again announces nothing, but does remove and re-add the registration.
	if (old != 0 && old != index)
		irb_nh_l2_changed(nh);
	if (old != 0 && irb_nh_ops != nullptr)
		irb_nh_ops->remove_l2(nh->rnh_index, old);
	nh->rnh_iflidx = index;
	if (index != 0 && irb_nh_ops != nullptr)
		irb_nh_ops->add_l2(nh->rnh_index, index);
}

void
irb_nh_set_mac(rnh *nh, const uint8_t *mac, bool is_static)
{
	if (!irb_nh_on_irb(nh) || irb_nh_ops == nullptr)
		return;
	ifl *irb = nh_ifl(nh);
	// The old address goes first in any case, so a null or static address leaves the next hop
	// unregistered.
	irb_nh_ops->remove_mac(nh->rnh_index, nullptr, irb);
	if (mac != nullptr && !is_static)
		irb_nh_ops->add_mac(irb, nh->rnh_index, mac);
}

void
irb_nh_unbind(rnh *nh)
{
	if (!irb_nh_on_irb(nh))
		return;
	if (nh->rnh_iflidx != 0) {
		irb_nh_l2_changed(nh);
		if (irb_nh_ops != nullptr)
			irb_nh_ops->remove_l2(nh->rnh_index, nh->rnh_iflidx);
	}
	if (irb_nh_ops != nullptr)
		irb_nh_ops->remove_mac(nh->rnh_index, nullptr, nh_ifl(nh));
	// Cleared last, because the calls above still need the old interface index.
	nh->rnh_iflidx = 0;
}

int
irb_nh_retag(const ifl *irb, uint8_t *header, uint32_t room, uint16_t type)
{
	const int len = irb_get_ether_hdr_len(irb);
	// With room for 14 bytes and one bridge tag, 18 are needed: 0 is returned and the header stays
	// as it was.
	if (uint32_t(len) > room)
		return 0;
	// The addresses are saved first because the new header is written over the buffer they are
	// read from.
	uint8_t macs[2 * ETHER_ADDR_LEN];
	memcpy(macs, header, sizeof macs);
	return irb_ether_header(irb, macs, macs + ETHER_ADDR_LEN, type, header);
}

// ----- list buffers

mbuf *
rt_make_new_list(const iflist *entry)
{
	uint32_t bytes = 4u * (entry != nullptr ? entry->ifle_count : 0);
	mbuf *m = bytes > IRB_LIST_CLUSTER ? m_getcl(M_DONTWAIT, MT_DATA, M_PKTHDR)
	    : m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr)
		return nullptr;
	m->len = 0;
	m_pkthdr(m).len = 0;
	return m;
}

mbuf *
rt_append_list(mbuf *m, const uint32_t *words, uint32_t count)
{
	// Appending starts at the last buffer, so the head of a list can be passed each time.
	while (m->next != nullptr)
		m = m->next;
	for (uint32_t i = 0; i < count; i++) {
		// Space is checked per word, so a unit index never straddles two buffers.
		if (m_trailingspace(m) < 4) {
			// The new buffer is sized for what is left: with 100 words and 40 written, 240 bytes
			// remain.
			uint32_t rest = 4 * (count - i);
			mbuf *n = rest > IRB_LIST_CLUSTER ? m_getcl(M_DONTWAIT, MT_DATA, 0)
			    : m_get(M_DONTWAIT, MT_DATA);
			// Words already appended stay in the chain on failure; the caller has to free the
			// whole list.
			if (n == nullptr)
				return nullptr;
			n->len = 0;
			m->next = n;
			m = n;
		}
		memcpy(m->data + m->len, &words[i], 4);
		m->len += 4;
	}
	return m;
}

mbuf *
rt_expand_all_irbs_in_oif(const uint8_t *prefix, uint16_t plen, const iflist *entry)
{
	mbuf *list = rt_make_new_list(entry);
	if (list == nullptr)
		return nullptr;
	bool changed = false;
	uint32_t words = 0;
	for (uint16_t i = 0; i < entry->ifle_count; i++) {
		uint32_t idx = entry->ifle_members[i];
		ifl *l = ifl_by_index(idx);
		// Units that are gone, are not IRB or are not snooped stay in the list unchanged.
		if (l == nullptr || !ifl_is_irb(l) || !irb_is_snooped(l)) {
			if (rt_append_list(list, &idx, 1) == nullptr) {
				m_freem(list);
				return nullptr;
			}
			words++;
			continue;
		}
		// Set before the lookup, so an IRB unit without a covering list still counts as expanded
		// and simply drops out. With units 5 and 9, where 9 is a snooped IRB unit over 12 and 13,
		// the result is 5, 12, 13; if 9 has no covering list it is just 5.
		changed = true;
		rt *cover;
		const iflist *members = irb_covering_list(rtb_irb_inet(l), prefix, plen, &cover);
		if (members == nullptr) {
			rt_spoof_resolve_request(cover, prefix, plen, l);
			continue;
		}
		if (members->ifle_count != 0 &&
		    rt_append_list(list, members->ifle_members, members->ifle_count) == nullptr) {
			m_freem(list);
			return nullptr;
		}
		words += members->ifle_count;
	}
	// Null means either nothing to expand or no memory. An expansion that came out empty is
	// different: it is returned as a list of length 0.
	if (!changed) {
		m_freem(list);
		return nullptr;
	}
	m_pkthdr(list).len = int32_t(4 * words);
	return list;
}

// ----- the expanded next hop

iflist *
rt_alloc_new_ifle(mbuf *list)
{
	uint32_t n = list_words(list);
	if (n == 0)
		return nullptr;
	iflist *entry = nullptr;
	// The entry found comes with a reference that the caller gives back with iflt_free.
	if (iflt_find(list, int(4 * n), 0, IFLT_IPV4_MCAST, &entry, 0) != 0)
		return nullptr;
	return entry;
}

rnh *
rt_locate_inh(int af, const iflist *entry, mbuf *list)
{
	// An empty expansion has no list index to search by, so the caller goes on to make a new next
	// hop for it.
	if (entry == nullptr || list_words(list) == 0)
		return nullptr;
	return mnh_getinh(entry->ifle_index, af);
}

rnh *
rt_alloc_new_indr_mnh(rtb *t, rnh *nh, mbuf *list, int op, const void *options)
{
	KASSERT(!vlx_cap_p->is_state_replica, ("!IS_REPLICATED()"));
	if (t->rtb_af != IRB_AF_INET && t->rtb_af != IRB_AF_INET6) {
		kern_log(LOG_ERR, "%s Family not supported\n", "rt_alloc_new_indr_mnh");
		return nullptr;
	}
	// The expanded units become a list reference of the family's list
	// table, held while the request runs.
	int space = t->rtb_af == IRB_AF_INET ? IFLT_IPV4_MCAST : IFLT_IPV6_MCAST;
	uint32_t n = list_words(list);
	iflist *units = nullptr;
	if (n != 0 && iflt_find(list, int(4 * n), 0, space, &units, 0) != 0)
		return nullptr;
	rnh_req rq = {};
	rq.rnh_req_op = uint32_t(op);
	rq.af = t->rtb_af;
	rq.type = RNH_INDIRECT;
	rq.table = t->rtb_index;
	// An empty expansion becomes a multicast discard, so the route still gets a second next hop.
	rq.fwdtype = n != 0 ? RNH_MULTIRT : RNH_MDISCARD;
	rq.ifindex = nh != nullptr && nh->rnh_iff != nullptr && nh->rnh_iff->iff_ifl != nullptr
	    ? nh->rnh_iff->iff_ifl->ifl_index : 0;
	rq.reqflags = nh != nullptr ? nh->rnh_flags : 0;
	if (units != nullptr) {
		rq.listkind = 1;
		rq.ifl_list = units;
		rq.listlen = uint16_t(4 * n);
	}
	(void)options;	// the expansion has no option block of its own
	rnh *out = nullptr;
	int error = rnhindr_request(op, &rq, nullptr, &out);
	// Released whether or not the request succeeded; the reference was only needed while it ran.
	if (units != nullptr)
		iflt_free(units, space);
	return error == 0 ? out : nullptr;
}

void
rt_spoof_resolve_request(rt *route, const uint8_t *prefix, uint16_t plen, ifl *irb)
{
	// Only a covering route that still waits for resolution is worth asking; a null route, as when
	// the table is missing, is accepted and ignored.
	if (route == nullptr || route->rt_nh == nullptr || route->rt_nh->rnh_type != RNH_RESOLVE)
		return;
	ifl *l2 = nullptr;
	if (irb_get_any_underlying_l2_ifl(irb, &l2) != 0)
		return;
	(void)rtr_resolve(route->rt_nh, prefix, plen, l2->ifl_index);
}

void
rt_expand_oif(rtb *t, rt *route, rt *old, uint32_t index)
{
	// With the ifstate layer installed every route has its record by now.
	KASSERT(route->rt_ifstate != nullptr || rnh_reports == nullptr ||
	    rnh_reports->ifstate_attach == nullptr, ("l3_rt->rt_ifstate"));
	if (vlx_cap_p->is_state_replica) {
		// The master chose the second next hop; it is taken over as it is.
		if (index == 0)
			return;
		rnh *nh = rnh_lookup(index);
		if (nh == nullptr || nh->rnh_type != RNH_INDIRECT) {
			kern_log(LOG_ERR, "%s Nexthop not found for %d\n", "rt_expand_oif", index);
			return;
		}
		if (indr_mcast_fwd(nh) != nullptr && route->rt_rpfnh != nh) {
			// The new next hop is held before the old one is let go, and the test above avoids a
			// second reference when the route already has it.
			rnh_ref(nh);
			rnh *prev = route->rt_rpfnh;
			route->rt_rpfnh = nh;
			rnh_unref(prev);
		}
		return;
	}
	if (t->rtb_af != IRB_AF_INET)
		return;
	mbuf *list = nullptr;
	// A table with an IRB unit expands the list of the covering route in that unit's IPv4 table,
	// and a plain bridge expands nothing. Other tables expand the route's own multicast list.
	if (rtb_is_irb(t)) {
		ifl *irb = rtb_irb_ifl(t);
		iff *f = irb != nullptr ? iff_find(irb, IRB_AF_INET) : nullptr;
		if (f == nullptr)
			return;
		rt *cover;
		const iflist *l = irb_covering_list(rt_table_find(IRB_AF_INET, f->iff_rtbindex),
		    route->rt_key, route->rt_plen, &cover);
		if (l != nullptr)
			list = rt_expand_all_irbs_in_oif(route->rt_key, route->rt_plen, l);
	} else if (!rtb_is_bridge(t)) {
		rnh *fwd = indr_fwd(route->rt_nh);
		KASSERT(fwd != nullptr && fwd->rnh_type == RNH_MULTIRT,
		    ("fwd_nh->rnh_type == RNH_MULTIRT"));
		// Repeats the assertion as a real test, since assertions can be compiled out.
		if (fwd == nullptr || fwd->rnh_type != RNH_MULTIRT)
			return;
		if (const iflist *l = mnh_iflist(fwd))
			list = rt_expand_all_irbs_in_oif(route->rt_key, route->rt_plen, l);
	}
	if (list == nullptr)
		return;
	iflist *entry = rt_alloc_new_ifle(list);
	// A null entry is an error only for a list with units in it; an empty list has none and goes
	// on to the discard case.
	if (entry == nullptr && list_words(list) != 0) {
		m_freem(list);	// a list no table takes (repeated units): left as it is
		return;
	}
	bool made = false;
	rnh *inh = rt_locate_inh(t->rtb_af, entry, list);
	if (inh == nullptr) {
		inh = rt_alloc_new_indr_mnh(t, route->rt_nh, list, 1, nullptr);
		made = inh != nullptr;
	}
	m_freem(list);
	if (entry != nullptr)
		iflt_free(entry, IFLT_IPV4_MCAST);	// ours; the next hop holds its own
	if (inh == nullptr)
		return;
	// When the next hop is unchanged no client has to be told. If only the old route had it, this
	// route takes its own reference, as the old one keeps its own.
	if (route->rt_rpfnh == inh ||
	    (route->rt_rpfnh == nullptr && old != nullptr && old->rt_rpfnh == inh)) {
		if (route->rt_rpfnh == nullptr) {
			rnh_ref(inh);
			route->rt_rpfnh = inh;
		}
	} else {
		rnh *prev = route->rt_rpfnh;
		bool route_holds = prev != nullptr;
		if (prev == nullptr && old != nullptr)
			prev = old->rt_rpfnh;	// the old route's goes with it
		// The new next hop is in place before the previous one is dropped, so the change announced
		// by irb_drop_prev already shows it.
		rnh_ref(inh);
		route->rt_rpfnh = inh;
		irb_drop_prev(route, prev, route_holds);
	}
	if (made) {
		// Routes alone hold an expansion's next hop; no daemon deletes it.
		inh->rnh_kflags |= RNHKF_DELETE_PENDING;
		// Gives up the reference that came with making the next hop. The route took its own above,
		// so the next hop survives this and goes with the last route using it.
		rnh_unref(inh);
	}
}

} // namespace kernel
