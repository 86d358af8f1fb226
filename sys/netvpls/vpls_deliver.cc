// Delivery of intercepted frames to the VPLS sockets, the table match of
// a socket, and the set of tables a socket snoops.

#include "netvpls/vpls_socket.h"
#include "netvpls/vpls_var.h"

#include "net/if_var.h"
#include "net/route/route.h"
#include "netinet/in_rtb.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

constexpr int KEY_IP_PROTO_OFF = 20;
constexpr uint8_t L2INFO_AF_LINK = 18;
constexpr size_t L2INFO_HDR = 12;	// length, family, pad, unit index, pad
constexpr size_t L2INFO_MAXDATA = L2INFO_HDR + 8 + sizeof(vpls_l2_info_tag::l2);

// The IPv4 route procedures of a snooped table: the table's own, with
// the prefix extraction that keeps the VLAN.
rt_procs snoop_procs;
const rt_procs *snoop_base;

void
install_snoop_prefix(rtb *t)
{
	if (t->rtb_rtprocs == nullptr || t->rtb_rtprocs == &snoop_procs)
		return;
	if (snoop_base == nullptr) {
		snoop_base = t->rtb_rtprocs;
		snoop_procs = *snoop_base;
		snoop_procs.prefix = ip_snoop_prefix;
	}
	if (t->rtb_rtprocs == snoop_base)
		t->rtb_rtprocs = &snoop_procs;
}

void
deliver(vpls_pcb *p, mbuf *m)
{
	socket *so = p->vp_socket;
	mbuf *control = nullptr;
	if (p->vp_flags & (VPLS_PCB_L2INFO | VPLS_PCB_ALL_TABLES))
		control = vpls_savecontrol(p, m);
	SOCKBUF_LOCK(&so->so_rcv);
	if (control != nullptr) {
		if (sbappendcontrol_locked(&so->so_rcv, m, control) == 0) {
			SOCKBUF_UNLOCK(&so->so_rcv);
			m_freem(m);
			m_freem(control);
			return;
		}
	} else {
		if (sbspace(&so->so_rcv) < m_pkthdr(m).len) {
			SOCKBUF_UNLOCK(&so->so_rcv);
			m_freem(m);
			return;
		}
		sbappendrecord_locked(&so->so_rcv, m);
	}
	sorwakeup_locked(so);
}

} // namespace

mbuf *
vpls_savecontrol(const vpls_pcb *p, mbuf *m)
{
	if (!(p->vp_flags & (VPLS_PCB_L2INFO | VPLS_PCB_ALL_TABLES)))
		return nullptr;
	m_tag *tag = (p->vp_flags & VPLS_PCB_L2INFO) ? m_tag_find(m, VPLS_L2_INFO_TAG, nullptr)
						    : nullptr;
	vpls_l2_info_tag info;
	if (tag != nullptr && tag->len >= sizeof(info)) {
		memcpy(&info, tag + 1, sizeof(info));
		if (info.l2_len <= sizeof(info.l2)) {
			uint8_t data[L2INFO_MAXDATA] = {};
			const size_t l = info.l2_len;
			data[0] = uint8_t(l + 20);
			data[1] = L2INFO_AF_LINK;
			memcpy(data + 4, &info.rcv_ifl_index, sizeof(uint32_t));
			memcpy(data + L2INFO_HDR, &info, 8 + l);
			return sbcreatecontrol(data, int(l + 20), VPLS_CMSG_L2INFO, 0);
		}
	}
	// Asked for, but nothing to tell: an empty control buffer.
	mbuf *c = m_get(M_NOWAIT, MT_CONTROL);
	if (c != nullptr)
		c->len = 0;
	return c;
}

bool
match_rtb_in_vpn_interests(const vpls_pcb *p, uint16_t table_index)
{
	return p->vpls_vpn_interests != nullptr &&
	    itable16_lookup(p->vpls_vpn_interests, table_index) != nullptr;
}

