// ARP input: the input queue and its handler under a time budget, the
// checks of every received message, learning and refreshing neighbours,
// answers for our addresses, published entries and proxies, and the
// defence of our addresses against a station that claims them.

#include "netinet/in_arp.h"

#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/route/route.h"
#include "net/route/route_ifdest.h"
#include "net/rnh/rt_irb_mnh.h"
#include "netinet/in_caps.h"
#include "netinet/in_pending.h"
#include "netinet/ip/ip_lookup.h"
#include "netinet/in_procs.h"
#include "netinet/ip/ip_view.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/sched.h"
#include "sys/socket.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/endian.h"

namespace kernel {

ifqueue arpintrq;
uint32_t arp_dup_last;
int arp_dup_logged;
uint64_t (*arp_usec_clock)();

namespace {

// Field offsets of the message.
enum : int { AR_HRD = 0, AR_PRO = 2, AR_HLN = 4, AR_PLN = 5, AR_OP = 6, AR_SHA = 8,
	AR_SPA = 14, AR_THA = 18, AR_TPA = 24 };

uint64_t
usec_now()
{
	if (arp_usec_clock != nullptr)
		return arp_usec_clock();
	timeval tv;
	microuptime(&tv);
	return uint64_t(tv.tv_sec) * 1000000 + uint64_t(tv.tv_usec);
}

bool
is_zero_mac(const uint8_t *a)
{
	for (int i = 0; i < 6; i++)
		if (a[i] != 0)
			return false;
	return true;
}

bool
is_unnumbered(iff *f)
{
	if (f->iff_flags & IFFF_UNNUMBERED)
		return true;
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_plen == 32)
			return true;
	return false;
}

bool
has_host_addrs(iff *f)
{
	for (ifa *a = f->iff_addrs; a != nullptr; a = a->ifa_next)
		if (a->ifa_plen == 32)
			return true;
	return false;
}

ifd *
family_ifd(iff *f)
{
	return f->iff_ifl != nullptr ? f->iff_ifl->ifl_ifd : nullptr;
}

// A link-address record of our own address (route data of kind 7 on its
// local route): the six bytes we answer with.
const uint8_t *
own_lladdr(rt *r)
{
	if (r == nullptr)
		return nullptr;
	for (rtdata *d = r->rt_data; d != nullptr; d = nullptr)
		if (d->rtd_kind == 7 && r->rt_nh != nullptr && r->rt_nh->rnh_type == RNH_LOCAL)
			return d->rtd_payload;
	return nullptr;
}

void
dup_addr(iff *f, mbuf *m, const uint8_t *msg, rt *s)
{
	const uint8_t *sha = msg + AR_SHA, *spa = msg + AR_SPA;
	if (own_lladdr(s) != nullptr) {
		m_freem(m);
		return;
	}
	arp_stats.ars_dup_addr++;
	uint32_t now = arp_now();
	if (!arp_dup_logged || (now - arp_dup_last) / 10 > 59) {
		char a[16], hw[18];
		snprintf(a, sizeof a, "%u.%u.%u.%u", spa[0], spa[1], spa[2], spa[3]);
		arp_mac_text(sha, hw);
		kern_log(LOG_ERR,
		    "KERN_ARP_DUPLICATE_ADDR: duplicate IP address %s! sent from address: %s "
		    "(error count = %u)\n", a, hw, arp_stats.ars_dup_addr);
		arp_dup_logged = 1;
		arp_dup_last = now;
	}
	// Defend: answer the claimant with our own address.
	const in_link_procs *lp = in_iff_linkprocs(f);
	alignas(8) uint8_t tmpbuf[ARP_NODE_BASE + ARP_REWRITE_MAX] = {};
	auto *tmp = reinterpret_cast<arp_node *>(tmpbuf);
	tmp->base.rnh_iff = f;
	tmp->arp_queue = ARP_NOQUEUE;
	if (lp->linkhdr_bound > ARP_REWRITE_MAX || lp->setrewrite == nullptr ||
	    lp->getenaddr == nullptr) {
		m_freem(m);
		return;
	}
	uint8_t spa_copy[4], sha_copy[6];
	memcpy(spa_copy, spa, 4);
	memcpy(sha_copy, sha, 6);
	(void)lp->setrewrite(f, &tmp->base, sha_copy, family_ifd(f));
	arp_reply(f, tmp, m, spa_copy, lp->getenaddr(f));
}

} // namespace

