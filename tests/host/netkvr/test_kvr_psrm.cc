// The protocol-state layer: the replicate message's layout, the twin's
// connection taking the primary's sequence space (and refusing one it
// could not carry on), the send sequence following each replicated record,
// and the receive side on one engine with the other played by the test:
// messages refused, acknowledgements, flow control and the clock.

// The replication records first, then the transports' control blocks
// (whose headers declare a function named like the socket record), then
// the fixture.
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_psrm.h"
#include "netkvr/kvr_stats.h"

#include "netinet/pcb/in_pcb.h"
#include "netinet/tcp/tcp_var.h"

#include "kkcm_fixture.h"
#include "sys/callout.h"

namespace kernel {
namespace {

// The expected offsets are literals, because a put and get that shared the same wrong layout would
// still pass the round trip at the end. Distinct values make a swapped pair of fields show up.
TEST(KvrPsrmWire, TheReplicateMessageKeepsEveryFieldInItsPlace)
{
	kvr_psrm_replicate r = {};
	r.rcv_handle = 0x0100000200000007ull;
	r.snd_handle = 0x0100000300000009ull;
	r.kind = KVR_PSRM_KIND_TCP | KVR_PSRM_KIND_V4;
	r.faddr[15] = 0x0a;
	r.laddr[12] = 0xc0;
	// Ports are already in network order, so the writer must copy them unswapped, while a
	// host-order field such as rtbl_idx is converted: 0x0102 has to read back big-endian at byte
	// 100.
	r.fport = 0x3412;	// network order in memory: bytes 12 34
	r.lport = 0x7856;
	r.rtbl_idx = 0x0102;
	r.vflag = INP_IPV4;
	r.ttl = 64;
	r.proto = 6;
	r.tos = 0x10;
	r.t_flags = 0x11223344;
	r.snd_una = 1000;
	r.rcv_nxt = 0xfffffff0;
	r.iss = 999;
	r.peer_mss = 1460;
	r.ts_delta = 0xdeadbeef;
	r.now = 123456;
	r.snd_scale = 7;
	r.requested_s_scale = 3;
	r.rt_selector_set = 1;
	kvr_psrm_replicate_wire w;
	kvr_psrm_replicate_put(&w, r);
	const auto *b = reinterpret_cast<const uint8_t *>(&w);
	EXPECT_EQ(kkcm_hdr_total(&w.hdr), KVR_PSRM_REPLICATE_LEN);
	EXPECT_EQ(b[0], KVR_IPC_PSRM);
	EXPECT_EQ(b[1], KVR_PSRM_REPLICATE);
	EXPECT_EQ(b[2], 1);
	EXPECT_EQ(be64_get(b + 12), r.rcv_handle);
	EXPECT_EQ(be64_get(b + 20), r.snd_handle);
	EXPECT_EQ(be32_get(b + 28), 11u);
	// Index 15 is the last byte of faddr, so the address fills bytes 40 to 55. The next check puts
	// laddr[12] at 68, so laddr starts at 56, directly behind it.
	EXPECT_EQ(b[55], 0x0a);
	EXPECT_EQ(b[68], 0xc0);
	EXPECT_EQ(b[96], 0x12);
	EXPECT_EQ(b[97], 0x34);
	EXPECT_EQ(be16_get(b + 100), 0x0102);
	EXPECT_EQ(b[108], INP_IPV4);
	EXPECT_EQ(b[110], 6);
	EXPECT_EQ(b[112], 0x10);
	EXPECT_EQ(be32_get(b + 116), 0x11223344u);
	EXPECT_EQ(be32_get(b + 120), 1000u);
	EXPECT_EQ(be32_get(b + 144), 0xfffffff0u);
	EXPECT_EQ(be32_get(b + 164), 999u);
	EXPECT_EQ(be32_get(b + 184), 1460u);
	EXPECT_EQ(be32_get(b + 204), 0xdeadbeefu);
	EXPECT_EQ(be32_get(b + 208), 123456u);
	EXPECT_EQ(b[212], 7);
	EXPECT_EQ(b[215], 3);
	EXPECT_EQ(b[216], 1);
	kvr_psrm_replicate back;
	kvr_psrm_replicate_get(&w, &back);
	// Fields left zero above are compared too. As back starts uninitialised, the reader has to set
	// each of them and not only the ones given values here.
	EXPECT_EQ(memcmp(&back, &r, sizeof r), 0);
}

// The twin's connection from the primary's: the send sequence starts
// after what the twin's send buffer already holds.
TEST(KvrPsrmTwin, TheTwinTakesThePrimarysSequenceSpaceOrRefuses)
{
	// cc is the byte count in the twin's send buffer, and the twin resumes at una + cc. That point
	// may not lie behind the primary's snd_max: 1000 + 499 = 1499 misses 1500 and is refused,
	// while 0xfffffe00 + 0x300 wraps to 0x100 and is accepted. In the retransmitting case snd_nxt
	// alone would pass, since 1200 is beyond 1000, so snd_max has to be the bound.
	struct {
		uint32_t una, nxt, max, cc;
		uint8_t want;
		uint32_t next;
	} cases[] = {
	    {1000, 1000, 1000, 0, KVR_PSRM_ACK_OK, 1000},	// nothing outstanding
	    {1000, 1500, 1500, 500, KVR_PSRM_ACK_OK, 1500},	// all in the buffer
	    {1000, 1200, 1500, 800, KVR_PSRM_ACK_OK, 1800},	// more written than sent
	    {1000, 1500, 1500, 499, KVR_PSRM_ACK_BAD_SEQ, 0},	// one byte short
	    {1000, 1000, 1500, 200, KVR_PSRM_ACK_BAD_SEQ, 0},	// retransmitting: max short
	    {0xfffffe00, 0x100, 0x100, 0x300, KVR_PSRM_ACK_OK, 0x100},	// across the wrap
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.cc);
		kvr_psrm_replicate r = {};
		r.snd_una = c.una;
		r.snd_nxt = c.nxt;
		r.snd_max = c.max;
		r.rcv_nxt = 77;
		r.ts_delta = 5;
		r.now = 10000;
		tcpcb tp = {};
		tp.t_state = TCPS_CLOSED;
		// The last two arguments are the local clock, 4000, and the ticks per second, 100, which
		// is where the 200 for two seconds below comes from.
		EXPECT_EQ(kvr_psrm_apply_tcp(&tp, r, c.cc, 4000, 100), c.want);
		if (c.want != KVR_PSRM_ACK_OK) {
			// A refusal must come before any field is written, so the control block is still as it
			// was created.
			EXPECT_EQ(tp.t_state, TCPS_CLOSED);
			EXPECT_EQ(tp.rcv_nxt, 0u);
			continue;
		}
		EXPECT_EQ(tp.t_state, TCPS_ESTABLISHED);
		EXPECT_EQ(tp.snd_una, c.una);
		EXPECT_EQ(tp.snd_nxt, c.next);
		EXPECT_EQ(tp.snd_max, c.next);
		EXPECT_EQ(tp.rcv_nxt, 77u);
		// The master's clock two seconds ahead, less ours, plus the
		// connection's own delta.
		EXPECT_EQ(tp.ts_init_delta, 10000u + 200 - 4000);
		// With these numbers the shared delta is 6200 and the connection's own is 6205.
		EXPECT_EQ(tp.ts_delta, 10000u + 200 - 4000 + 5);
	}
}

TEST(KvrPsrmTwin, EachReplicatedRecordAdvancesTheTwinsSendSequence)
{
	// snd_nxt moves by len, and snd_max is raised only when snd_nxt passes it: 150 stays below 300
	// but overtakes 120. In the last case 0xfffffff0 + 0x20 gives 0x10, which a plain unsigned
	// comparison would take as older, leaving snd_max behind.
	struct {
		uint32_t nxt, max, up, len, urgent;
		uint32_t want_nxt, want_max, want_up;
	} cases[] = {
	    {100, 100, 100, 50, 0, 150, 150, 100},
	    {100, 300, 100, 50, 0, 150, 300, 100},	// behind snd_max: it stays
	    {100, 120, 100, 50, 50, 150, 150, 150},	// urgent data
	    {0xfffffff0, 0xfffffff0, 0, 0x20, 0, 0x10, 0x10, 0},	// across the wrap
	};
	for (const auto &c : cases) {
		tcpcb tp = {};
		tp.snd_nxt = c.nxt;
		tp.snd_max = c.max;
		tp.snd_up = c.up;
		kvr_psrm_advance(&tp, c.len, c.urgent);
		EXPECT_EQ(tp.snd_nxt, c.want_nxt);
		EXPECT_EQ(tp.snd_max, c.want_max);
		EXPECT_EQ(tp.snd_up, c.want_up);
	}
}

// Callback for a timer that only has to be pending; it is expected to be stopped before it runs.
void
noop(void *)
{
}

// Fixture that owns every kvsock and socket handed out by make() and releases them in TearDown, so
// tests keep plain pointers and free nothing.
struct KvrPsrmTest : KvrConnTest {
	std::vector<kvsock *> socks;
	std::vector<struct socket *> sos;

