// The backup's twin taking a replicated TCP connection from the master's
// replicate message: a TCP socket with its control block stands in for
// the twin, its send buffer holding what the data layer's handshake put
// there. The twin joins the connection hash in the primary's state, or
// refuses with the reason the master hears; a connection of the same four
// numbers that this engine was closing gives way.

#include "../netinet/pcb_fixture.h"
#include "../netinet/tcb_fixture.h"
#include "kvr_fixture.h"

#include "netinet/in_rmx.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_psrm.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"

namespace tcbtest {
namespace {

constexpr kvr_handle MASTER = 0x0100000900000003ull;

struct KvrPsrmTwinTest : TcbTest {
	kvsock *k = nullptr;
	tcpcb *tp = nullptr;

	void SetUp() override
	{
		TcbTest::SetUp();
		kvr_malloc_boot();
		static const bool queues = (kvr_kkcm_queues_init(), true);
		(void)queues;
		ASSERT_EQ(kvr_iha_init(), 0);
		kvr_psrm_init();
		tp = attach();
		socket *so = socket_of(tp);
		k = kvsock_create(so, KVS_SEC);
		so->so_kvr = &k->kvs_sv;
		kvr_handle h;
		ASSERT_EQ(kvr_sys_handle_alloc(k, &h), 0);
		k->kvs_peer_handle = MASTER;
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
		ASSERT_EQ(kvr_psrm_create_socket(k), 0);
	}
	void TearDown() override
	{
		socket *so = k->kvs_so;
		kvr_sys_handle_remove(&k->kvs_entry.handle);
		so->so_kvr = nullptr;
		kvsock_destroy(k);
		kvr_psrm_cleanup_handler(KKCM_CLEANUP_DISABLED);
		kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_psrm_ops = nullptr;
		TcbTest::TearDown();
	}
	// The handshake's bytes in the twin's send buffer.
	void hold(int n)
	{
		std::vector<char> b(size_t(n), 'x');
		mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
		m_copyback(m, 0, n, b.data());
		socket *so = k->kvs_so;
		(void)sbreserve(&so->so_snd, 65536, so, nullptr);
		sbappendstream(&so->so_snd, m);
	}
	int deliver(const kvr_psrm_replicate &r)
	{
		kvr_psrm_replicate_wire w;
		kvr_psrm_replicate_put(&w, r);
		mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
		m_copyback(m, 0, sizeof w, &w);
		m_pkthdr(m).len = sizeof w;
		return kvr_psrm_ipc_msg_handler(m, KVR_IPC_PSRM, KVR_PSRM_REPLICATE, sizeof w);
	}
	kvr_psrm_replicate message(uint32_t una, uint32_t nxt)
	{
		kvr_psrm_replicate r = {};
		r.rcv_handle = k->kvs_entry.handle;
		r.snd_handle = MASTER;
		r.kind = KVR_PSRM_KIND_TCP | KVR_PSRM_KIND_V4;
		uint32_t f = ip4(10, 0, 0, 2), l = ip4(10, 0, 0, 1);
		memcpy(r.faddr + 12, &f, 4);
		memcpy(r.laddr + 12, &l, 4);
		r.fport = net16(40000);
		r.lport = net16(179);
		r.vflag = INP_IPV4;
		r.ttl = 64;
		r.proto = IPPROTO_TCP;
		r.snd_una = una;
		r.snd_nxt = r.snd_max = nxt;
		r.rcv_nxt = 7000;
		r.rcv_wnd = 16384;
		r.t_maxseg = 1460;
		r.now = 50000;
		return r;
	}
	inpcb *in_hash()
	{
		return in_pcblookup_hash(&tcbinfo, ip4(10, 0, 0, 2), net16(40000), ip4(10, 0, 0, 1),
		    net16(179), 0, 0);
	}
};

TEST_F(KvrPsrmTwinTest, TheTwinBecomesTheConnectionTheMasterHas)
{
	hold(300);
	ticks = 1000;
	EXPECT_EQ(deliver(message(1000, 1300)), 0);
	EXPECT_EQ(tp->t_state, TCPS_ESTABLISHED);
	EXPECT_EQ(tp->snd_una, 1000u);
	EXPECT_EQ(tp->snd_nxt, 1300u);
	EXPECT_EQ(tp->snd_max, 1300u);
	EXPECT_EQ(tp->rcv_nxt, 7000u);
	EXPECT_EQ(tp->t_maxseg, 1460u);
	EXPECT_EQ(tp->ts_init_delta, 50000u + 2u * uint32_t(hz) - 1000);
	EXPECT_EQ(in_hash(), tp->t_inpcb);
	EXPECT_TRUE(k->kvs_so->so_state & SS_ISCONNECTED);
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INITIALIZED);
	// A record replicated afterwards moves the send sequence on.
	k->kvs_sv.kvr_flags |= KVS_ACTIVE;
	kvr_psrm_update_tcpcb(k, 40, 0);
	EXPECT_EQ(tp->snd_nxt, 1340u);
	EXPECT_EQ(tp->snd_max, 1340u);
}

TEST_F(KvrPsrmTwinTest, ATwinThatCannotCarryTheConnectionRefuses)
{
	struct {
		const char *what;
		int held;
		uint16_t table;
	} cases[] = {
	    {"send buffer short of the unacknowledged data", 200, 0},
	    {"no such route table here", 300, 77},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sbflush(&k->kvs_so->so_snd);
		hold(c.held);
		kvr_psrm_replicate r = message(1000, 1300);
		r.rtbl_idx = c.table;
		EXPECT_NE(deliver(r), 0);
		EXPECT_NE(tp->t_state, TCPS_ESTABLISHED);
		EXPECT_EQ(in_hash(), nullptr);
		EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
		k->kvs_peer_handle = MASTER;
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
	}
}

TEST_F(KvrPsrmTwinTest, AnExistingConnectionOfTheSameNumbersRefusesUnlessItIsClosing)
{
	struct {
		int state;
		bool taken;
	} cases[] = {{TCPS_ESTABLISHED, false}, {TCPS_FIN_WAIT_1, true}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.state);
		tcpcb *old = connected(ip4(10, 0, 0, 1), 179, ip4(10, 0, 0, 2), 40000, c.state);
		socket *old_so = socket_of(old);
		int r = deliver(message(1000, 1000));
		if (c.taken) {
			EXPECT_EQ(r, 0);
			EXPECT_EQ(in_hash(), tp->t_inpcb);
			EXPECT_EQ(sotoinpcb(old_so), nullptr);
		} else {
			EXPECT_NE(r, 0);
			EXPECT_EQ(in_hash(), old->t_inpcb);
			EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
			// The next case starts again from a twin waiting for its state.
			release(old_so);
			k->kvs_peer_handle = MASTER;
			k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
		}
	}
}

