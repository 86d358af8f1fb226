// The init/handshake agent on one engine, the other engine played by the
// test over the connection's far end: the primary's INIT and its
// acknowledgement, the secondary's checks of an INIT with the codes it
// answers, the unreplicate messages both ways, the time-out, and the
// events of each step.

#include "kkcm_fixture.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_stats.h"

namespace kernel {
namespace {

// One decoded message. The handles keep the message's own sense, rcv being the record it is
// addressed to, so a reply shows them swapped against its request. error is 0 for a message too
// short to carry the byte.
struct iha_wire {
	uint8_t subtype;
	kvr_handle rcv, snd;
	uint8_t error;
};

struct KvrIhaTest : KvrConnTest {
	// Each record made by make(), so that TearDown() can release them even when an ASSERT ended
	// the test early.
	std::vector<kvsock *> socks;

	void SetUp() override
	{
		KvrConnTest::SetUp();
		// The counters are global and outlive a test; starting from zero lets the tests compare
		// against plain values such as 1.
		for (auto &w : kvr_stats.w)
			w = 0;
		ASSERT_EQ(kvr_iha_init(), 0);
	}
	void TearDown() override
	{
		// The timer lives inside the record, so it must be stopped before the record is destroyed,
		// and the handle must go as well or a look-up would still lead to the freed record.
		for (kvsock *k : socks) {
			(void)callout_stop(&k->kvs_init_timer);
			kvr_sys_handle_remove(&k->kvs_entry.handle);
			kvsock_destroy(k);
		}
		kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
		// One test sets this global switch; left at 1 it would stop the next primary's start half
		// way.
		kvr_iha_sdrl_init_dis = 0;
		KvrConnTest::TearDown();
	}
	// Makes a record with no socket behind it, since the handshake needs only the handle, the side
	// and the peer. The value 77 comes back in the kvr_pid field of the record's events.
	kvsock *make(uint16_t side, kvr_handle peer = kvr_handle_unknown_glob)
	{
		kvsock *k = kvsock_create(nullptr, side);
		kvr_handle h;
		EXPECT_EQ(kvr_sys_handle_alloc(k, &h), 0);
		k->kvs_peer_handle = peer;
		k->kvs_app_value = 77;
		socks.push_back(k);
		return k;
	}
	// What this engine sent to the other since the last look.
	std::vector<iha_wire> sent()
	{
		// One call may leave entries on the queue, so output runs until it is empty; only then
		// does the far end hold each message for the single read below.
		while (!kvr_kkcm_outqs[1].q.empty())
			EXPECT_EQ(kvr_kkcm_output(1), 0);
		std::vector<uint8_t> b = peer_read(1);
		std::vector<iha_wire> out;
		// Walks the stream by the length word at offset 4 of each 12-byte header. An INIT of 28
		// bytes followed by an acknowledgement of 29 is read at offsets 0 and 28, and the walk
		// ends at 57.
		for (size_t at = 0; at + 12 <= b.size();) {
			uint32_t len = be32_get(&b[at + 4]);
			EXPECT_EQ(b[at], KVR_IPC_IHA);
			EXPECT_EQ(b[at + 2], KVR_IHA_VERSION);
			// The error byte sits at offset 28, behind the two handles, and exists only in a
			// message longer than 28 bytes.
			iha_wire w{b[at + 1], be64_get(&b[at + 12]), be64_get(&b[at + 20]),
			    uint8_t(len > 28 ? b[at + 28] : 0)};
			EXPECT_EQ(len, w.subtype == KVR_IHA_IPC_SUBTYPE_INIT_ACK ? 29u : 28u);
			out.push_back(w);
			at += len;
		}
		return out;
	}
	// Hands a message straight to the handler, past the connection's receive path, and returns the
	// handler's result. The defaults give a well-formed message, so that a test can spoil one
	// thing at a time.
	int deliver(uint8_t subtype, kvr_handle rcv, kvr_handle snd, uint8_t error = 0,
	    uint8_t version = KVR_IHA_VERSION, int32_t len = -1)
	{
		// A negative len means the natural length of the subtype. Any other value sets both the
		// header's length word and the size of the buffer, so the two agree even in a message of
		// the wrong length.
		uint32_t l = len >= 0 ? uint32_t(len) :
		    subtype == KVR_IHA_IPC_SUBTYPE_INIT_ACK ? 29u : 28u;
		kvr_iha_msg msg = {};
		kkcm_hdr_set(&msg.hdr, KVR_IPC_IHA, subtype, version, l);
		be64_put(msg.rcv_handle, rcv);
		be64_put(msg.snd_handle, snd);
		msg.error = error;
		std::vector<uint8_t> b(l);
		// Copies no more than the message holds: at 28 bytes the error byte is left off, and bytes
		// beyond the structure stay zero.
		memcpy(b.data(), &msg, std::min<size_t>(l, sizeof msg));
		return kvr_iha_msg_handler(chain_of(b), KVR_IPC_IHA, subtype, l);
	}
};

// Two handles of the other engine that differ by one, so a mismatch test cannot pass on a rough
// comparison. Neither comes from this engine's kvr_sys_handle_alloc().
constexpr kvr_handle SEC = 0x0100000900000003ull, OTHER = 0x0100000900000004ull;

TEST_F(KvrIhaTest, APrimaryPairsWithItsSecondaryAndFinishesItsStart)
{
	kvsock *p = make(KVS_PRI);
	ASSERT_EQ(kvr_iha_pri_sock_init(p, &SEC), 0);
	// One call does it all: it stores the peer's handle, queues the INIT and starts the timer that
	// ends the handshake if no acknowledgement comes.
	EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INIT);
	EXPECT_EQ(p->kvs_peer_handle, SEC);
	EXPECT_TRUE(callout_pending(&p->kvs_init_timer));
	std::vector<iha_wire> w = sent();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, KVR_IHA_IPC_SUBTYPE_INIT);
	EXPECT_EQ(w[0].rcv, SEC);
	EXPECT_EQ(w[0].snd, p->kvs_entry.handle);
	EXPECT_EQ(kvr_iha_pri_sock_init(p, &SEC), EBUSY) << "only from state 0";
	// The acknowledgement; with no data layers installed the chain ends at once.
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_INIT_ACK, p->kvs_entry.handle, SEC), 0);
	// The state goes past PRI_INIT_ACK within the handler's call; the test with the switch on
	// shows the stop in between.
	EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INITIALIZED);
	EXPECT_FALSE(callout_pending(&p->kvs_init_timer));
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_PRI_INIT_DONE);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].kvr_sec_handle, SEC);
	EXPECT_EQ(ev[0].kvr_pid, 77u) << "the application value";
	EXPECT_EQ(kvr_stats.w[KVRSTAT_IHA_SENT + 0], 1u);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_IHA_RECEIVED + 1], 1u);
}