bool
match_vp_rtbl_index(int af, const vpls_pcb *p, uint16_t table_index, int match_type,
    uint32_t flags)
{
	if (table_index == MATCH_ANY_ROUTE_TABLE)
		return true;
	const uint8_t lr = uint8_t(p->vp_socket->so_rtblindex);
	const bool has_lr = lr != LOGICAL_ROUTER_ID_UNSPEC;
	auto lr_matches = [&] {
		if (!has_lr)
			return true;
		rtb *t = rt_table_find(af, table_index);
		return match_lr_index(lr, af, table_index, match_type, t != nullptr ? t->rtb_lrid : 0);
	};
	if (flags & VPLS_PCB_ALL_TABLES)
		return lr_matches();
	if (p->vp_interest_count == 0)
		return table_index == p->vp_table;
	return lr_matches() && match_rtb_in_vpn_interests(p, table_index);
}

int
vpls_proto_input(mbuf *m, uint32_t kind, const uint8_t *key)
{
	uint16_t table = MATCH_ANY_ROUTE_TABLE;
	if (m_pkthdr(m).rcv_ifl_index != 0) {
		iff *f = vpls_ifl_family(ifl_by_index(m_pkthdr(m).rcv_ifl_index));
		if (f == nullptr)
			return 0;	// not an instance's frame
		table = f->iff_rtbindex;
	}
	const uint32_t proto = key[KEY_IP_PROTO_OFF];
	vpls_pcb *last = nullptr;
	for (vpls_pcb *p = vpls_cb_list; p != nullptr; p = p->vp_next) {
		if (!match_vp_rtbl_index(AF_VPLS, p, table, MATCH_RTB_LR, p->vp_flags) ||
		    p->vp_kind != kind || p->vp_proto != proto)
			continue;
		if (last != nullptr) {
			if (mbuf *copy = m_copypacket(m, M_NOWAIT))
				deliver(last, copy);
		}
		last = p;
	}
	if (last == nullptr)
		return 0;
	deliver(last, m);
	return 1;
}

void
vpls_clear_snoop_on_rtb(vrtb *t)
{
	if (t == nullptr || t->vrtb_snoop_count == 0)
		return;
	if (--t->vrtb_snoop_count == 0)
		t->vrtb_flags &= ~VRTB_SNOOPED;
}

void
vpls_vpn_table_insert(vpls_pcb *p, uint16_t index)
{
	rtb *inet = rt_table_find(AF_INET, index);
	if (inet == nullptr)
		return;
	// A second add of the same table would raise the snoop count twice.
	if (match_rtb_in_vpn_interests(p, index))
		return;
	if (p->vpls_vpn_interests == nullptr) {
		p->vpls_vpn_interests = itable16_create(0, 0);
		if (p->vpls_vpn_interests == nullptr) {
			kern_log(LOG_ERR, "%s Could not create itable!\n", "vpls_vpn_table_insert");
			return;
		}
	}
	if (itable16_insert(p->vpls_vpn_interests, p, index) != 0)
		return;
	if (vrtb *t = vrtb_find(index)) {
		t->vrtb_snoop_count++;
		t->vrtb_flags |= VRTB_SNOOPED;
	}
	install_snoop_prefix(inet);
	p->vp_interest_count++;
}

void
vpls_vpn_table_delete(vpls_pcb *p, uint16_t index)
{
	// Only a table the socket added gives back a snoop mark.
	if (!match_rtb_in_vpn_interests(p, index))
		return;
	vpls_clear_snoop_on_rtb(vrtb_find(index));
	itable16_remove(p->vpls_vpn_interests, index);
	if (--p->vp_interest_count == 0) {
		(void)itable16_destroy(p->vpls_vpn_interests);
		p->vpls_vpn_interests = nullptr;
	}
}

void
vpls_clear_snoop_flags(vpls_pcb *p)
{
	if (p->vpls_vpn_interests == nullptr)
		return;
	uint32_t at = 0;
	bool first = true;
	for (;;) {
		uint32_t next;
		void *v = itable16_getnext(p->vpls_vpn_interests, first ? nullptr : &at, &next, ITABLE_WALK_ALL);
		if (v == nullptr)
			break;
		vpls_clear_snoop_on_rtb(vrtb_find(uint16_t(next)));
		at = next;
		first = false;
	}
}

} // namespace kernel