void
arprequest(arp_node *an, iff *f)
{
	if (f == nullptr || f->iff_proc == nullptr)
		return;
	if (in_is_state_replica() && !rnh_is_private(&an->base))
		return;
	const in_link_procs *lp = in_iff_linkprocs(f);
	if (lp->arpoutput == nullptr || lp->getenaddr == nullptr)
		return;
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	if (m == nullptr) {
		arp_stats.ars_alloc_fail++;
		return;
	}
	ifl *l = f->iff_ifl;
	int len = l != nullptr && l->ifl_encaps == IFL_ENCAPS_ETHER_ATM ? ARP_MSGLEN_ATM : ARP_MSGLEN;
	(void)m_align(m, len);
	m->len = len;
	m_pkthdr(m).len = len;
	uint8_t *p = reinterpret_cast<uint8_t *>(m->data);
	memset(p, 0, size_t(len));
	p[AR_HRD + 1] = 1;
	p[AR_PRO] = 0x08;
	p[AR_HLN] = 6;
	p[AR_PLN] = 4;
	p[AR_OP + 1] = 1;
	rnh *nh = &an->base;
	const uint8_t *sha = nullptr;
	if (nh->rnh_type == RNH_DISCARD && an->arp_rewrite_len >= 6)
		sha = an->arp_rewrite;
	else if (rt *r = static_cast<rt *>(nh->rnh_link); r != nullptr && r->rt_data != nullptr &&
	    r->rt_data->rtd_kind == 7 && nh->rnh_type == RNH_LOCAL)
		sha = r->rt_data->rtd_payload;
	else
		sha = lp->getenaddr(f);
	if (sha != nullptr)
		memcpy(p + AR_SHA, sha, 6);
	const uint8_t *spa = nullptr;
	if (nh->rnh_type == RNH_DISCARD)
		spa = arp_addr(an);
	else if (nh->rnh_ifa != nullptr)
		spa = nh->rnh_ifa->ifa_addr;
	if (spa != nullptr)
		memcpy(p + AR_SPA, spa, 4);
	bool arp_entry = nh->rnh_type == RNH_UNICAST || nh->rnh_type == RNH_HOLD ||
	    nh->rnh_type == RNH_DISCARD;
	// A local next hop announces our own address: a gratuitous request.
	memcpy(p + AR_TPA, arp_entry ? arp_addr(an) : p + AR_SPA, 4);
	int hdr = 14;
	ifd *d = family_ifd(f);
	bool vlan = l != nullptr && l->ifl_encaps != 0 && l->ifl_encaps != IFL_ENCAPS_ETHER_ATM &&
	    d != nullptr && d->ifd_ether != nullptr && d->ifd_ether->ed_hdrlen > 14;
	if (d != nullptr && d->ifd_type == 9)
		hdr = int(lp->linkhdr_bound);
	else if (d != nullptr && d->ifd_type == 24)
		hdr = vlan ? 22 : 18;
	else if (vlan)
		hdr = 18;
	(void)lp->arpoutput(f, m, hdr, nullptr);
	arp_stats.ars_requests_out++;
}