TEST_F(KvrIhaTest, AcknowledgementsThatChangeNothing)
{
	// The secondary has SEC as its peer too, so in the row that addresses it only its side is
	// wrong.
	kvsock *p = make(KVS_PRI), *s = make(KVS_SEC, SEC);
	ASSERT_EQ(kvr_iha_pri_sock_init(p, &SEC), 0);
	(void)sent();
	const kvr_handle mine = p->kvs_entry.handle;
	// Each row spoils one property of an otherwise good acknowledgement. word is the counter that
	// must rise by exactly one; version 2 is the accepted one and len -1 the natural length.
	struct row {
		const char *what;
		kvr_handle rcv, snd;
		uint8_t version;
		int32_t len;
		int word;
	} rows[] = {
	    {"short", mine, SEC, 2, 28, KVRSTAT_IHA_BAD_LEN},
	    {"version 1", mine, SEC, 1, -1, KVRSTAT_IHA_BAD_VERSION},
	    {"unknown receiver", mine + (1ull << 32), SEC, 2, -1, KVRSTAT_IHA_BAD_RCV_HANDLE},
	    {"unknown sender", mine, kvr_handle_unknown_glob, 2, -1, KVRSTAT_IHA_UNKNOWN_SEC},
	    {"not a primary", s->kvs_entry.handle, SEC, 2, -1, KVRSTAT_IHA_NOT_PRI},
	    {"another twin", mine, OTHER, 2, -1, KVRSTAT_IHA_MISMATCH},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		uint32_t before = kvr_stats.w[c.word];
		EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_INIT_ACK, c.rcv, c.snd, 0, c.version, c.len),
		    EINVAL);
		EXPECT_EQ(kvr_stats.w[c.word], before + 1);
		// A refused message must leave the handshake open, with state and peer as they were, or a
		// stray message could end a pairing in progress.
		EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INIT);
		EXPECT_EQ(p->kvs_peer_handle, SEC);
	}
	EXPECT_TRUE(sent().empty());
	// A subtype past 4 is counted and dropped.
	EXPECT_EQ(deliver(5, mine, SEC), EINVAL);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_IHA_BAD_SUBTYPE], 1u);
}