	void SetUp() override
	{
		KvrConnTest::SetUp();
		// The counters are global and the tests compare exact values, so leftovers from an earlier
		// test would break them.
		for (auto &w : kvr_stats.w)
			w = 0;
		ASSERT_EQ(kvr_iha_init(), 0);
		// Whatever initialisation queued is drained right afterwards, so the first sent() in a
		// test sees only that test's messages.
		kvr_psrm_init();
		(void)sent();
	}
	void TearDown() override
	{
		// The timer is stopped and the handle unregistered before the kvsock is destroyed, so
		// neither can lead to freed memory. Clearing so_kvr does the same for the socket, which is
		// closed only in the next loop.
		for (kvsock *k : socks) {
			(void)callout_stop(&k->kvs_init_timer);
			kvr_sys_handle_remove(&k->kvs_entry.handle);
			if (k->kvs_so != nullptr)
				k->kvs_so->so_kvr = nullptr;
			kvsock_destroy(k);
		}
		for (struct socket *so : sos)
			(void)soclose(so);
		kvr_psrm_cleanup_handler(KKCM_CLEANUP_DISABLED);
		kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_psrm_ops = nullptr;
		// The clock test leaves this global set, and it would otherwise carry over into later
		// tests.
		kvr_tcp_ts_global_delta = 0;
		KvrConnTest::TearDown();
	}
	// Builds a registered kvsock whose role comes from flags and whose peer is the given handle.
	// The socket is AF_LOCAL, so there is no TCP control block behind it; several tests rely on
	// that to reach the refusal paths.
	kvsock *make(uint16_t flags, kvr_handle peer)
	{
		struct socket *so;
		EXPECT_EQ(socreate(AF_LOCAL, &so, SOCK_STREAM, 0, td->td_ucred, td), 0);
		sos.push_back(so);
		kvsock *k = kvsock_create(so, flags);
		so->so_kvr = &k->kvs_sv;
		kvr_handle h;
		EXPECT_EQ(kvr_sys_handle_alloc(k, &h), 0);
		k->kvs_peer_handle = peer;
		EXPECT_EQ(kvr_psrm_create_socket(k), 0);
		socks.push_back(k);
		return k;
	}
	// The PSRM messages this engine sent since the last look.
	std::vector<std::vector<uint8_t>> sent()
	{
		// Everything queued is pushed out before the peer's end is read, so the result is complete
		// and a second call returns only newer messages.
		while (!kvr_kkcm_outqs[0].q.empty())
			EXPECT_EQ(kvr_kkcm_output(0), 0);
		std::vector<uint8_t> b = peer_read(0);
		std::vector<std::vector<uint8_t>> out;
		for (size_t at = 0; at + 12 <= b.size();) {
			// The length at byte 4 includes the 12-byte header. Two 28-byte acknowledgements, for
			// instance, are cut at 0 and 28. A length under 12 ends the loop, since zero would
			// never advance it.
			uint32_t len = be32_get(&b[at + 4]);
			EXPECT_EQ(b[at], KVR_IPC_PSRM);
			if (len < 12 || at + len > b.size())
				break;
			out.emplace_back(b.begin() + long(at), b.begin() + long(at + len));
			at += len;
		}
		return out;
	}
	// Writes the header over the start of b and passes the same type, subtype and length to the
	// handler. The copy is unconditional, so b must be at least as long as the header.
	int deliver(uint8_t subtype, std::vector<uint8_t> b, uint8_t type = KVR_IPC_PSRM)
	{
		kkcm_hdr h;
		kkcm_hdr_set(&h, type, subtype, KVR_PSRM_VERSION, uint32_t(b.size()));
		memcpy(b.data(), &h, sizeof h);
		return kvr_psrm_ipc_msg_handler(chain_of(b), type, subtype, uint32_t(b.size()));
	}
	// A zeroed message with the receiver's handle at bytes 12 to 19. Bodies under 20 bytes, such
	// as the clock message, have no room for it and get none.
	static std::vector<uint8_t> body(size_t len, kvr_handle h = 0)
	{
		std::vector<uint8_t> b(len);
		if (len >= 20)
			be64_put(&b[12], h);
		return b;
	}
};

// The peer's handle, registered nowhere on this engine; the tests look for it as the destination
// of outgoing messages.
constexpr kvr_handle TWIN = 0x0100000900000003ull;

TEST_F(KvrPsrmTest, MessagesOfTheWrongShapeAreDroppedAndCounted)
{
	// A foreign type or an unknown subtype gives -1, a known subtype with the wrong length EINVAL.
	// Lengths must match exactly: an acknowledgement is 28 bytes, and both 27 and 29 are refused.
	struct {
		uint8_t type, subtype;
		size_t len;
		int want;
	} cases[] = {
	    {KVR_IPC_SDRL, KVR_PSRM_ACK, 28, -1},
	    {KVR_IPC_PSRM, 5, 28, -1},
	    {KVR_IPC_PSRM, 255, 28, -1},
	    {KVR_IPC_PSRM, KVR_PSRM_REPLICATE, 219, EINVAL},
	    {KVR_IPC_PSRM, KVR_PSRM_ACK, 27, EINVAL},
	    {KVR_IPC_PSRM, KVR_PSRM_ACK, 29, EINVAL},
	    {KVR_IPC_PSRM, KVR_PSRM_FLOWCONTROL, 32, EINVAL},
	    {KVR_IPC_PSRM, KVR_PSRM_TS, 15, EINVAL},
	    {KVR_IPC_PSRM, KVR_PSRM_ASYNC_CLOSE, 28, EINVAL},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.subtype));
		EXPECT_EQ(deliver(c.subtype, body(c.len), c.type), c.want);
	}
	// The counter is picked by adding the subtype to the base index. It is 2 and not 3 because the
	// first case, an acknowledgement subtype under another type, is turned away without being
	// counted here.
	EXPECT_EQ(kvr_psrm_stat_get(int(KVR_PSRM_STAT_RECV_FAILS) + KVR_PSRM_ACK), 2u);
	EXPECT_EQ(kvr_psrm_stat_get(int(KVR_PSRM_STAT_RECV_FAILS) + KVR_PSRM_TS), 1u);
	EXPECT_TRUE(sent().empty());
}

