#pragma once
// A listener for the SYN-cache tests on the ICMP fixture's link: bound to
// our address 10.1.0.1 port 179 in the link's table, whose neighbour
// 10.1.0.5 records every SYN-ACK sent to it; SYNs from that neighbour
// with chosen options; and the fields of a recorded SYN-ACK.

#include "../netkey/key_fixture.h"
#include "icmp_fixture.h"
#include "tcp_conn_fixture.h"

#include <string>

#include "geom/part/geom_md5.h"
#include "netinet/tcp/tcp_syncache.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/libkern.h"
#include "sys/protosw.h"

namespace synctest {

using namespace kernel;
using namespace tcptest;
using namespace icmptest;

constexpr uint16_t LPORT = 179;
constexpr uint16_t TABLE = 50;	// the ICMP link's table

inline int
refuse_attach(socket *, int, thread *)
{
	return ENOBUFS;
}

inline void
syncache_boot()
{
	static bool done = [] {
		arc4_init(nullptr);	// the hash secret and ISNs, as at boot
		mtx_init(&tcbinfo.ipi_mtx, "tcp", nullptr, MTX_DEF | MTX_RECURSE);
		syncache_init();
		key_store_setup();	// every SYN looks its peer's association up
		return true;
	}();
	(void)done;
}

// The RFC 2385 signature of a segment without data: pseudo-header, the
// header without options and with a zero checksum, then the key.
inline std::vector<uint8_t>
md5_signature(const uint8_t *ip, const uint8_t *tcp_net, int tlen, const std::string &key)
{
	uint8_t ph[12] = {};
	std::memcpy(ph, ip + 12, 8);
	ph[9] = IPPROTO_TCP;
	be16_put(ph + 10, uint16_t(tlen));
	uint8_t h[20];
	std::memcpy(h, tcp_net, 20);
	h[16] = h[17] = 0;
	MD5_CTX ctx;
	MD5Init(&ctx);
	MD5Update(&ctx, ph, sizeof ph);
	MD5Update(&ctx, h, sizeof h);
	MD5Update(&ctx, key.data(), key.size());
	std::vector<uint8_t> d(16);
	MD5Final(d.data(), &ctx);
	return d;
}

// Signs a segment whose header is in host order (as input leaves it) in
// the MD5 option its options carry.
inline void
sign(uint8_t *ip, int tlen, const std::string &key)
{
	uint8_t net[20];
	std::memcpy(net, ip + 20, 20);
	const auto *th = reinterpret_cast<const tcphdr *>(ip + 20);
	be32_put(net + 4, th->th_seq);
	be32_put(net + 8, th->th_ack);
	be16_put(net + 14, th->th_win);
	be16_put(net + 18, th->th_urp);
	std::vector<uint8_t> d = md5_signature(ip, net, tlen, key);
	for (int i = 40; i + 18 <= 20 + tlen; i++)
		if (ip[i] == TCPOPT_SIGNATURE && ip[i + 1] == TCPOLEN_SIGNATURE) {
			std::memcpy(ip + i + 2, d.data(), 16);
			return;
		}
	ADD_FAILURE() << "no MD5 option to sign";
}

struct listener : icmp_link {
	conn l;
	pr_usrreqs ureqs = {};
	protosw proto = {};
	listener()
	{
		syncache_boot();
		unit.fam.iff_mtu = 1500;
		ureqs.pru_attach = refuse_attach;
		proto.pr_usrreqs = &ureqs;
		l.so.so_proto = &proto;
		l.so.so_options = SO_ACCEPTCONN;
		l.so.so_qlimit = 16;
		l.so.so_incomp.init();
		l.so.so_comp.init();
		l.inp.inp_rtbl_idx = TABLE;
		std::memcpy(&l.inp.inp_laddr.ia4, our_ip.data(), 4);
		l.inp.inp_lport = be16(LPORT);
		l.tp->t_state = TCPS_LISTEN;
		l.tp->ts_recent = uint32_t(ticks) - 1000000;	// no overflow seen
	}
	~listener()
	{
		// Whatever a test left in the cache goes with its listener.
		for (int i = 0; i < SYNCACHE_NQUEUES; i++)
			while (syncache *sc = tcp_syncache.timerq[i].first)
				syncache_drop(sc, nullptr);
	}
	socket *so() { return &l.so; }

	in_conninfo inc(uint16_t fport, const ip4_t &from = peer_ip) const
	{
		in_conninfo c = {};
		c.inc_fport = be16(fport);
		c.inc_lport = be16(LPORT);
		c.inc_rtbl_idx = TABLE;
		std::memcpy(&c.inc_faddr.ia4, from.data(), 4);
		std::memcpy(&c.inc_laddr.ia4, our_ip.data(), 4);
		return c;
	}

