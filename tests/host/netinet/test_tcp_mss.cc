// The MSS a connection takes from the peer's offer and the one it
// advertises, the buffers rounded to whole segments and the initial
// window of RFC 3390.

#include "tcp_conn_fixture.h"

#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "netinet/in_rmx.h"
#include "netinet/ip/ip_options.h"
#include "sys/kernel.h"

namespace kernel {
namespace {

using namespace tcptest;

// A connection's clone through a family of the given MTU, with its
// metrics.
struct route_to {
	rt r = {};
	rnh nh = {};
	iff fam = {};
	in_rmx rmx = {};
	in_rmx_metrics &m = rmx.rmx_metrics;
	explicit route_to(uint32_t mtu)
	{
		fam.iff_mtu = mtu;
		nh.rnh_type = RNH_UNICAST;
		nh.rnh_iff = &fam;
		r.rt_nh = &nh;
		rmx.rmx_kind = RMX_KIND_PCB;
		rmx.rmx_rt = &r;
		r.rt_data = reinterpret_cast<rtdata *>(&rmx);
	}
};

void
set_v6(conn &k)
{
	k.inp.inp_vflag = INP_IPV6;
}

TEST(TcpMssopt, FromTheRouteOrTheDefault)
{
	struct { bool v6; int mtu; int optlen; int want; } cases[] = {
	    {false, 0, 0, 512}, {true, 0, 0, 1024},	// no route
	    {false, 1500, 0, 1460}, {true, 1500, 0, 1440},
	    {false, 9192, 0, 9152}, {false, 1500, 8, 1452},
	};
	for (auto &c : cases) {
		conn k;
		if (c.v6)
			set_v6(k);
		route_to rt(uint32_t(c.mtu));
		if (c.mtu != 0)
			k.inp.inp_rt = &rt.r;
		mbuf *opts = nullptr;
		if (c.optlen != 0) {
			opts = m_get(M_DONTWAIT, MT_DATA);
			ip_optrec h = {uint16_t(c.optlen), 0};
			std::memcpy(opts->data, &h, sizeof h);
			k.inp.inp_options = opts;
		}
		EXPECT_EQ(tcp_mssopt(k.tp), c.want) << c.v6 << " " << c.mtu << " " << c.optlen;
		if (opts != nullptr)
			m_free(opts);
	}
}

TEST(TcpMssopt, RouteWithoutFamilyGivesTheDefault)
{
	conn k;
	route_to rt(1500);
	rt.nh.rnh_iff = nullptr;
	k.inp.inp_rt = &rt.r;
	EXPECT_EQ(tcp_mssopt(k.tp), 512);
}

TEST(TcpMss, WithoutRouteTheFamilyDefault)
{
	for (bool v6 : {false, true}) {
		conn k;
		if (v6)
			set_v6(k);
		tcp_mss(k.tp, 1460);
		EXPECT_EQ(k.tp->t_maxseg, v6 ? 1024u : 512u);
		EXPECT_EQ(k.tp->t_maxopd, v6 ? 1024u : 512u);
	}
}

struct offer_case {
	int offer;
	uint16_t mss_config;
	uint32_t peer_mss;
	uint32_t send_mss;
};

// An offer below the floor becomes minmss, none the family default,
// -1 what the route remembered; an explicit configured MSS caps what we
// send and stands in for a missing offer. The result is remembered.
TEST(TcpMss, PeerOffer)
{
	const offer_case cases[] = {
	    {1460, 0, 1460, 0}, {20, 0, 216, 0}, {0, 0, 512, 0}, {-1, 0, 512, 0},
	    {300, 0, 300, 0}, {0, 1200, 1200, 1200}, {1460, 1200, 1460, 1200},
	    {0, 0xffff, 512, 0},
	};
	for (const offer_case &c : cases) {
		conn k;
		route_to rt(1500);
		k.inp.inp_rt = &rt.r;
		k.tp->t_maxseg = 1000;
		k.tp->mss_config = c.mss_config;
		tcp_mss(k.tp, c.offer);
		EXPECT_EQ(k.tp->peer_mss, c.peer_mss) << c.offer << " " << c.mss_config;
		EXPECT_EQ(k.tp->send_mss, c.send_mss) << c.offer << " " << c.mss_config;
		EXPECT_EQ(rt.m.rmx_mss, c.peer_mss);
	}
	// -1 takes the MSS the route remembered.
	conn k;
	route_to rt(1500);
	rt.m.rmx_mss = 1380;
	k.inp.inp_rt = &rt.r;
	tcp_mss(k.tp, -1);
	EXPECT_EQ(k.tp->peer_mss, 1380u);
}

// A route that is no connection's clone has no metrics: nothing changes.
TEST(TcpMss, RouteWithoutMetricsChangesNothing)
{
	conn k;
	route_to rt(1500);
	rt.r.rt_data = nullptr;
	k.inp.inp_rt = &rt.r;
	k.tp->t_maxseg = 777;
	k.tp->snd_cwnd = 12345;
	tcp_mss(k.tp, 1460);
	EXPECT_EQ(k.tp->t_maxseg, 777u);
	EXPECT_EQ(k.tp->peer_mss, 0u);
	EXPECT_EQ(k.tp->snd_cwnd, 12345u);
}

// The estimates an earlier connection left seed a new one's.
TEST(TcpMss, SeededFromMetrics)
{
	const int slop = tcp_rexmit_slop;
	tcp_rexmit_slop = 0;
	struct { uint32_t rtt, rttvar, locks, ssthresh; } cases[] = {
	    {200000, 50000, 0, 0}, {200000, 0, 0, 0}, {200000, 50000, RTV_RTT, 0},
	    {0, 0, 0, 100000}, {0, 0, 0, 100}};
	for (auto &c : cases) {
		conn k;
		route_to rt(1500);
		rt.m.rmx_rtt = c.rtt;
		rt.m.rmx_rttvar = c.rttvar;
		rt.m.rmx_locks = c.locks;
		rt.m.rmx_ssthresh = c.ssthresh;
		k.inp.inp_rt = &rt.r;
		k.tp->t_maxseg = 1000;
		k.tp->t_rttmin = 3;
		k.tp->t_rxtcur = 3 * hz;
		k.tp->snd_ssthresh = 0x3fffc000;
		const uint32_t used = tcpstat.tcps_usedrtt, usedvar = tcpstat.tcps_usedrttvar,
		    usedss = tcpstat.tcps_usedssthresh;
		tcp_mss(k.tp, 1460);
		if (c.rtt == 0) {
			EXPECT_EQ(k.tp->t_srtt, 0);
			EXPECT_EQ(k.tp->t_rxtcur, 3 * hz);
			EXPECT_EQ(tcpstat.tcps_usedrtt, used);
		} else {
			// 200 ms in ticks x 32 and the variance in ticks x 16.
			const int32_t srtt = int32_t(c.rtt / uint32_t(1000000 / (32 * hz)));
			const int32_t var = c.rttvar != 0 ?
			    int32_t(c.rttvar / uint32_t(1000000 / (16 * hz))) : srtt / 2;
			const uint32_t rttmin = (c.locks & RTV_RTT) ? c.rtt / uint32_t(1000000 / hz) : 3;
			EXPECT_EQ(k.tp->t_srtt, srtt);
			EXPECT_EQ(k.tp->t_rttvar, var);
			EXPECT_EQ(k.tp->t_rttbest, uint32_t(srtt + 32));
			EXPECT_EQ(k.tp->t_rttmin, rttmin);
			int rxt = (((srtt >> 2) + var) >> 1);
			rxt = rxt < int(rttmin) ? int(rttmin) : rxt;
			EXPECT_EQ(k.tp->t_rxtcur, rxt);
			EXPECT_EQ(tcpstat.tcps_usedrtt, used + 1);
			EXPECT_EQ(tcpstat.tcps_usedrttvar, usedvar + (c.rttvar != 0 ? 1 : 0));
		}
		if (c.ssthresh != 0) {
			const uint32_t floor = 2 * k.tp->t_maxseg;
			EXPECT_EQ(k.tp->snd_ssthresh, c.ssthresh > floor ? c.ssthresh : floor);
			EXPECT_EQ(tcpstat.tcps_usedssthresh, usedss + 1);
		} else {
			EXPECT_EQ(k.tp->snd_ssthresh, 0x3fffc000u);
		}
	}
	tcp_rexmit_slop = slop;
}

// Pipe sizes replace buffers still at their default size.
TEST(TcpMss, PipesReplaceDefaultBuffers)
{
	conn k{u_int(tcp_recvspace), u_int(tcp_sendspace)};
	route_to rt(1500);
	rt.m.rmx_sendpipe = 100000;
	rt.m.rmx_recvpipe = 120000;
	k.inp.inp_rt = &rt.r;
	k.tp->t_maxseg = 1000;
	tcp_mss(k.tp, 1460);
	const u_long seg = k.tp->t_maxseg;
	EXPECT_EQ(k.so.so_snd.sb_hiwat, (100000 + seg - 1) / seg * seg);
	EXPECT_EQ(k.so.so_rcv.sb_hiwat, (120000 + seg - 1) / seg * seg);
}

TEST(TcpMss, InitialWindow)
{
	const int saved = tcp_do_rfc3390;
	// RFC 3390 (RFC 5681 3.1) in the segments we send: min(4 x MSS,
	// max(2 x MSS, 4380)). Above 2048 the MSS is whole 2048-byte clusters.
	struct { int offer; uint32_t maxseg, cwnd; } rfc3390[] = {{1460, 1460, 4380},
	    {536, 536, 2144}, {4096, 4096, 8192}, {4000, 2048, 4380}, {216, 216, 864},
	    {2190, 2048, 4380}};
	tcp_do_rfc3390 = 1;
	for (auto &c : rfc3390) {
		conn k;
		route_to rt(9000);
		k.inp.inp_rt = &rt.r;
		k.tp->t_maxseg = 1000;
		k.tp->t_flags |= TF_PMTUD;
		tcp_mss(k.tp, c.offer);
		EXPECT_EQ(k.tp->t_maxseg, c.maxseg) << c.offer;
		EXPECT_EQ(k.tp->snd_cwnd, c.cwnd) << c.offer;
	}
	// The window is counted in our segments, not the peer's offer: one of
	// 65535 over a 1500-byte path gives three segments of 1460.
	{
		conn k;
		route_to rt(1500);
		k.inp.inp_rt = &rt.r;
		k.tp->t_flags |= TF_PMTUD;
		tcp_mss(k.tp, 65535);
		EXPECT_EQ(k.tp->t_maxseg, 1460u);
		EXPECT_EQ(k.tp->snd_cwnd, 4380u);
	}
	// Without it, the slow-start flight of segments (the peer here is
	// on no subnet of ours).
	tcp_do_rfc3390 = 0;
	conn k;
	route_to rt(1500);
	k.inp.inp_rt = &rt.r;
	k.tp->t_maxseg = 1000;
	tcp_mss(k.tp, 1460);
	EXPECT_EQ(k.tp->snd_cwnd, k.tp->t_maxseg * uint32_t(tcp_slowstart_flightsize));
	tcp_do_rfc3390 = saved;
}

// The buffers grow to whole segments; a send buffer smaller than one
// segment makes the segment smaller instead.
TEST(TcpMss, BuffersInWholeSegments)
{
	{
		conn k(65536, 32768);
		route_to rt(1500);
		k.inp.inp_rt = &rt.r;
		k.tp->t_maxseg = 1460;
		tcp_mss(k.tp, 1460);
		const u_long seg = k.tp->t_maxseg;
		ASSERT_GT(seg, 0u);
		EXPECT_EQ(k.so.so_snd.sb_hiwat, (32768 + seg - 1) / seg * seg);
		EXPECT_EQ(k.so.so_rcv.sb_hiwat, (65536 + seg - 1) / seg * seg);
	}
	{
		conn k(65536, 400);
		route_to rt(1500);
		k.inp.inp_rt = &rt.r;
		k.tp->t_maxseg = 1460;
		tcp_mss(k.tp, 1460);
		EXPECT_EQ(k.tp->t_maxseg, 400u);
		EXPECT_EQ(k.so.so_snd.sb_hiwat, 400u);
	}
}

} // namespace
} // namespace kernel
