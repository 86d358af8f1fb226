// What a time-wait record sends: the ACK of a late segment, with the
// timestamp it echoes, on the wire of a link beside the router.

#include "icmp_fixture.h"
#include "tcb_fixture.h"

#include "sys/endian.h"
#include "sys/in_cksum.h"

namespace tcbtest {
namespace {

using icmptest::our_ip;
using icmptest::peer_ip;

// The ones-complement sum of the pseudo-header and the segment: 0 when
// the checksum is right.
uint16_t
segment_sum(const uint8_t *ip, const uint8_t *seg, int len)
{
	uint8_t ph[12] = {};
	std::memcpy(ph, ip + 12, 8);
	ph[9] = IPPROTO_TCP;
	be16_put(ph + 10, uint16_t(len));
	in_cksum_state st = {0, false};
	in_cksum_add(&st, ph, sizeof ph);
	in_cksum_add(&st, seg, len);
	return in_cksum_finish(&st);
}

class TcpTwRespond : public TcbTest {
protected:
	icmptest::icmp_link L;
};

TEST_F(TcpTwRespond, AcksALateSegmentWithItsTimestamp)
{
	struct respond_case {
		const char *what;
		uint32_t recent;
		int flags;
		int optlen;
		bool ack;
	};
	const respond_case cases[] = {
	    {"ACK echoing the timestamp", 4242, TH_ACK, 12, true},
	    {"ACK without a timestamp to echo", 0, TH_ACK, 0, true},
	    {"RST: no option whatever the record holds", 4242, TH_RST, 0, false},
	};
	uint32_t laddr, faddr;
	std::memcpy(&laddr, our_ip.data(), 4);
	std::memcpy(&faddr, peer_ip.data(), 4);
	tcpcb *tp = connected(laddr, 5555, faddr, 80, TCPS_TIME_WAIT);
	inpcb *inp = tp->t_inpcb;
	inp->inp_rtbl_idx = L.t->rtb_index;
	inp->inp_ip_ttl = 64;
	tp->snd_nxt = 0x01020304;
	tp->rcv_nxt = 0x0a0b0c0d;
	tp->rcv_adv = tp->rcv_nxt + 8192;
	tp->rcv_scale = 1;
	tp->t_flags = TF_REQ_TSTMP | TF_RCVD_TSTMP | TF_ACKNOW;
	tp->ts_recent = 4242;
	ticks = 777;
	L.packets.clear();
	INP_LOCK(inp);
	tcp_twstart(tp);
	ASSERT_EQ(L.packets.size(), 1u) << "the pending ACK goes out on entry";
	tcptw *tw = intotw(inp);
	for (const respond_case &c : cases) {
		L.packets.clear();
		tw->t_recent = c.recent;
		struct tcpstat before = tcpstat;
		EXPECT_EQ(tcp_twrespond(tw, c.flags), 0) << c.what;
		ASSERT_EQ(L.packets.size(), 1u) << c.what;
		const std::vector<uint8_t> &p = L.packets[0];
		int tlen = 20 + c.optlen;
		ASSERT_EQ(p.size(), size_t(20 + tlen)) << c.what;
		const uint8_t *ip = p.data(), *th = ip + 20;
		EXPECT_EQ(ip[9], IPPROTO_TCP);
		EXPECT_EQ(be16_get(ip + 2), 20 + tlen);
		EXPECT_EQ(std::memcmp(ip + 12, our_ip.data(), 4), 0);
		EXPECT_EQ(std::memcmp(ip + 16, peer_ip.data(), 4), 0);
		EXPECT_EQ(be16_get(th), 5555);
		EXPECT_EQ(be16_get(th + 2), 80);
		EXPECT_EQ(be32_get(th + 4), 0x01020304u);
		EXPECT_EQ(be32_get(th + 8), 0x0a0b0c0du);
		EXPECT_EQ(th[12] >> 4, tlen / 4);
		EXPECT_EQ(th[13], c.flags);
		EXPECT_EQ(be16_get(th + 14), 4096) << "the last window, scaled";
		EXPECT_EQ(segment_sum(ip, th, tlen), 0) << c.what;
		if (c.optlen != 0) {
			const uint8_t ts[4] = {TCPOPT_NOP, TCPOPT_NOP, TCPOPT_TIMESTAMP, TCPOLEN_TIMESTAMP};
			EXPECT_EQ(std::memcmp(th + 20, ts, 4), 0);
			EXPECT_EQ(be32_get(th + 24), 777u);
			EXPECT_EQ(be32_get(th + 28), c.recent);
		}
		EXPECT_EQ(tcpstat.tcps_sndtotal - before.tcps_sndtotal, 1u);
		EXPECT_EQ(tcpstat.tcps_sndacks - before.tcps_sndacks, c.ack ? 1u : 0u) << c.what;
		EXPECT_EQ(tcpstat.tcps_sndctrl - before.tcps_sndctrl, c.ack ? 0u : 1u) << c.what;
	}
	(void)tcp_twclose(tw, 0);
}

} // namespace
} // namespace tcbtest
