/*
 * Builds an established TCP connection by hand, with no handshake, and reads back the packets it
 * sends. Constructing a conn first runs the one-time setup, then takes a PCB from tcbinfo, hashes
 * it and ties it to the socket and control block held in the conn itself. A test fills the send
 * buffer with queue() and passes a captured packet to decode(), whose seg reads fields straight
 * from the bytes. Every conn has the same addresses and ports, so two in one table would claim the
 * same hash key.
 */
#pragma once
// A TCP connection for the output, reply and control-input tests: our
// 10.1.0.1:5000 to the ARP link's neighbour 10.1.0.5:4000 in the link's
// table, a control block in its zone item with the five callouts, and the
// segments the link's unicast output was handed, decoded.

#include <cstring>
#include <vector>
#include <gtest/gtest.h>

#include "icmp_fixture.h"
#include "pcb_fixture.h"

#include "netinet/tcp/tcp_output.h"
#include "netinet/tcp/tcp_var.h"
#include "netkey/key.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/socketvar.h"

namespace tcptest {

using namespace kernel;
using namespace icmptest;

constexpr uint16_t LPORT = 5000, FPORT = 4000;

inline void
tcp_test_init()
{
	static bool done;
	if (done)
		return;
	arc4_init(nullptr);
	socket_layer_init();
	malloc_init(M_PCB);
	// The hash and the hole zone are made only when absent, so setup already done elsewhere in the
	// program is kept.
	if (tcbinfo.hashbase == nullptr)
		EXPECT_EQ(in_pcbinfo_init(&tcbinfo, &tcb, 32, 32, pcbtest::pcb_zone(), "tcp",
		    MTX_RECURSE), 0);
	if (sack_hole_zone == nullptr)
		sack_hole_zone = uma_zcreate("sackhole", sizeof(sackhole), nullptr, nullptr, nullptr,
		    nullptr, UMA_ALIGN_PTR, 0);
	syncache_init();
	key_init(nullptr);	// replies look their association up
	done = true;
}

// One segment as the link saw it.
struct seg {
	std::vector<uint8_t> ip;	// the whole packet
	int hlen = 0;
	const uint8_t *th() const { return ip.data() + hlen; }
	int flags() const { return th()[13]; }
	tcp_seq seq() const { return be32_get(th() + 4); }
	tcp_seq ack() const { return be32_get(th() + 8); }
	int win() const { return be16_get(th() + 14); }
	// The high nibble counts 32-bit words: 0x80 gives 8 * 4 = 32 bytes, of which 12 are options.
	int thlen() const { return (th()[12] >> 4) * 4; }
	std::vector<uint8_t> options() const
	{
		return std::vector<uint8_t>(th() + 20, th() + thlen());
	}
	int datalen() const { return int(ip.size()) - hlen - thlen(); }
	// The TCP checksum over the pseudo-header holds.
	bool sum_ok() const
	{
		// Bytes 12 to 19 of the IP header are the source and destination addresses; a zero,
		// protocol 6 and the TCP length complete the pseudo-header.
		std::vector<uint8_t> b(ip.begin() + 12, ip.begin() + 20);
		b.push_back(0);
		b.push_back(6);
		int tl = int(ip.size()) - hlen;
		b.push_back(uint8_t(tl >> 8));
		b.push_back(uint8_t(tl));
		b.insert(b.end(), ip.begin() + hlen, ip.end());
		return icmptest::sum_ok(b.data(), b.size());
	}
};

inline seg
decode(const std::vector<uint8_t> &p)
{
	seg s;
	s.ip = p;
	s.hlen = (p[0] & 0xf) * 4;
	return s;
}

struct conn {
	socket so = {};
	ucred cred = {};
	inpcb *inp = nullptr;
	tcpcb_mem mem = {};
	tcpcb *tp = &mem.tcb;