TEST_F(KvrPsrmTest, AMessageForAnUnknownOrFreedHandleChangesNothing)
{
	kvsock *k = make(KVS_PRI_REPL | KVS_ACTIVE, TWIN);
	kvr_handle gone = k->kvs_entry.handle + 1;
	for (uint8_t st : {KVR_PSRM_ACK, KVR_PSRM_FLOWCONTROL}) {
		std::vector<uint8_t> b = body(28, gone);
		// Sequence 9 is newer than the initial 0, so it would show in kvs_flowseq if the report
		// reached the wrong kvsock.
		be32_put(&b[24], 9);
		EXPECT_EQ(deliver(st, b), 0);
	}
	EXPECT_EQ(k->kvs_flowseq, 0u);
	EXPECT_TRUE(sent().empty());
}

TEST_F(KvrPsrmTest, TheReplicateMessageNamingNoSecondaryIsAnsweredWithItsReason)
{
	kvsock *pri = make(KVS_PRI_REPL | KVS_ACTIVE, TWIN);
	struct {
		kvr_handle to;
		uint8_t reason;
	} cases[] = {
	    {0x0100000900000077ull, KVR_PSRM_ACK_UNKNOWN_HANDLE},
	    {pri->kvs_entry.handle, KVR_PSRM_ACK_IS_PRIMARY},
	};
	for (const auto &c : cases) {
		kvr_psrm_replicate r = {};
		r.rcv_handle = c.to;
		r.snd_handle = TWIN;
		r.kind = KVR_PSRM_KIND_TCP | KVR_PSRM_KIND_V4;
		std::vector<uint8_t> b(KVR_PSRM_REPLICATE_LEN);
		kvr_psrm_replicate_put(reinterpret_cast<kvr_psrm_replicate_wire *>(b.data()), r);
		// The handler reports failure to its caller and still answers the sender, at the handle
		// given in snd_handle, so the other side learns the reason.
		EXPECT_NE(deliver(KVR_PSRM_REPLICATE, b), 0);
		auto out = sent();
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0][1], KVR_PSRM_ACK);
		EXPECT_EQ(be64_get(&out[0][12]), TWIN);
		EXPECT_EQ(out[0][24], c.reason);
	}
}