TEST_F(KvrPsrmTwinTest, AWindowUpdateDelaysTheAcknowledgementOrSendsItNow)
{
	int saved = tcp_delack_enabled;
	struct {
		int delack;
		bool timer, acknow;
	} cases[] = {{1, true, false}, {0, false, true}};
	for (const auto &c : cases) {
		tcp_delack_enabled = c.delack;
		(void)callout_stop(tp->delack_timer);
		tp->t_flags &= ~TF_ACKNOW;
		kvr_psrm_update_window(k->kvs_psrm);
		EXPECT_EQ(callout_pending(tp->delack_timer), c.timer);
		// The twin stays silent: the flag waits for the merge.
		EXPECT_EQ((tp->t_flags & TF_ACKNOW) != 0, c.acknow);
	}
	(void)callout_stop(tp->delack_timer);
	tcp_delack_enabled = saved;
}

// The switchover: the twin goes out by a route of its own, its timers run
// again and its timestamps follow the master's clock. What the peer has
// not acknowledged may never have left the old master (this engine
// acknowledged it before it went out): the connection sends it again from
// snd_una with one segment of window, as after a time-out whose
// acknowledgement cannot be taken for a needless retransmission.
TEST_F(KvrPsrmTwinTest, TheMergeNeedsARouteAndRestartsTheTwin)
{
	hold(300);
	ticks = 1000;
	ASSERT_EQ(deliver(message(1000, 1300)), 0);
	k->kvs_sv.kvr_flags |= KVS_ACTIVE;
	uint32_t init = tp->ts_init_delta, own = tp->ts_delta;
	kvr_tcp_ts_global_delta = init + 25;
	EXPECT_FALSE(callout_pending(tp->keep_timer));
	{
		pcbtest::local_addr peer{"kvrm0", 0, ip4(10, 0, 0, 2)};
		EXPECT_EQ(kvr_psrm_merge_socket(k), 0);
		EXPECT_EQ(k->kvs_psrm, nullptr);
		EXPECT_NE(tp->t_inpcb->inp_rt, nullptr);
		EXPECT_TRUE(callout_pending(tp->keep_timer));
		EXPECT_TRUE(callout_pending(tp->rexmt_timer));	// 300 bytes unacknowledged
		EXPECT_EQ(tp->ts_delta, own + 25);
		EXPECT_EQ(tp->snd_nxt, 1000u);
		EXPECT_EQ(tp->snd_max, 1300u);
		EXPECT_EQ(tp->snd_recover, 1300u);
		EXPECT_EQ(tp->snd_cwnd, tp->t_maxseg);
		EXPECT_EQ(tp->t_rxtshift, 0);
		in_rtfree(tp->t_inpcb, 1);
	}
	kvr_tcp_ts_global_delta = 0;
}

} // namespace
} // namespace tcbtest