	// A segment from the neighbour with these flags and option bytes, as
	// input hands it on: the header in host order, *to parsed from it,
	// *tlen its TCP length.
	mbuf *segment(const in_conninfo &c, uint8_t flags, tcp_seq seq, tcp_seq ackno,
	    const std::vector<uint8_t> &opts, const std::string *md5key, tcpopt *to, int *tlen)
	{
		const int olen = int(opts.size() + 3) & ~3;
		mbuf *m = m_gethdr(M_DONTWAIT, MT_DATA);
		uint8_t *ip = mtod<uint8_t *>(m);
		std::memset(ip, 0, size_t(40 + olen));
		ip[0] = 0x45;
		ip[9] = IPPROTO_TCP;
		std::memcpy(ip + 12, &c.inc_faddr.ia4, 4);
		std::memcpy(ip + 16, &c.inc_laddr.ia4, 4);
		auto *th = reinterpret_cast<tcphdr *>(ip + 20);
		th->th_sport = c.inc_fport;
		th->th_dport = c.inc_lport;
		th->th_seq = seq;
		th->th_ack = ackno;
		th->th_flags = flags;
		th_set_off(th, (20 + olen) / 4);
		if (!opts.empty())
			std::memcpy(ip + 40, opts.data(), opts.size());
		if (md5key != nullptr)
			sign(ip, 20 + olen, *md5key);
		m->len = m_pkthdr(m).len = 40 + olen;
		m_pkthdr(m).rcv_ifl_index = ifl();
		tcp_dooptions(to, ip + 40, olen, (flags & TH_SYN) ? 1 : 0, nullptr);
		*tlen = 20 + olen;
		return m;
	}
	static tcphdr *th_of(mbuf *m) { return reinterpret_cast<tcphdr *>(mtod<uint8_t *>(m) + 20); }

	// A SYN from the neighbour's port with these option bytes, handed to
	// the cache as input would: 1 when consumed.
	int syn(uint16_t fport, tcp_seq irs, const std::vector<uint8_t> &opts = {},
	    in_conninfo *given = nullptr, const std::string *md5key = nullptr)
	{
		in_conninfo c = given != nullptr ? *given : inc(fport);
		tcpopt to;
		int tlen;
		mbuf *m = segment(c, TH_SYN, irs, 0, opts, md5key, &to, &tlen);
		socket *sop = so();
		int r = syncache_add(&c, &to, th_of(m), &sop, m, tlen, 20 + tlen);
		if (r == 0)
			m_freem(m);
		else
			EXPECT_EQ(sop, nullptr);
		return r;
	}

	// The handshake's ACK: 1 when the cache took it, *made the socket.
	int ack(uint16_t fport, tcp_seq seq, tcp_seq ackno, socket **made = nullptr,
	    const std::vector<uint8_t> &opts = {}, const std::string *md5key = nullptr)
	{
		in_conninfo c = inc(fport);
		tcpopt to;
		int tlen;
		mbuf *m = segment(c, TH_ACK, seq, ackno, opts, md5key, &to, &tlen);
		socket *sop = so();
		int r = syncache_expand(&c, &to, th_of(m), &sop, m, tlen, 20 + tlen);
		if (r == 0 || sop != nullptr)
			m_freem(m);
		if (made != nullptr)
			*made = sop;
		return r;
	}

	// A reset from the neighbour's port.
	void rst(uint16_t fport, tcp_seq seq, const std::vector<uint8_t> &opts = {},
	    const std::string *md5key = nullptr)
	{
		in_conninfo c = inc(fport);
		tcpopt to;
		int tlen;
		mbuf *m = segment(c, TH_RST, seq, 0, opts, md5key, &to, &tlen);
		syncache_chkrst(&c, &to, th_of(m), m, tlen, 20 + tlen);
		m_freem(m);
	}

	// A SYN-ACK sent to the listener: 1 when its sender is to be reset.
	int synack_in(uint16_t fport, tcp_seq seq, tcp_seq ackno,
	    const std::vector<uint8_t> &opts = {}, const std::string *md5key = nullptr)
	{
		in_conninfo c = inc(fport);
		tcpopt to;
		int tlen;
		mbuf *m = segment(c, TH_SYN | TH_ACK, seq, ackno, opts, md5key, &to, &tlen);
		int r = syncache_badack(&c, &to, th_of(m), m, tlen, 20 + tlen);
		m_freem(m);
		return r;
	}

	syncache *entry(uint16_t fport)
	{
		in_conninfo c = inc(fport);
		syncache_head *sch;
		return syncache_lookup(&c, &sch);
	}
};

// The fields of a SYN-ACK as it left.
struct synack {
	std::vector<uint8_t> b;
	explicit synack(const std::vector<uint8_t> &pkt) : b(pkt) {}
	int hlen() const { return (b[20 + 12] >> 4) * 4; }
	uint32_t seq() const { return be32_get(&b[24]); }
	uint32_t ackno() const { return be32_get(&b[28]); }
	uint8_t flags() const { return b[33]; }
	uint16_t win() const { return be16_get(&b[34]); }
	bool df() const { return (b[6] & 0x40) != 0; }
	std::vector<uint8_t> options() const
	{
		return std::vector<uint8_t>(b.begin() + 40, b.begin() + 20 + hlen());
	}
	// The TCP checksum over the pseudo-header holds.
	bool sum_ok() const
	{
		std::vector<uint8_t> p(b.begin() + 12, b.begin() + 20);
		const size_t tl = b.size() - 20;
		p.push_back(0);
		p.push_back(IPPROTO_TCP);
		p.push_back(uint8_t(tl >> 8));
		p.push_back(uint8_t(tl));
		p.insert(p.end(), b.begin() + 20, b.end());
		return icmptest::sum_ok(p.data(), p.size());
	}
};

} // namespace synctest
