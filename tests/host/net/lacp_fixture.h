#pragma once
// An aggregated Ethernet bundle of two Ethernet members for the 802.3ad
// tests: the bundle device with its LACP state, the members in slots 0 and
// 1, each with unit 0 and an output method that keeps what it is given;
// the clock is the callout wheel, advanced a tick at a time.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "net/agg/if_802_3ad.h"
#include "net/agg/if_agg_ae.h"
#include "net/agg/if_agg_member.h"
#include "net/if_fambind.h"
#include "net/ether/if_ether.h"
#include "net/ether/if_ether_oam.h"
#include "net/agg/if_lacp.h"
#include "net/if_var.h"
#include "net/raw_if.h"
#include "sys/callout.h"
#include "sys/domain.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/proc.h"
#include "sys/resource.h"
#include "sys/protosw.h"
#include "sys/sockbuf.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"
#include "machine/host_mbuf.h"
#include "net/if_stats.h"
#include "netpfe/if/if_pfe_ctx.h"

namespace lacptest {

using namespace kernel;

inline const uint8_t OUR_SYS[6] = {0x02, 0xaa, 0x00, 0x00, 0x00, 0x01};
inline const uint8_t PEER_SYS[6] = {0x02, 0xbb, 0x00, 0x00, 0x00, 0x02};

struct sent_frame {
	int member;
	std::vector<uint8_t> bytes;
	bool tagged;	// carries the local link-control tag and flag
	bool linkctl;	// the link-control packet flag alone
	int oam_tag;	// the Ethernet OAM tag it carries, or 0
};

struct bundle_world;
inline bundle_world *world_cur;

struct bundle_world {
	ifd ae = {};
	ae_bundle aeb = {};
	aeifd_lacp lacp = {};
	ifd member[2] = {};
	ifl unit[2] = {};
	std::vector<sent_frame> sent;
	int linkstate_calls = 0;
	lacp_bundle_ops ops = {};
	const lacp_bundle_ops *saved_ops;
	int saved_userspace;

	static int output(ifd *d, mbuf *m)
	{
		sent_frame f;
		f.member = d == &world_cur->member[0] ? 0 : 1;
		f.bytes.resize(size_t(m_pkthdr(m).len));
		m_copydata(m, 0, m_pkthdr(m).len, f.bytes.data());
		f.linkctl = m->flags & M_LINKCTL;
		f.tagged = m_tag_find(m, LACP_TAG_OUTPUT, nullptr) != nullptr && f.linkctl;
		f.oam_tag = m_tag_find(m, ETHOAM_TAG_LFM, nullptr) ? ETHOAM_TAG_LFM :
		    m_tag_find(m, ETHOAM_TAG_CFM, nullptr) ? ETHOAM_TAG_CFM : 0;
		world_cur->sent.push_back(f);
		m_freem(m);
		return 0;
	}

	// manual: the members sit in their ports from the start, without the
	// bundle module's joining (join() does that).
	explicit bundle_world(int kernel_lacp = 1, uint16_t mode = LACP_MODE_ACTIVE,
	    uint16_t periodic = LACP_PERIODIC_FAST, bool manual = true)
	{
		static bool booted = (host_mbuf_boot(), socket_layer_init(), malloc_init(M_PCB),
		    lacp_initialize(), ethoam_init(), true);
		(void)booted;
		world_cur = this;
		saved_ops = lacp_bundle;
		// The bundle module's own reaction, counted.
		ops.linkstate = [](aeifd_lacp *b, lacp_port *p) {
			world_cur->linkstate_calls++;
			if (world_cur->saved_ops != nullptr && world_cur->saved_ops->linkstate != nullptr)
				world_cur->saved_ops->linkstate(b, p);
		};
		lacp_bundle = &ops;
		saved_userspace = lacp_in_userspace;
		lacp_in_userspace = kernel_lacp ? 0 : 1;
		memcpy(lacp_system_vars.mac, OUR_SYS, 6);
		lacp_system_vars.priority = 0x8000;
		strcpy(ae.ifd_name, "ae0");
		ae.ifd_type = 29;
		ae.ifd_ifflags = 0x1;
		ae.ifd_minlinks = 1;
		ae.ifd_ae = &aeb;
		aeb.ae_lacp = &lacp;
		lacp.al_ifd = &ae;
		lacp.al_mode = mode;
		lacp.al_periodic = periodic;
		lacp.al_admin_key = 0x11;
		const uint8_t bundle_mac[6] = {0x52, 0x54, 0, 0, 0, 0xae};
		EXPECT_EQ(ether_ifattach(&ae, bundle_mac, nullptr), 0);
		for (int i = 0; i < 2; i++) {
			ifd &d = member[i];
			snprintf(d.ifd_name, sizeof(d.ifd_name), "ge-0/0/%d", i);
			const uint8_t mac[6] = {0x52, 0x54, 0, 0, 0, uint8_t(0x10 + i)};
			EXPECT_EQ(ether_ifattach(&d, mac, nullptr), 0);
			d.ifd_m.output = output;
			d.ifd_speed = 1000000000;
			EXPECT_EQ(ifl_attach(&d, &unit[i], 0), 0);
			if (!manual)
				continue;
			d.ifd_bundle = &ae;
			d.ifd_agg_slot = uint8_t(i);
			lacp_port &p = lacp.al_ports[i];
			p.lp_ifd = &d;
			p.lp_bundle = &lacp;
			p.lp_cfg_port = uint16_t(i + 1);
			p.lp_cfg_port_prio = 0x80;
			p.lp_cfg_admin_key = 0x11;
			aeb.ae_children[i].acr_child = &d;
		}
	}
	~bundle_world()
	{
		for (int i = 0; i < 2; i++) {
			lacp_cleanup(&lacp.al_ports[i]);
			ifl_detach(&unit[i]);
			ifd_detach(&member[i]);
			ether_ifdetach(&member[i]);
		}
		ifd_detach(&ae);
		ether_ifdetach(&ae);
		lacp_bundle = saved_ops;
		lacp_in_userspace = saved_userspace;
		world_cur = nullptr;
	}
	bundle_world(const bundle_world &) = delete;
	bundle_world &operator=(const bundle_world &) = delete;

