// The segment size of a connection from its path, caps, the peer's offer
// and option space.

#include "tcb_fixture.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rmx.h"
#include "sys/socketvar.h"

namespace tcbtest {
namespace {

// A clone with metrics whose next hop is on an interface of the given MTU.
struct fake_clone {
	iff fam = {};
	rnh nh = {};
	in_rmx rec = {};
	rt route = {};
	fake_clone(uint32_t record_mtu, uint32_t if_mtu)
	{
		fam.iff_mtu = if_mtu;
		nh.rnh_iff = &fam;
		nh.rnh_type = 2;
		rec.rmx_kind = RMX_KIND_PCB;
		rec.rmx_metrics.rmx_mtu = record_mtu;
		// The members point at one another, so a copy would still refer to the original's fields.
		// The object has to stay in place, and outlive its use, while a connection's inp_rt points
		// at route.
		route.rt_nh = &nh;
		route.rt_data = reinterpret_cast<rtdata *>(&rec);
		rec.rmx_rt = &route;
	}
};

// maxopd is the size before option space and cluster rounding come off, maxseg the size after. A
// zero in record_after means the record's MTU is not checked, not that it must be zero.
struct maxseg_case {
	const char *what;
	uint32_t record_mtu, if_mtu;	// 0, 0: no clone
	uint32_t flags;
	int offer;
	uint32_t send_mss, peer_mss;
	uint32_t maxopd, maxseg;
	uint32_t record_after;
};

class TcpMaxseg : public TcbTest, public ::testing::WithParamInterface<maxseg_case> {};

TEST_P(TcpMaxseg, TakesPathCapsOfferAndOptions)
{
	const maxseg_case &c = GetParam();
	tcpcb *tp = attach();
	// A peer off every attached subnet: none of the tables has routes.
	tp->t_inpcb->inp_faddr.ia4 = ip4(192, 0, 2, 7);
	// Built for every case but attached only when either MTU is nonzero, so 0 and 1400 still give
	// a clone whose record has no MTU of its own.
	fake_clone clone(c.record_mtu, c.if_mtu);
	if (c.record_mtu != 0 || c.if_mtu != 0)
		tp->t_inpcb->inp_rt = &clone.route;
	tp->t_flags = c.flags;
	tp->send_mss = c.send_mss;
	tp->peer_mss = c.peer_mss;
	tcp_set_maxseg(tp, c.offer);
	tp->t_inpcb->inp_rt = nullptr;	// the clone is the test's
	EXPECT_EQ(tp->t_maxopd, c.maxopd) << c.what;
	EXPECT_EQ(tp->t_maxseg, c.maxseg) << c.what;
	if (c.record_after != 0)
		EXPECT_EQ(clone.rec.rmx_metrics.rmx_mtu, c.record_after) << c.what;
}

constexpr uint32_t TS = TF_REQ_TSTMP | TF_RCVD_TSTMP;

// With 40 bytes of headers off, 1500 leaves 1460; timestamps take 12 and the signature 20 more,
// which gives 1428. 9000 leaves 8960, rounded down to 4 x 2048 = 8192. An MTU of 30 is smaller
// than the headers, so the floor of 64 must catch it. When timestamps are only asked for, offer 1
// already reserves their 12 bytes (1448), while offer 0 reserves none (1460).
INSTANTIATE_TEST_SUITE_P(Cases, TcpMaxseg, ::testing::Values(
    maxseg_case{"1500 with timestamps and MD5", 1500, 1500, TS | TF_SIGNATURE | TF_PMTUD, 0, 0,
	0, 1460, 1428, 1500},
    maxseg_case{"9000 with path MTU, rounded to 2048s", 9000, 9000, TF_PMTUD, 0, 0, 0, 8960,
	8192, 9000},
    maxseg_case{"send_mss caps", 1500, 1500, TF_PMTUD, 0, 536, 0, 536, 536, 0},
    maxseg_case{"send_mss caps below the default too", 9000, 9000, 0, 0, 536, 0, 536, 536, 0},
    maxseg_case{"not directly reachable, no path MTU: mssdflt", 1500, 1500, 0, 0, 0, 0, 512,
	512, 0},
    maxseg_case{"no clone: mssdflt", 0, 0, TF_PMTUD, 0, 0, 0, 512, 512, 0},
    maxseg_case{"no clone: send_mss", 0, 0, TF_PMTUD, 0, 1000, 0, 1000, 1000, 0},
    maxseg_case{"peer's offer lowers", 1500, 1500, TF_PMTUD, 0, 0, 1000, 1000, 1000, 0},
    maxseg_case{"peer's offer never raises", 1500, 1500, TF_PMTUD, 0, 0, 4000, 1460, 1460, 0},
    maxseg_case{"floor of 64", 1500, 1500, TF_PMTUD, 0, 0, 10, 64, 64, 0},
    maxseg_case{"floor when the MTU holds no payload", 30, 30, TF_PMTUD, 0, 0, 0, 64, 64, 0},
    maxseg_case{"record MTU taken from the interface", 0, 1400, TF_PMTUD, 0, 0, 0, 1360, 1360,
	1400},
    maxseg_case{"record MTU lowered to the interface's", 9000, 1500, TF_PMTUD, 0, 0, 0, 1460,
	1460, 1500},
    maxseg_case{"no options: nothing subtracted", 1500, 1500, TS | TF_SIGNATURE | TF_NOOPT |
	TF_PMTUD, 0, 0, 0, 1460, 1460, 0},
    maxseg_case{"timestamps asked, offer being read", 1500, 1500, TF_REQ_TSTMP | TF_PMTUD, 1, 0,
	0, 1460, 1448, 0},
    maxseg_case{"timestamps asked, peer sent none", 1500, 1500, TF_REQ_TSTMP | TF_PMTUD, 0, 0,
	0, 1460, 1460, 0}));

// The same call runs twice with only SS_ISCONNECTED changed between, so the flag alone explains
// why 999 first stays and then drops to the 300 bytes the send buffer holds.
TEST_F(TcbTest, MssevalCapsAConnectedSocketAtItsSendBuffer)
{
	tcpcb *tp = attach();
	socket *so = socket_of(tp);
	so->so_snd.sb_hiwat = 300;
	tp->t_maxseg = 999;
	tcp_msseval(tp);
	EXPECT_EQ(tp->t_maxseg, 999u) << "not connected: left alone";
	so->so_state |= SS_ISCONNECTED;
	tcp_msseval(tp);
	EXPECT_EQ(tp->t_maxseg, 300u);
}

} // namespace
} // namespace tcbtest