	explicit conn(rtb *table)
	{
		tcp_test_init();
		mtx_init(&so.so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
		mtx_init(&so.so_snd.sb_mtx, "so_snd", nullptr, MTX_DEF | MTX_DUPOK);
		so.so_count = 1;
		so.so_proto = &pcbtest::tcp.pr;
		so.so_type = SOCK_STREAM;
		so.so_rtblindex = 255;
		so.so_cred = &cred;
		so.so_snd.sb_hiwat = so.so_rcv.sb_hiwat = 65536;
		so.so_snd.sb_mbmax = so.so_rcv.sb_mbmax = 1 << 20;
		EXPECT_EQ(in_pcballoc(&so, &tcbinfo, "inp"), 0);
		inp = sotoinpcb(&so);
		inp->inp_rtbl_idx = table->rtb_index;
		std::memcpy(&inp->inp_laddr.ia4, our_ip.data(), 4);
		std::memcpy(&inp->inp_faddr.ia4, peer_ip.data(), 4);
		inp->inp_lport = be16(LPORT);
		inp->inp_fport = be16(FPORT);
		inp->inp_ip_ttl = 64;
		inp->inp_vflag |= INP_IPV4;
		// The hash key comes from the addresses and ports, so they must be set before this call.
		EXPECT_EQ(in_pcbinshash(inp), 0);
		callout *c[] = {&mem.tcpcb_mem_rexmt, &mem.tcpcb_mem_persist, &mem.tcpcb_mem_keep,
		    &mem.tcpcb_mem_2msl, &mem.tcpcb_mem_delack};
		for (callout *x : c)
			callout_init(x, 1);
		tp->rexmt_timer = c[0];
		tp->persist_timer = c[1];
		tp->keep_timer = c[2];
		tp->msl2_timer = c[3];
		tp->delack_timer = c[4];
		tp->t_inpcb = inp;
		inp->inp_ppcb = tp;
		tp->t_state = TCPS_ESTABLISHED;
		tp->iss = 1000;
		// The SYN used up sequence 1000, so data starts at 1001; with all four equal, nothing is
		// in flight or urgent.
		tp->snd_una = tp->snd_nxt = tp->snd_max = tp->snd_up = 1001;
		tp->irs = 5000;
		tp->rcv_nxt = 5001;
		tp->rcv_adv = tp->rcv_nxt + 65535;	// the whole window already offered
		tp->snd_wnd = tp->snd_cwnd = 65535;
		// Far above the 65535 of the other two windows, so this one is never the smallest.
		tp->snd_bwnd = 1u << 30;
		tp->max_sndwnd = 65535;
		tp->t_maxseg = tp->t_maxopd = 1000;
		tp->t_rxtcur = 3 * hz;
		tp->t_srtt = 0;
		tp->t_rttvar = 3 * hz * 4;
		tp->t_rcvtime = uint32_t(ticks);
		// An empty list's tail points at its own head pointer, so the first append fills the head.
		tp->snd_holes_last = &tp->snd_holes_first;
	}
	~conn()
	{
		// The callouts live inside mem, so they must be stopped before that storage goes away.
		for (callout *x : {tp->rexmt_timer, tp->persist_timer, tp->keep_timer,
			 tp->msl2_timer, tp->delack_timer})
			callout_stop(x);
		tcp_free_sackholes(tp);
		sbflush(&so.so_snd);
		sbflush(&so.so_rcv);
		// The control block is part of this object, not of the PCB, so the link is cut before the
		// PCB is given up.
		inp->inp_ppcb = nullptr;
		in_pcbdetach(inp);
		mtx_destroy(&so.so_rcv.sb_mtx);
		mtx_destroy(&so.so_snd.sb_mtx);
	}
	// The socket, PCB and control block hold pointers into this object, which a copy would leave
	// aimed at the original.
	conn(const conn &) = delete;
	conn &operator=(const conn &) = delete;

	// n bytes for the send buffer, byte i being i mod 251.
	void queue(int n)
	{
		// Continues the pattern from what is buffered now: after 300 bytes the next is 300 % 251 =
		// 49. Once bytes have left the buffer, the count starts lower.
		int base = int(so.so_snd.sb_cc);
		while (n > 0) {
			mbuf *m = m_get(M_DONTWAIT, MT_DATA);
			int k = n < MLEN ? n : MLEN;
			for (int i = 0; i < k; i++)
				m->data[i] = char((base + i) % 251);
			m->len = k;
			sbappendstream(&so.so_snd, m);
			base += k;
			n -= k;
		}
	}
	bool rexmt_on() const { return callout_active(tp->rexmt_timer); }
	bool persist_on() const { return callout_active(tp->persist_timer); }
};

} // namespace tcptest