void
arp_reply(iff *f, arp_node *an, mbuf *m, const uint8_t *addr, const uint8_t *hwaddr)
{
	const in_link_procs *lp = in_iff_linkprocs(f);
	ifl *l = f->iff_ifl;
	int len = l != nullptr && l->ifl_encaps == IFL_ENCAPS_ETHER_ATM ? ARP_MSGLEN_ATM : ARP_MSGLEN;
	if (m->next != nullptr) {
		m_freem(m->next);
		m->next = nullptr;
	}
	if (m->len < len) {
		if (int(m_trailingspace(m)) < len - m->len) {
			m_freem(m);
			return;
		}
		memset(m->data + m->len, 0, size_t(len - m->len));
	}
	m->len = len;
	m_pkthdr(m).len = len;
	uint8_t *p = reinterpret_cast<uint8_t *>(m->data);
	p[AR_OP] = 0;
	p[AR_OP + 1] = 2;
	uint8_t sha[6], spa[4], mine[6], myaddr[4];
	memcpy(sha, p + AR_SHA, 6);
	memcpy(spa, p + AR_SPA, 4);
	memcpy(mine, hwaddr, 6);
	memcpy(myaddr, addr, 4);
	memcpy(p + AR_THA, sha, 6);
	memcpy(p + AR_TPA, spa, 4);
	memcpy(p + AR_SHA, mine, 6);
	memcpy(p + AR_SPA, myaddr, 4);
	if (lp->arpoutput == nullptr) {
		m_freem(m);
		return;
	}
	(void)lp->arpoutput(f, m, an->arp_rewrite_len, an->arp_rewrite);
	arp_stats.ars_reply_sent++;
}