TEST_F(KvrPsrmTest, AcknowledgementsEndTheHandshakeOrTheReplication)
{
	struct {
		uint8_t reason;
		bool outstanding;
		int want;
		uint8_t state;
	} cases[] = {
	    {KVR_PSRM_ACK_OK, true, 0, KVR_IHA_ST_PRI_INITIALIZED},
	    {KVR_PSRM_ACK_PCB_EXISTS, true, 0, KVR_IHA_ST_PRI_UNINITIALIZED},
	    {KVR_PSRM_ACK_BAD_SEQ, true, 0, KVR_IHA_ST_PRI_UNINITIALIZED},
	    {200, true, 0, KVR_IHA_ST_PRI_UNINITIALIZED},	// no such reason: refused all the same
	    {KVR_PSRM_ACK_OK, false, EINVAL, KVR_IHA_ST_PRI_INIT_ACK},	// nothing asked
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(int(c.reason));
		kvsock *k = make(KVS_PRI, TWIN);
		k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INIT_ACK;
		// A pending ps_timer is what marks a request as outstanding. Without it even an OK is
		// refused with EINVAL and the state stays as it was.
		if (c.outstanding)
			(void)callout_reset(&k->kvs_psrm->ps_timer, 1000, noop, nullptr);
		std::vector<uint8_t> b = body(28, k->kvs_entry.handle);
		b[24] = c.reason;
		EXPECT_EQ(deliver(KVR_PSRM_ACK, b), c.want);
		EXPECT_FALSE(callout_pending(&k->kvs_psrm->ps_timer));
		EXPECT_EQ(k->kvs_sv.kvr_iha_state, c.state);
		// A refused primary also forgets its peer's handle.
		if (c.state == KVR_IHA_ST_PRI_UNINITIALIZED)
			EXPECT_EQ(k->kvs_peer_handle, kvr_handle_unknown_glob);
	}
}

