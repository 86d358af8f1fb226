#pragma once
// A TCP connection's three records wired together outside any table: a
// socket with both buffers and a credential, its PCB and its control
// block; and segments whose payload byte at sequence s is s mod 256, so a
// receive buffer shows what arrived in which order.

#include <cstring>
#include <gtest/gtest.h>
#include <vector>

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_timer.h"
#include "netinet/tcp/tcp_var.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/resource.h"
#include "sys/socketvar.h"
#include "sys/ucred.h"

namespace tcptest {

using namespace kernel;

struct conn {
	socket so = {};
	inpcb inp = {};
	tcpcb_mem mem = {};
	tcpcb *tp = &mem.tcb;
	ucred *cred = nullptr;

	explicit conn(u_int rcv = 65536, u_int snd = 32768)
	{
		mtx_init(&so.so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF | MTX_DUPOK);
		mtx_init(&so.so_snd.sb_mtx, "so_snd", nullptr, MTX_DEF | MTX_DUPOK);
		mtx_init(&inp.inp_mtx, "inp", nullptr, MTX_DEF | MTX_RECURSE | MTX_DUPOK);
		cred = crget();
		cred->cr_ngroups = 1;
		cred->cr_uidinfo = uifind(0);
		cred->cr_ruidinfo = uifind(0);
		so.so_cred = cred;
		so.so_count = 1;
		so.so_rtblindex = RTBLINDEX_NONE;
		so.so_rcv.sb_hiwat = rcv;
		so.so_rcv.sb_mbmax = 8 * rcv;
		so.so_snd.sb_hiwat = snd;
		so.so_snd.sb_mbmax = 8 * snd;
		so.so_pcb = &inp;
		inp.inp_socket = &so;
		inp.inp_vflag = INP_IPV4;
		inp.inp_ppcb = tp;
		inp.inp_gencnt = 1;
		tp->t_inpcb = &inp;
		tp->t_state = TCPS_ESTABLISHED;
		tp->rexmt_timer = &mem.tcpcb_mem_rexmt;
		tp->persist_timer = &mem.tcpcb_mem_persist;
		tp->keep_timer = &mem.tcpcb_mem_keep;
		tp->msl2_timer = &mem.tcpcb_mem_2msl;
		tp->delack_timer = &mem.tcpcb_mem_delack;
	}
	~conn()
	{
		sbflush(&so.so_rcv);
		sbflush(&so.so_snd);
		mtx_destroy(&inp.inp_mtx);
		mtx_destroy(&so.so_snd.sb_mtx);
		mtx_destroy(&so.so_rcv.sb_mtx);
		crfree(cred);
	}
	conn(const conn &) = delete;
	conn &operator=(const conn &) = delete;

	// What the receive buffer holds.
	std::vector<uint8_t> received()
	{
		std::vector<uint8_t> b(so.so_rcv.sb_cc);
		if (!b.empty())
			m_copydata(so.so_rcv.sb_mb, 0, int(b.size()), b.data());
		return b;
	}
};

// A segment as input hands it on: the header in host order at the front
// of the buffer's storage, the buffer's data past it.
struct segment {
	mbuf *m = nullptr;
	tcphdr *th = nullptr;
	int len = 0;
	segment(tcp_seq seq, int n, uint8_t flags = TH_ACK)
	{
		m = m_gethdr(M_DONTWAIT, MT_DATA);
		th = mtod<tcphdr *>(m);
		std::memset(th, 0, sizeof *th);
		th->th_seq = seq;
		th->th_flags = flags;
		uint8_t *d = mtod<uint8_t *>(m) + sizeof(tcphdr);
		for (int i = 0; i < n; i++)
			d[i] = uint8_t(seq + uint32_t(i));
		m->len = int(sizeof(tcphdr)) + n;
		m_pkthdr(m).len = m->len;
		m_adj(m, int(sizeof(tcphdr)));
		len = n;
	}
};

// The pattern bytes of sequence range [from, from + n).
inline std::vector<uint8_t>
pattern(tcp_seq from, int n)
{
	std::vector<uint8_t> b(static_cast<size_t>(n));
	for (int i = 0; i < n; i++)
		b[size_t(i)] = uint8_t(from + uint32_t(i));
	return b;
}

} // namespace tcptest