void
in_arpinput(iff *f, mbuf *m, const void *linkhdr)
{
	(void)linkhdr;
	const in_link_procs *lp = in_iff_linkprocs(f);
	auto drop = [&](uint32_t *counter) {
		if (counter != nullptr)
			(*counter)++;
		m_freem(m);
	};
	bool unnum = is_unnumbered(f);
	iff *donor = nullptr;
	if (unnum) {
		auto *ii = reinterpret_cast<in_iff *>(f);
		donor = iff_by_index(ii->ii_donor, AF_INET);
		if (donor == nullptr)
			return drop(&arp_stats.ars_no_family);
	}
	arp_stats.ars_received++;
	rtb *t = arp_family_rtb(f);
	ifl *l = f->iff_ifl;
	ifd *d = family_ifd(f);
	if (t == nullptr || l == nullptr || lp->getenaddr == nullptr)
		return drop(&arp_stats.ars_no_family);
	uint32_t lidx = l->ifl_index;
	const uint8_t *msg = reinterpret_cast<const uint8_t *>(m->data);
	const arp_view ar(msg);
	if (ar.hrd() != 1 || ar.pro() != 0x0800)
		return drop(&arp_stats.ars_bad_type);
	uint16_t op = ar.op();
	if (op == 1 && unnum)
		arp_stats.ars_unnum_requests++;
	else if (op != 1 && op != 2)
		return drop(&arp_stats.ars_bad_op);
	if (ar.pln() != 4)
		return drop(&arp_stats.ars_bad_proto_len);
	if (ar.hln() != 6)
		return drop(&arp_stats.ars_bad_hw_len);
	// The handler checked that the first buffer holds all four addresses.
	uint8_t sha[6], spa[4], tha[6], tpa[4];
	memcpy(sha, msg + AR_SHA, 6);
	memcpy(spa, msg + AR_SPA, 4);
	memcpy(tha, msg + AR_THA, 6);
	memcpy(tpa, msg + AR_TPA, 4);
	if (sha[0] & 1)
		return drop(&arp_stats.ars_bcast_sender);
	// On an IRB unit the neighbour sits behind the layer-2 unit the frame
	// came in on.
	const bool on_irb = ifl_is_irb(l);
	const uint32_t l2idx = on_irb ? irb_get_l2idx_from_mbuf(m) : 0;
	if (is_zero_mac(sha))
		return drop(&arp_stats.ars_zero_sender);
	uint16_t devflags = d != nullptr ? d->ifd_devflags : 0;
	if (op == 2 && (tha[0] & 1) && !(devflags & IFD_ARP_BCAST_REPLY))
		return drop(&arp_stats.ars_bcast_target_reply);
	const uint8_t *own = lp->getenaddr(f);
	if (own != nullptr && memcmp(sha, own, 6) == 0)
		return drop(&arp_stats.ars_own_sender);

	// The sender's route.
	bool forced = false;
	rt *s = ip_rtmatch(3, spa, lidx, t);
	if (unnum && s == nullptr) {
		if (op == 1) {
			rt *h = ip_rtfind(spa, 0xc9, lidx, 0, 0, t);
			if (h == nullptr)
				h = ip_rtfind(spa, RT_DAEMON, lidx, 0, 0, t);
			if (h != nullptr && h->rt_nh != nullptr && h->rt_nh->rnh_type == RNH_UNICAST)
				s = h;
			else if (!has_host_addrs(f) && donor->iff_ifl != nullptr) {
				s = ip_rtmatch(3, spa, donor->iff_ifl->ifl_index, t);
				forced = s != nullptr;
			}
			arp_stats.ars_unnum_req_no_route++;
		} else {
			s = ip_rtmatch(7, spa, lidx, t);
			arp_stats.ars_unnum_rep_no_route++;
		}
	}
	if (s != nullptr && s->rt_type == RT_NOFORWARD)
		s = nullptr;
	if (s == nullptr && !unnum)
		return drop(&arp_stats.ars_no_subnet);

	// The target's route.
	rt *tr;
	if (!unnum) {
		tr = ip_rtfind(tpa, 0xc9, lidx, 0, 0, t);
	} else if (op == 1) {
		auto *ii = reinterpret_cast<in_iff *>(f);
		uint32_t ti = ii->ii_unnum_opt != 0 ? 0 :
		    (donor->iff_ifl != nullptr ? donor->iff_ifl->ifl_index : 0);
		tr = ip_rtfind(tpa, 0xc9, ti, 0, 0, t);
		if (tr == nullptr)
			tr = ip_rtfind(tpa, RT_DAEMON, lidx, 0, 0, t);
	} else {
		tr = ip_rtfind(tpa, 0xc9, lidx, 0, 0, t);
	}
	rnh *tnh = tr != nullptr ? tr->rt_nh : nullptr;
	bool tlocal = tnh != nullptr && tnh->rnh_type == RNH_LOCAL;
	bool tpub = tnh != nullptr && (tnh->rnh_flags & ARPF_PUBLISH);
	bool tdiscard = tnh != nullptr && tnh->rnh_type == RNH_DISCARD;
	bool proxy = false, passive = false;
	if (tr == nullptr) {
		rt *mr = ip_rtmatch(1, tpa, 0, t);
		if (mr != nullptr && (mr->rt_flags & ARP_ROUTE_PROXY))
			proxy = true;
		else if (mr != nullptr && arp_passive_learning)
			passive = true;
	}
	bool same = memcmp(spa, tpa, 4) == 0;
	bool grat_reply = op == 2 && (tha[0] & 1) && same && !tlocal;
	if (op == 1 && same && (devflags & IFD_ARP_NO_GRAT))
		return drop(&arp_stats.ars_ignored);

	auto concerns = [&] {
		return tlocal || tdiscard || arp_proxyall || grat_reply || proxy || tpub ||
		    (l->ifl_flags & IFL_ARP_ANSWER_ALL) || passive;
	};
	// A new neighbour, from whatever message: a reply nobody asked for
	// makes an entry as surely as a request does.
	auto over = [&] {
		return arp_cache_size_threshold != 0 &&
		    arp_cache_size > uint32_t(arp_cache_size_threshold);
	};

	arp_node *e = nullptr;
	bool fresh = false;
	if (s != nullptr) {
		rnh *snh = s->rt_nh;
		uint8_t ty = snh != nullptr ? snh->rnh_type : 0xff;
		if ((ty == RNH_UNICAST || ty == RNH_HOLD) && !forced && s->rt_plen == 32 &&
		    (snh->rnh_flags & ARPF_ARP)) {
			e = AN(snh);
		} else if (ty == RNH_RESOLVE || ((ty == RNH_UNICAST || ty == RNH_HOLD) && forced)) {
			if (!concerns())
				return drop(&arp_stats.ars_ignored);
			if (over())
				return drop(&arp_stats.ars_over_threshold);
			if (!arp_cache_room(snh, tnh))
				return drop(&arp_stats.ars_over_threshold);
			e = arp_rtclone(snh, forced ? f : snh->rnh_iff, snh->rnh_ifa, spa, 0, sha,
			    linkhdr, nullptr, 0, 1, l2idx, 0);
			if (e == nullptr)
				return drop(nullptr);
			fresh = true;
		} else if (ty == RNH_LOCAL) {
			return dup_addr(f, m, msg, s);
		} else {
			return drop(&arp_stats.ars_bad_nh_type);
		}
	} else {
		// Unnumbered and no route: learn through the donor's address.
		if (!concerns())
			return drop(&arp_stats.ars_ignored);
		if (over())
			return drop(&arp_stats.ars_over_threshold);
		ifa *da = nullptr;
		for (ifa *a = donor->iff_addrs; a != nullptr; a = a->ifa_next)
			if (memcmp(a->ifa_addr, tpa, 4) == 0)
				da = a;
		if (da == nullptr || donor->iff_ifl == nullptr)
			return drop(&arp_stats.ars_no_subnet);
		rt *ds = ip_rtfind(da->ifa_addr, 0xc9, donor->iff_ifl->ifl_index, 0, 0, t);
		if (ds == nullptr || ds->rt_nh == nullptr)
			return drop(&arp_stats.ars_no_subnet);
		if (!arp_cache_room(ds->rt_nh, tnh))
			return drop(&arp_stats.ars_over_threshold);
		e = arp_rtclone(ds->rt_nh, f, da, spa, 0, sha, linkhdr, nullptr, 0, 1, l2idx, 0);
		if (e == nullptr)
			return drop(nullptr);
		if (op == 1)
			arp_stats.ars_unnum_learn_req++;
		else
			arp_stats.ars_unnum_learn_rep++;
		fresh = true;
	}

	// Refresh the entry (a static one is never rewritten by ARP).
	if (!(e->base.rnh_flags & ARPF_PERMANENT)) {
		bool changed = false;
		if (!fresh) {
			rnh *nh = &e->base;
			if (on_irb) {
				// The neighbour may have moved to another layer-2 unit
				// or MAC: its tracking follows the frame.
				if (l2idx != 0 && l2idx != nh->rnh_iflidx)
					changed = true;
				if (!(nh->rnh_flags & ARPF_LABELLED)) {
					irb_nh_set_l2(nh, l2idx);
					irb_nh_set_mac(nh, sha, false);
				}
			}
			arp_queue_remove(e);
			if (lp->setrewrite != nullptr && lp->setrewrite(f, &e->base, sha, d) != 0)
				changed = true;
		}
		if (e->base.rnh_type == RNH_HOLD) {
			e->base.rnh_output = lp->output;
			e->base.rnh_type = RNH_UNICAST;
			changed = true;
			arp_flush(e, 0);
		}
		arp_expire(e, ARPQ_TIMEOUT);
		if (changed) {
			if (lp->driver_nh != nullptr && lp->driver_nh(2, &e->base) != 0)
				return drop(nullptr);
			rnh_change(&e->base);
			rnh_derived_resolve(e->base.rnh_index);
		}
	}

	if (op == 2) {
		return drop(&arp_stats.ars_replies_in);
	}
	if (tlocal) {
		const uint8_t *hw = own_lladdr(tr);
		arp_reply(f, e, m, tpa, hw != nullptr ? hw : own);
		arp_stats.ars_replies_out++;
		return;
	}
	if (tnh != nullptr && (tnh->rnh_type == RNH_UNICAST || tnh->rnh_type == RNH_DISCARD) &&
	    tpub && (tnh->rnh_flags & ARPF_ARP)) {
		arp_node *p = AN(tnh);
		if (p->arp_rewrite_len < p->arp_mac_offset + 6)
			return drop(&arp_stats.ars_ignored);
		uint8_t hw[6];
		memcpy(hw, p->arp_rewrite + p->arp_mac_offset, 6);
		arp_reply(f, e, m, tpa, hw);
		arp_stats.ars_replies_out++;
		return;
	}
	if (proxy) {
		arp_reply(f, e, m, tpa, own);
		arp_stats.ars_replies_out++;
		arp_stats.ars_proxy_replies++;
		return;
	}
	if (l->ifl_flags & IFL_ARP_ANSWER_ALL) {
		if (ip_rtmatch(1, tpa, 0, t) == nullptr)
			return drop(&arp_stats.ars_proxy_no_route);
		arp_reply(f, e, m, tpa, own);
		arp_stats.ars_intf_proxy_replies++;
		return;
	}
	if (arp_proxyall) {
		rt *mr = ip_rtmatch(1, tpa, 0, t);
		rnh *mn = mr != nullptr ? mr->rt_nh : nullptr;
		if (mn != nullptr && (mn->rnh_type == RNH_UNICAST || mn->rnh_type == RNH_DISCARD ||
		    (mr->rt_type >= 7 && mr->rt_type <= 12)) && mn->rnh_iff != f) {
			arp_reply(f, e, m, tpa, own);
			arp_stats.ars_proxy_replies++;
			return;
		}
		return drop(&arp_stats.ars_proxy_no_route);
	}
	drop(&arp_stats.ars_ignored);
}