TEST_F(KvrIhaTest, AnErrorAckOrATimeOutUnreplicatesThePrimary)
{
	kvsock *p = make(KVS_PRI);
	ASSERT_EQ(kvr_iha_pri_sock_init(p, &SEC), 0);
	(void)sent();
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_INIT_ACK, p->kvs_entry.handle, SEC,
	    KVR_IHA_ACK_BAD_STATE), 0);
	// The handler returned 0 because the message itself was in order; the refusal it carries is
	// what ends the pairing. The peer's handle is forgotten, and the record can be started again,
	// as happens further down.
	EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
	EXPECT_EQ(p->kvs_peer_handle, kvr_handle_unknown_glob);
	std::vector<iha_wire> w = sent();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC) << "a failure, error 2";
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_PRI_UNREPLICATE);
	ASSERT_EQ(ev.size(), 1u);
	// The status of the event is the error given to the unreplicate step: 2 for a refusing
	// acknowledgement, 1 for the time-out below.
	EXPECT_EQ(ev[0].kvr_status, 2u);
	// A late acknowledgement finds the state moved on.
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_INIT_ACK, p->kvs_entry.handle, SEC), EINVAL);
	// Again, then the time-out.
	ASSERT_EQ(kvr_iha_pri_sock_init(p, &SEC), 0);
	(void)sent();
	// Calls the timer's function directly in place of waiting for the clock.
	kvr_iha_pri_initm_timeout(p);
	EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_IHA_TIMEOUTS], 1u);
	EXPECT_EQ(kvr_seen(KVR_EV_PRI_UNREPLICATE).back().kvr_status, 1u);
	// Unreplicating what is already unreplicated says so and raises nothing.
	size_t events = kvr_events_seen.size();
	EXPECT_EQ(kvr_unreplicate(p, 9, "again\n"), -1);
	EXPECT_EQ(kvr_events_seen.size(), events);
}

TEST_F(KvrIhaTest, WithTheDataLayerStartSwitchedOffTheAckLeavesState2)
{
	// Must be set before the acknowledgement is delivered, since the handler then leaves out the
	// step that would finish the start.
	kvr_iha_sdrl_init_dis = 1;
	kvsock *p = make(KVS_PRI);
	ASSERT_EQ(kvr_iha_pri_sock_init(p, &SEC), 0);
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_INIT_ACK, p->kvs_entry.handle, SEC), 0);
	EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INIT_ACK);
	kvr_iha_pri_initm_timeout(p);
	EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INIT_ACK) << "the timer has nothing to do";
	EXPECT_TRUE(kvr_seen(KVR_EV_PRI_INIT_DONE).empty());
}

TEST_F(KvrIhaTest, TheSecondaryAnswersEveryInitWithItsReason)
{
	const kvr_handle PRI = 0x0100000500000001ull;
	// The primary p has no peer set, so PRI does not match it either; the answer NOT_SEC shows
	// that the side is tested before the peer's handle.
	kvsock *s = make(KVS_SEC, PRI), *busy = make(KVS_SEC, PRI), *p = make(KVS_PRI);
	busy->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
	struct row {
		const char *what;
		kvr_handle rcv, snd;
		uint8_t version;
		int32_t len;
		uint8_t code;
	} rows[] = {
	    {"version 1", s->kvs_entry.handle, PRI, 1, -1, KVR_IHA_ACK_BAD_VERSION},
	    {"unknown receiver", s->kvs_entry.handle + 9, PRI, 2, -1, KVR_IHA_ACK_BAD_RCV_HANDLE},
	    {"unknown sender", s->kvs_entry.handle, kvr_handle_unknown_glob, 2, -1,
		KVR_IHA_ACK_UNKNOWN_SND_HANDLE},
	    {"a primary", p->kvs_entry.handle, PRI, 2, -1, KVR_IHA_ACK_NOT_SEC},
	    {"still starting", busy->kvs_entry.handle, PRI, 2, -1, KVR_IHA_ACK_BAD_STATE},
	    {"another primary", s->kvs_entry.handle, PRI + 1, 2, -1, KVR_IHA_ACK_HANDLE_MISMATCH},
	    {"accepted", s->kvs_entry.handle, PRI, 2, -1, KVR_IHA_ACK_OK},
	};
	// The accepted row stands last because it alone moves s out of its first state; the rows
	// before it are all judged against an untouched record.
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		(void)deliver(KVR_IHA_IPC_SUBTYPE_INIT, c.rcv, c.snd, 0, c.version, c.len);
		std::vector<iha_wire> w = sent();
		ASSERT_EQ(w.size(), 1u);
		EXPECT_EQ(w[0].subtype, KVR_IHA_IPC_SUBTYPE_INIT_ACK);
		EXPECT_EQ(w[0].error, c.code);
		// The answer swaps the two handles of the request, even when the receiver is unknown here,
		// so the sender can tell which INIT was refused.
		EXPECT_EQ(w[0].rcv, c.snd) << "answered to the sender";
		EXPECT_EQ(w[0].snd, c.rcv);
	}
	EXPECT_EQ(busy->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INIT) << "a refusal changes nothing";
	EXPECT_EQ(s->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INITIALIZED);
	ASSERT_EQ(kvr_seen(KVR_EV_SEC_INIT_DONE).size(), 1u);
	// A wrong length never reaches the handler's answer: it is counted.
	uint32_t before = kvr_stats.w[KVRSTAT_IHA_BAD_LEN];
	// 29 bytes is the length of an acknowledgement, one too many for an INIT. Unlike a wrong
	// version, which is answered, this gets no reply.
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_INIT, s->kvs_entry.handle, PRI, 0, 2, 29), EINVAL);
	EXPECT_EQ(kvr_stats.w[KVRSTAT_IHA_BAD_LEN], before + 1);
	EXPECT_TRUE(sent().empty());
}