TEST_F(KvrPsrmTest, FlowControlKeepsTheNewestReportOfAnActivePrimary)
{
	kvsock *k = make(KVS_PRI_REPL | KVS_ACTIVE, TWIN);
	// The steps build on each other. Age is judged by signed difference: 0x80000004 - 5 is
	// 0x7fffffff, still positive and so newer, and 2 - 0x80000004 is 0x7ffffffe, newer again
	// although 2 is the smaller number.
	struct {
		uint32_t seq;
		int32_t space;
		uint32_t want_seq, want_space;
	} steps[] = {
	    {5, 1000, 5, 1000},
	    {3, 50, 5, 1000},	// older: ignored
	    {5, 70, 5, 1000},	// the same: ignored
	    {0x80000004u, 60, 0x80000004u, 60},
	    {2, -10, 2, 0},	// newer across the wrap; a negative space is none
	};
	for (const auto &s : steps) {
		std::vector<uint8_t> b = body(28, k->kvs_entry.handle);
		be32_put(&b[20], uint32_t(s.space));
		be32_put(&b[24], s.seq);
		EXPECT_EQ(deliver(KVR_PSRM_FLOWCONTROL, b), 0);
		EXPECT_EQ(k->kvs_flowseq, s.want_seq);
		EXPECT_EQ(k->kvs_peer_rcvspace, s.want_space);
	}
	// An inactive primary ignores it; a secondary is unreplicated.
	k->kvs_sv.kvr_flags &= uint16_t(~KVS_ACTIVE);
	std::vector<uint8_t> b = body(28, k->kvs_entry.handle);
	// 9 is newer than the stored 2, so only the missing KVS_ACTIVE can explain the sequence
	// staying at 2.
	be32_put(&b[24], 9);
	EXPECT_EQ(deliver(KVR_PSRM_FLOWCONTROL, b), 0);
	EXPECT_EQ(k->kvs_flowseq, 2u);
	kvsock *sec = make(KVS_SEC_REPL | KVS_ACTIVE, TWIN);
	sec->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	b = body(28, sec->kvs_entry.handle);
	EXPECT_EQ(deliver(KVR_PSRM_FLOWCONTROL, b), EINVAL);
	EXPECT_EQ(sec->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
}

TEST_F(KvrPsrmTest, TheBackupSetsItsClockDeltaFromTheMastersClock)
{
	ticks = 5000;
	std::vector<uint8_t> b = body(16);
	be32_put(&b[12], 90000);
	EXPECT_EQ(deliver(KVR_PSRM_TS, b), 0);
	// The same two-second lead as in kvr_psrm_apply_tcp, this time with the real hz; at 100 ticks
	// per second the delta would be 85200.
	EXPECT_EQ(kvr_tcp_ts_global_delta, 90000u + 2u * uint32_t(hz) - 5000);
}

TEST_F(KvrPsrmTest, TheMastersPeriodicCallSendsItsClockEveryFifthSecond)
{
	int sends = 0;
	for (int call = 1; call <= 10; call++) {
		ticks = call * hz;
		kvr_psrm_periodic();
		for (const auto &m : sent()) {
			EXPECT_EQ(m[1], KVR_PSRM_TS);
			EXPECT_EQ(m.size(), KVR_PSRM_TS_LEN);
			EXPECT_EQ(be32_get(&m[12]), uint32_t(call * hz));
			sends++;
			EXPECT_TRUE(call == 5 || call == 10) << call;
		}
	}
	// The checks inside the loop pass trivially when nothing is sent, so the total is what proves
	// that both messages went out.
	EXPECT_EQ(sends, 2);
}

TEST_F(KvrPsrmTest, AnAsynchronousCloseForAnInactiveOrNonTcpTwin)
{
	kvsock *idle = make(KVS_SEC_REPL, TWIN);
	std::vector<uint8_t> b = body(24, idle->kvs_entry.handle);
	be32_put(&b[20], ETIMEDOUT);
	// An inactive twin accepts the message and stays in replication, as the last check of this
	// test confirms.
	EXPECT_EQ(deliver(KVR_PSRM_ASYNC_CLOSE, b), 0);
	// The twins here are local sockets: an active one is refused and
	// unreplicated.
	kvsock *act = make(KVS_SEC_REPL | KVS_ACTIVE, TWIN);
	act->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	b = body(24, act->kvs_entry.handle);
	be32_put(&b[20], ETIMEDOUT);
	EXPECT_EQ(deliver(KVR_PSRM_ASYNC_CLOSE, b), EINVAL);
	EXPECT_EQ(act->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
	EXPECT_NE(idle->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
}

TEST_F(KvrPsrmTest, ARecordForATwinWithoutConnectionUnreplicatesIt)
{
	kvsock *k = make(KVS_SEC_REPL | KVS_ACTIVE, TWIN);
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	// The local socket has no send sequence to advance, so the twin can no longer follow its
	// primary and leaves replication.
	kvr_psrm_update_tcpcb(k, 10, 0);
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
}

// The flow-control timer of a receive-snoop secondary, run by hand: it
// reports only when the daemon read since the last report.
TEST_F(KvrPsrmTest, TheFlowControlTimerReportsOnlyANewFlowSequence)
{
	kvsock *k = make(KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP, TWIN);
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	callout *c = &k->kvs_psrm->ps_timer;
	// Imitates an expiry. callout_stop clears CALLOUT_ACTIVE, which is still set when a real
	// callout's handler starts, so the flag is put back before the handler is called directly.
	auto expire = [&] {
		kvr_psrm_arm_flowcontrol(k);
		EXPECT_TRUE(callout_pending(c));
		(void)callout_stop(c);
		c->c_flags |= CALLOUT_ACTIVE;
		kvr_psrm_flowcontrol_timeout(k->kvs_psrm);
	};
	// Both the current and the last sent sequence are still 0 here, so there is nothing to report.
	expire();
	EXPECT_TRUE(sent().empty());
	k->kvs_flowseq = 3;
	expire();
	auto out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0][1], KVR_PSRM_FLOWCONTROL);
	EXPECT_EQ(out[0].size(), KVR_PSRM_FLOWCONTROL_LEN);
	EXPECT_EQ(be64_get(&out[0][12]), TWIN);
	EXPECT_EQ(int32_t(be32_get(&out[0][20])), int32_t(sbspace(&k->kvs_so->so_rcv)));
	EXPECT_EQ(be32_get(&out[0][24]), 3u);
	// Recording the sent sequence is what keeps the next expiry silent.
	EXPECT_EQ(k->kvs_flowseq_sent, 3u);
	expire();
	EXPECT_TRUE(sent().empty());
	// Once the primary is known to have unreplicated, nothing more goes.
	k->kvs_flowseq = 4;
	// Sequence 4 differs from the 3 already sent and would be reported, so the silence below comes
	// from this flag alone.
	k->kvs_sv.kvr_flags |= KVS_PEER_UNREPLICATED;
	expire();
	EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace kernel