	lacp_port &port(int i) { return lacp.al_ports[i]; }
	// Member i joins through the bundle module with port number i + 1.
	int join(int i)
	{
		uint8_t opts[LACP_OPTS_LEN] = {};
		const uint16_t v[3] = {uint16_t(i + 1), 0x80, 0x11};
		memcpy(opts, v, sizeof(v));
		return ae_add_cifd_to_pifd(&member[i], &ae, opts, 1);
	}
	void start(int i) { lacp_state_init(member[i].ifd_name, &lacp, &port(i)); }

	// Runs the clock for the given number of seconds.
	static void run(double secs)
	{
		int n = int(secs * hz + 0.5);
		for (int i = 0; i < n; i++)
			callout_tick();
	}
	size_t sent_by(int member_no) const
	{
		size_t n = 0;
		for (const sent_frame &f : sent)
			n += f.member == member_no;
		return n;
	}
};

// A socket of a protocol switch entry, as the daemons hold them (raw
// interface sockets by protocol, or another domain's entry).
struct rawif_sock {
	socket *so;
	int error;
	explicit rawif_sock(int proto, thread *td = nullptr)
	{
		protosw *sw = &rawifsw[0];
		for (protosw &p : rawifsw)
			if (p.pr_protocol == proto)
				sw = &p;
		open(sw, proto, td, SOCK_RAW);
	}
	rawif_sock(protosw *sw, thread *td, short type = SOCK_RAW) { open(sw, 0, td, type); }
	void open(protosw *sw, int proto, thread *td, short type)
	{
		so = soalloc(M_NOWAIT);
		so->so_type = type;
		so->so_proto = sw;
		so->so_cred = crhold(thread0.td_ucred);
		so->so_count = 1;
		error = sw->pr_usrreqs->pru_attach(so, proto, td);
	}
	~rawif_sock()
	{
		SOCKBUF_LOCK(&so->so_rcv);
		sbflush_locked(&so->so_rcv);
		SOCKBUF_UNLOCK(&so->so_rcv);
		if (so->so_pcb != nullptr)
			EXPECT_EQ(so->so_proto->pr_usrreqs->pru_detach(so), 0);
		sodealloc(so);
	}
	rawif_sock(const rawif_sock &) = delete;
	rawif_sock &operator=(const rawif_sock &) = delete;
	// The data of the first record waiting, removed with all others;
	// empty when none waits.
	std::vector<uint8_t> take()
	{
		std::vector<uint8_t> out;
		SOCKBUF_LOCK(&so->so_rcv);
		mbuf *data = so->so_rcv.sb_mb;
		while (data != nullptr && data->type != MT_DATA)
			data = data->next;
		if (data != nullptr) {
			out.resize(size_t(m_length(data, nullptr)));
			m_copydata(data, 0, int(out.size()), out.data());
		}
		sbflush_locked(&so->so_rcv);
		SOCKBUF_UNLOCK(&so->so_rcv);
		return out;
	}
};

// A thread of an unprivileged user while it lives.
struct user_thread {
	thread td = {};
	ucred *cr;
	explicit user_thread(uid_t uid = 1000)
	{
		cr = crget();
		cr->cr_ruid = cr->cr_uid = cr->cr_svuid = uid;
		cr->cr_ruidinfo = uifind(uid);
		cr->cr_uidinfo = uifind(uid);
		td.td_ucred = cr;
		td.td_proc = &proc0;
	}
	~user_thread() { crfree(cr); }
	user_thread(const user_thread &) = delete;
	user_thread &operator=(const user_thread &) = delete;
};

// A partner's LACPDU (from the subtype byte): its own information as
// actor, and what it knows of our port as partner.
struct peer_pdu {
	uint8_t b[LACPDU_LEN] = {};
	static void put16(uint8_t *p, uint16_t v)
	{
		p[0] = uint8_t(v >> 8);
		p[1] = uint8_t(v);
	}
	static void info(uint8_t *p, const uint8_t *sys, uint16_t sys_prio, uint16_t key, uint16_t port,
	    uint16_t port_prio, uint8_t state)
	{
		put16(p, sys_prio);
		memcpy(p + 2, sys, 6);
		put16(p + 8, key);
		put16(p + 10, port_prio);
		put16(p + 12, port);
		p[14] = state;
	}
	peer_pdu(const lacp_port &ours, uint8_t actor_state, const uint8_t *sys = PEER_SYS,
	    uint16_t key = 0x22, uint16_t port = 7)
	{
		b[0] = 1;
		b[1] = 1;
		b[2] = 1;
		b[3] = 20;
		info(b + 4, sys, 0x8000, key, port, 0x80, actor_state);
		b[22] = 2;
		b[23] = 20;
		info(b + 24, lacp_system_vars.mac, lacp_system_vars.priority, ours.lp_actor_oper_key,
		    ours.lp_actor_port, ours.lp_actor_port_prio, ours.lp_actor_oper_state);
		b[42] = 3;
		b[43] = 16;
	}
};

// A slow-protocol frame of len bytes on member i (tagged: a VLAN tag in
// front of the type), the PDU from the subtype byte.
inline mbuf *
slow_frame(bundle_world &w, int i, int len, uint8_t subtype, bool tagged = false,
    const uint8_t *pdu = nullptr)
{
	mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
	auto *f = mtod<uint8_t *>(m);
	memset(f, 0, size_t(len));
	memcpy(f, I802_SLOW_PROTOCOLS_MULTICAST_ADDR, 6);
	memcpy(f + 6, PEER_SYS, 6);
	int hdr = 14;
	if (tagged) {
		f[12] = 0x81;
		f[13] = 0x00;
		f[14] = 0x0f;
		f[15] = 0xfe;
		f[16] = 0x88;
		f[17] = 0x09;
		hdr = 18;
	} else {
		f[12] = 0x88;
		f[13] = 0x09;
	}
	if (pdu != nullptr)
		memcpy(f + hdr, pdu, size_t(len - hdr < LACPDU_LEN ? len - hdr : LACPDU_LEN));
	f[hdr] = subtype;
	m->len = m_pkthdr(m).len = len;
	m_pkthdr(m).rcv_ifl_index = w.unit[i].ifl_index;
	return m;
}

// A member family (45) configuring record naming bundle, and its request.
// The configuring record: a 12-byte head, no name part, the 15-byte
// bundle name block, then the LACP options.
inline std::vector<uint8_t>
member_record(const char *bundle, uint8_t role = 1, uint8_t len = 99, uint8_t type = 161)
{
	std::vector<uint8_t> r(len < 27 ? 27 : len, 0);
	r[0] = len;
	r[8] = type;
	r[9] = 0;
	const size_t n = strlen(bundle);
	memcpy(r.data() + 12, bundle, n < 13 ? n : 13);
	r[12 + 13] = uint8_t(n);
	r[12 + 14] = role;
	if (r.size() >= 27 + 6) {
		const uint16_t opts[3] = {9, 0x40, 0x33};	// port, priority, admin key
		memcpy(r.data() + 27, opts, sizeof(opts));
	}
	return r;
}

inline int
configure_member(ifl *l, iff *f, int op, const std::vector<uint8_t> *rec, iff **out)
{
	iff_config_req rq = {};
	rq.af = AF_AE_MEMBER;
	if (rec != nullptr) {
		rq.lladdr = rec->data();
		rq.lladdr_len = uint16_t(rec->size());
	}
	return ae_ether_iffconfig(l, f, op, &rq, out, nullptr);
}

constexpr uint8_t ACT = LACP_STATE_ACTIVITY, TMO = LACP_STATE_TIMEOUT,
    AGG = LACP_STATE_AGGREGATION, SYN = LACP_STATE_SYNC, COL = LACP_STATE_COLLECTING,
    DIS = LACP_STATE_DISTRIBUTING;

// The TLV types of a statistics answer, in order; padded answers round
// each TLV up to four bytes.
inline std::vector<uint16_t>
answer_tlv_types(const if_stats_desc &desc, bool padded)
{
	std::vector<uint16_t> out;
	const auto *t = static_cast<const uint8_t *>(desc.tlv);
	for (uint32_t at = 0; t != nullptr && at + 4 <= desc.tlv_len;) {
		if_tlv h;
		memcpy(&h, t + at, sizeof(h));
		if (h.it_len < 4)
			break;
		out.push_back(h.it_type);
		at += padded ? (h.it_len + 3u) & ~3u : h.it_len;
	}
	return out;
}

} // namespace lacptest