TEST_F(KvrIhaTest, UnreplicateMessagesBothWays)
{
	const kvr_handle PRI = 0x0100000500000001ull;
	kvsock *s = make(KVS_SEC, PRI);
	// Sets the finished state by hand; the handshake that leads there has its own tests above.
	s->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	// The primary failed: the twin is kept, marked, and later tells nothing.
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC, s->kvs_entry.handle, PRI), 0);
	EXPECT_EQ(s->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INITIALIZED);
	// The flag records that the primary is already gone, which is why the kvr_unreplicate() that
	// follows changes the state without queuing a message.
	EXPECT_NE(s->kvs_sv.kvr_flags & KVS_PEER_UNREPLICATED, 0);
	EXPECT_EQ(kvr_unreplicate(s, 0, "daemon closed\n"), 0);
	EXPECT_EQ(s->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
	EXPECT_TRUE(sent().empty());
	// A second secondary told UNREPLICATE_SEC goes quietly too (error 44).
	kvsock *s2 = make(KVS_SEC, PRI + 1);
	s2->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC, s2->kvs_entry.handle, PRI + 1), 0);
	EXPECT_EQ(s2->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
	EXPECT_EQ(kvr_seen(KVR_EV_SEC_UNREPLICATE).back().kvr_status, 44u);
	EXPECT_TRUE(sent().empty());
	// Again: already unreplicated, nothing happens.
	EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC, s2->kvs_entry.handle, PRI + 1), 0);
	// A secondary that gives up tells its primary.
	kvsock *s3 = make(KVS_SEC, PRI + 2);
	s3->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INITIALIZED;
	// Neither the flag nor a message from the primary came first here, so the primary has to be
	// told, at the handle stored as the record's peer.
	EXPECT_EQ(kvr_unreplicate(s3, 66, "failed\n"), 0);
	std::vector<iha_wire> w = sent();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(w[0].subtype, KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI);
	EXPECT_EQ(w[0].rcv, PRI + 2);
	// The primary side: the secondary asked (3) sends nothing back; the
	// application's stop (0) sends UNREPLICATE_SEC.
	struct row {
		// The reason for the stop, which also picks the way it is brought about below: 3 by a
		// message from the secondary, 0 by the application's call, 5 by a direct failure.
		int error;
		int subtype;	// -1: nothing sent
	} rows[] = {{3, -1}, {0, KVR_IHA_IPC_SUBTYPE_UNREPLICATE_SEC},
	    {5, KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC}};
	for (const row &c : rows) {
		SCOPED_TRACE(c.error);
		kvsock *p = make(KVS_PRI);
		ASSERT_EQ(kvr_iha_pri_sock_init(p, &SEC), 0);
		(void)sent();
		if (c.error == 3)
			EXPECT_EQ(deliver(KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI, p->kvs_entry.handle, SEC), 0);
		else if (c.error == 0)
			EXPECT_EQ(kvr_iha_pri_sock_uninit(p), 0);
		else
			EXPECT_EQ(kvr_unreplicate(p, c.error, "failed\n"), 0);
		// All three ways end in the same state; only the message to the other engine differs.
		EXPECT_EQ(p->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
		std::vector<iha_wire> out = sent();
		ASSERT_EQ(out.size(), c.subtype < 0 ? 0u : 1u);
		if (c.subtype >= 0)
			EXPECT_EQ(out[0].subtype, c.subtype);
	}
}

} // namespace
} // namespace kernel