void
arpintr(mbuf *first)
{
	if (first != nullptr)
		m_freem(first);	// the handler drains its own queue
	if (arp_max_run_sched_slot_percent < 1 || arp_max_run_sched_slot_percent > 100)
		arp_max_run_sched_slot_percent = 75;
	arp_max_intr_usecs = int(int64_t(sched_rr_interval()) * tick *
	    arp_max_run_sched_slot_percent / 100);
	uint64_t start = usec_now();
	int count = 0;
	for (;;) {
		mbuf *m = ifq_dequeue(&arpintrq);
		if (m == nullptr)
			return;
		if (arpintrq.ifq_len < 0)
			printf("ifq_len? %d\n", arpintrq.ifq_len);
		if (!(m->flags & M_PKTHDR)) {
			// Not a packet a media input could have queued.
			m_freem(m);
			continue;
		}
		iff *f = iff_by_index(m_pkthdr(m).rcv_ifl_index, AF_INET);
		if (f == nullptr || f->iff_proc == nullptr) {
			arp_stats.ars_no_family++;
			m_freem(m);
		} else {
			const in_link_procs *lp = in_iff_linkprocs(f);
			int off = lp->arpoffset != nullptr ? lp->arpoffset(f, m) : 0;
			// Every size below is a byte or a 16-bit offset: no int overflow.
			if (m->len < off + 8 ||
			    m->len < off + 8 + 2 * (uint8_t(m->data[off + 4]) + uint8_t(m->data[off + 5]))) {
				arp_stats.ars_too_short++;
				m_freem(m);
			} else {
				const void *linkhdr = m->data;
				m->data += off;
				m->len -= off;
				m_pkthdr(m).len -= off;
				in_arpinput(f, m, linkhdr);
			}
		}
		count++;
		if (count > arp_max_intr_pkts ||
		    usec_now() - start > uint64_t(arp_max_intr_usecs > 0 ? arp_max_intr_usecs : 0)) {
			if (arpintrq.ifq_head == nullptr)
				return;
			netratelimit |= 1u << NETISR_ARP;
			schednetisr(NETISR_ARP);
			return;
		}
	}
}

// The handler takes its netisr before the protocol domains start, which
// register the link layer's other netisrs.
static void
arp_netisr_register(void *)
{
	netisr_register(NETISR_ARP, arpintr, nullptr, 0);
}
SYSINIT(arp_netisr, SI_SUB_PROTO_IF, SI_ORDER_ANY, arp_netisr_register, nullptr);

} // namespace kernel
