// The data layer on the master engine, the backup played by the test over
// the connection's far end: the handshake's parameters and buffer pieces,
// records held until acknowledged and then given to the protocol in order,
// the acknowledgements refused and what each does, the throttle and its
// removal, the acknowledgement timer run by hand, and unreplication giving
// every held record to the protocol. The primary is one end of a connected
// local stream pair; what its protocol sent is what the other end reads.

#include <string>

#include "kkcm_fixture.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_sdrl.h"
#include "netkvr/kvr_stats.h"

namespace kernel {
namespace {

// The handle the played backup gives for its twin. start() hands it to IHA as the peer, and the
// tests expect it as the receiver in the master's data layer messages.
constexpr kvr_handle TWIN = 0x0100000900000003ull;

// One message cut out of the stream by sent(). The vector holds the message from the first byte of
// its header, so offsets into it count from the header and not from the payload; type and subtype
// repeat its first two bytes.
struct sdrl_wire_msg {
	uint8_t type, subtype;
	std::vector<uint8_t> b;
	// Decodes the replicate header at the front of the bytes. Nothing checks the subtype or the
	// size, so call it just for receive data, send data and record messages, which begin with
	// KVR_SDRL_REPL_LEN bytes of header.
	kvr_sdrl_repl repl() const
	{
		kvr_sdrl_repl r;
		kvr_sdrl_repl_get(reinterpret_cast<const kvr_sdrl_repl_wire *>(b.data()), &r);
		return r;
	}
	// The payload follows the header, the address and the control data, in that order. With alen
	// 16, clen 0 and dlen 5 the text is the five bytes starting at KVR_SDRL_REPL_LEN + 16.
	std::string data() const
	{
		kvr_sdrl_repl r = repl();
		size_t at = KVR_SDRL_REPL_LEN + r.alen + r.clen;
		return std::string(b.begin() + long(at), b.begin() + long(at + r.dlen));
	}
};

// Fixture for the master's side: pri is the socket being replicated, k its replication record once
// start() has run, and far the peer that shows what the protocol really sent. The fixture owns
// both sockets, so a test that closes one must set the pointer to null or give it a new socket, or
// TearDown closes it twice.
struct KvrSdrlTest : KvrConnTest {
	struct socket *pri = nullptr, *far = nullptr;
	kvsock *k = nullptr;
	kvr_sdrl_hooks saved_hooks{};

	void SetUp() override
	{
		KvrConnTest::SetUp();
		// The counters are global and outlive a test, while the tests compare them with absolute
		// numbers such as 1 or 2.
		for (auto &w : kvr_stats.w)
			w = 0;
		// Taken before this fixture changes the teardown hook, so that TearDown puts back what was
		// there before.
		saved_hooks = kvr_hooks;
		ASSERT_EQ(kvr_iha_init(), 0);
		kvr_sdrl_init();
		kvr_hooks.teardown = kvr_sdrl_so_teardown;
		ASSERT_EQ(socreate(AF_LOCAL, &pri, SOCK_STREAM, 0, td->td_ucred, td), 0);
		ASSERT_EQ(socreate(AF_LOCAL, &far, SOCK_STREAM, 0, td->td_ucred, td), 0);
		ASSERT_EQ(soconnect2(pri, far), 0);
	}
	void TearDown() override
	{
		// The sockets go first, while the data layer, IHA and the teardown hook are still in place
		// to release their replication records. After that the layers come down in the reverse of
		// the order SetUp brought them up.
		if (pri != nullptr)
			(void)soclose(pri);
		if (far != nullptr)
			(void)soclose(far);
		kvr_sdrl_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_hooks = saved_hooks;
		kvr_sdrl_ops = nullptr;
		KvrConnTest::TearDown();
	}

	// Every message this engine sent since the last look.
	std::vector<sdrl_wire_msg> sent()
	{
		// Messages may still sit in connection 1's output queue. They are pushed out until the
		// queue is empty, otherwise the read below would miss them and a test for silence could
		// pass wrongly.
		while (!kvr_kkcm_outqs[1].q.empty())
			EXPECT_EQ(kvr_kkcm_output(1), 0);
		std::vector<uint8_t> b = peer_read(1);
		std::vector<sdrl_wire_msg> out;
		// Walks the byte stream message by message: a header has 12 bytes, and the big-endian
		// length at offset 4 counts the header too. Messages of 44 and 40 bytes are cut at offsets
		// 0 and 44, and the walk ends at 84.
		for (size_t at = 0; at + 12 <= b.size();) {
			uint32_t len = be32_get(&b[at + 4]);
			EXPECT_GE(len, 12u);
			// A length under 12 would move the walk by too little, and a length of 0 not at all,
			// so it stops here instead of looping; a length past the end would read outside the
			// buffer.
			if (len < 12 || at + len > b.size())
				break;
			out.push_back({b[at], b[at + 1], {b.begin() + long(at), b.begin() + long(at + len)}});
			at += len;
		}
		return out;
	}
	// Keeps the data layer's messages and throws the others away for good. A test that wants to
	// see an IHA message must call sent() instead, since a second look finds nothing.
	std::vector<sdrl_wire_msg> sent_sdrl()
	{
		std::vector<sdrl_wire_msg> out;
		for (sdrl_wire_msg &m : sent())
			if (m.type == KVR_IPC_SDRL)
				out.push_back(m);
		return out;
	}
	// One call makes one packet and so, on a replicating socket, one record. MSG_DONTWAIT turns a
	// lack of room into EWOULDBLOCK, which the throttle and room tests check, where a blocking
	// send would hang the test.
	int write(struct socket *so, const std::string &s)
	{
		mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
		m_copyback(m, 0, int(s.size()), s.data());
		// sosend takes the amount to send from the packet header when it is given a chain instead
		// of a uio, so the length is set to the size of the text.
		m_pkthdr(m).len = int(s.size());
		return sosend(so, nullptr, nullptr, m, nullptr, MSG_DONTWAIT, td);
	}
	// Takes what is there now, up to 8192 bytes, without waiting. An empty string stands for no
	// data, end of stream and any error alike, so tests of the stream's end look at the socket's
	// state as well.
	std::string read(struct socket *so)
	{
		std::string out(8192, '\0');
		iovec iov = {out.data(), out.size()};
		uio u = kernel_uio(&iov, 0, UIO_READ, td);
		int flags = MSG_DONTWAIT;
		int error = soreceive(so, nullptr, &u, nullptr, nullptr, &flags);
		// The uio counts down what is left to fill: after five bytes uio_resid is 8187, and 8192 -
		// 8187 leaves a string of 5.
		out.resize(error == 0 ? out.size() - size_t(u.uio_resid) : 0);
		return out;
	}
	// Speaks as the backup, straight into the receive handler. A handle of 0 means the primary's
	// own, read through k; after the primary is closed the caller must pass the handle itself,
	// which keeps k from being touched.
	int ack(uint8_t acktype, uint32_t seq, uint8_t rej = 0, kvr_handle h = 0,
	    uint32_t len = KVR_SDRL_ACK_LEN)
	{
		kvr_sdrl_ack a = {};
		a.handle = h != 0 ? h : k->kvs_entry.handle;
		a.acktype = acktype;
		a.rej = rej;
		a.seq = seq;
		kvr_sdrl_ack_wire w;
		kvr_sdrl_ack_put(&w, a);
		std::vector<uint8_t> b(reinterpret_cast<uint8_t *>(&w),
		    reinterpret_cast<uint8_t *>(&w) + sizeof w);
		// Cuts the message to the asked length, so that the chain and the length told to the
		// handler agree even for the short message of 43 bytes.
		b.resize(len);
		return kvr_sdrl_recv_msg(chain_of(b), KVR_IPC_SDRL, KVR_SDRL_ACK, len);
	}
	// Registers the primary and pairs it; the backup acknowledges each
	// handshake message. Returns the handshake's SDRL messages.
	std::vector<sdrl_wire_msg> start()
	{
		kvr_handle h;
		EXPECT_EQ(kvr_sdrl_setup_primary(pri, &h, td, &k), 0);
		EXPECT_EQ(kvr_iha_pri_sock_init(k, &TWIN), 0);
		kvr_iha_msg msg = {};
		// The backup's answer to INIT, with the handles seen from the sender: the receiver is the
		// primary just registered, the sender is the twin. Just the first KVR_IHA_ACKLEN bytes of
		// the structure are delivered.
		kkcm_hdr_set(&msg.hdr, KVR_IPC_IHA, KVR_IHA_IPC_SUBTYPE_INIT_ACK, KVR_IHA_VERSION,
		    KVR_IHA_ACKLEN);
		be64_put(msg.rcv_handle, h);
		be64_put(msg.snd_handle, TWIN);
		std::vector<uint8_t> b(reinterpret_cast<uint8_t *>(&msg),
		    reinterpret_cast<uint8_t *>(&msg) + KVR_IHA_ACKLEN);
		EXPECT_EQ(kvr_iha_msg_handler(chain_of(b), KVR_IPC_IHA, KVR_IHA_IPC_SUBTYPE_INIT_ACK,
		    KVR_IHA_ACKLEN), 0);
		std::vector<sdrl_wire_msg> all;
		// Acknowledging a handshake message brings out the next one, so the loop goes on until a
		// round finds nothing sent. The limit of 20 rounds keeps a handshake that never finishes
		// from hanging the test; the five messages of the first test need at most six.
		for (int round = 0; round < 20; round++) {
			std::vector<sdrl_wire_msg> now = sent_sdrl();
			if (now.empty())
				break;
			for (sdrl_wire_msg &m : now) {
				all.push_back(m);
				// A handshake acknowledgement names the subtype it answers and carries sequence 0;
				// numbered records start at 1 after the handshake.
				EXPECT_EQ(ack(m.subtype, 0), 0);
			}
		}
		return all;
	}
};

// The 2500 waiting bytes leave as 1000, 1000 and 500. MORE is set on the first two, and its
// absence on the third tells the twin that the receive buffer is complete and the send buffer
// comes next.
TEST_F(KvrSdrlTest, TheHandshakeSendsParametersThenBothBuffersInPieces)
{
	// 2500 bytes wait in the primary's receive buffer when replication starts.
	ASSERT_EQ(write(far, std::string(2500, 'r')), 0);
	std::vector<sdrl_wire_msg> hs = start();
	struct piece {
		uint8_t subtype;
		uint32_t dlen;
		uint16_t sdflags;
	} want[] = {
	    {KVR_SDRL_HANDSHAKE_PARAMS, 0, 0},
	    {KVR_SDRL_RCV_DATA_REPLICATE, 1000, KVR_SDRL_F_HANDSHAKE | KVR_SDRL_F_MORE},
	    {KVR_SDRL_RCV_DATA_REPLICATE, 1000, KVR_SDRL_F_HANDSHAKE | KVR_SDRL_F_MORE},
	    {KVR_SDRL_RCV_DATA_REPLICATE, 500, KVR_SDRL_F_HANDSHAKE},
	    {KVR_SDRL_SND_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE},	// empty: one message
	};
	// An assertion and not an expectation, because the loop below uses the same index for both
	// lists.
	ASSERT_EQ(hs.size(), std::size(want));
	for (size_t i = 0; i < hs.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(hs[i].subtype, want[i].subtype);
		EXPECT_EQ(hs[i].b[2], KVR_SDRL_VERSION);
		// The parameters have a layout of their own, so this branch ends with continue before the
		// replicate header is decoded.
		if (want[i].subtype == KVR_SDRL_HANDSHAKE_PARAMS) {
			ASSERT_EQ(hs[i].b.size(), KVR_SDRL_PARAMS_LEN);
			kvr_sdrl_params p;
			kvr_sdrl_params_get(reinterpret_cast<const kvr_sdrl_params_wire *>(hs[i].b.data()),
			    &p);
			EXPECT_EQ(p.handle, TWIN);
			// The buffer limits travel in the parameters because the twin sizes its own buffers
			// from them before any data arrives.
			EXPECT_EQ(p.snd_mbmax, pri->so_snd.sb_hiwat);
			EXPECT_EQ(p.rcv_mbmax, pri->so_rcv.sb_hiwat);
			continue;
		}
		kvr_sdrl_repl r = hs[i].repl();
		EXPECT_EQ(r.handle, TWIN);
		EXPECT_EQ(r.seq, 0u);
		EXPECT_EQ(r.dlen, want[i].dlen);
		EXPECT_EQ(r.sdflags, want[i].sdflags);
		EXPECT_EQ(hs[i].b.size(), KVR_SDRL_REPL_LEN + r.dlen);
		EXPECT_EQ(hs[i].data(), std::string(r.dlen, 'r'));
	}
	// KVS_PRI is in the mask to show that it has been cleared: a registered socket carries
	// KVS_PRI, a replicating one KVS_PRI_REPL in its place.
	EXPECT_EQ(k->kvs_sv.kvr_flags & (KVS_PRI | KVS_PRI_REPL | KVS_ACTIVE),
	    KVS_PRI_REPL | KVS_ACTIVE);
	EXPECT_EQ(k->kvs_sdrl_state, KVR_SDRL_ST_REPLICATING);
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INITIALIZED);
	EXPECT_EQ(kvr_seen(KVR_EV_PRI_INIT_DONE).size(), 1u);
	// The buffered data stays the daemon's to read.
	EXPECT_EQ(read(pri).size(), 2500u);
}

TEST_F(KvrSdrlTest, AHandshakeAckOutOfTurnEndsReplication)
{
	kvr_handle h;
	ASSERT_EQ(kvr_sdrl_setup_primary(pri, &h, td, &k), 0);
	// Registering the same socket again is refused with EEXIST, and the first registration stays
	// usable, as the rest of the test goes on with it.
	EXPECT_EQ(kvr_sdrl_setup_primary(pri, &h, td, &k), EEXIST);
	ASSERT_EQ(kvr_iha_pri_sock_init(k, &TWIN), 0);
	// The state is set by hand where start() would deliver the INIT_ACK. This leaves the handshake
	// just after its first message, with the parameters sent and not yet answered.
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INIT_ACK;
	ASSERT_EQ(kvr_sdrl_pri_initialize(k), 0);
	ASSERT_EQ(sent_sdrl().size(), 1u);
	EXPECT_EQ(ack(KVR_SDRL_SND_DATA_REPLICATE, 0), EOPNOTSUPP) << "parameters were asked";
	// A wrong answer takes both layers back: IHA to uninitialized and the data layer to no state,
	// with one failed handshake counted.
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
	EXPECT_EQ(k->kvs_sdrl_state, KVR_SDRL_ST_NONE);
	EXPECT_EQ(kvr_sdrl_stat_get(KVR_SDRL_STAT_HANDSHAKE_FAILS), 1u);
}

// Checks the central promise: what the peer has seen, the backup already has. A record is copied
// to the backup and held, and the acknowledgement of its number releases that record and no later
// one.
TEST_F(KvrSdrlTest, ARecordReachesTheProtocolOnlyWhenAcknowledged)
{
	(void)start();
	ASSERT_EQ(write(pri, "first"), 0);
	ASSERT_EQ(write(pri, "second"), 0);
	std::vector<sdrl_wire_msg> m = sent_sdrl();
	ASSERT_EQ(m.size(), 2u);
	EXPECT_EQ(m[0].subtype, KVR_SDRL_RECORD_REPLICATE);
	EXPECT_EQ(m[0].repl().seq, 1u);
	EXPECT_EQ(m[1].repl().seq, 2u);
	EXPECT_EQ(m[0].repl().handle, TWIN);
	EXPECT_EQ(m[0].data(), "first");
	EXPECT_EQ(m[1].data(), "second");
	EXPECT_EQ(read(far), "") << "nothing before the acknowledgement";
	// A held record leaves the socket waiting for an acknowledgement with the timer running, so a
	// silent backup cannot hold the stream for ever.
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACK_WAIT);
	EXPECT_TRUE(callout_pending(&k->kvs_sdrl_timer));
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	EXPECT_EQ(read(far), "first");
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 2), 0);
	EXPECT_EQ(read(far), "second");
	EXPECT_EQ(k->kvs_held.sb_cc, 0u);
	// start() has also acknowledged the handshake's messages, yet the count is 2: this statistic
	// covers the acknowledgements of records.
	EXPECT_EQ(kvr_sdrl_stat_get(KVR_SDRL_STAT_ACKS), 2u);
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
}

TEST_F(KvrSdrlTest, RefusedAcknowledgementsUnreplicateWithTheStreamIntact)
{
	struct row {
		// Two records are out, numbered 1 and 2. An acknowledgement has to name the oldest, so 2
		// is refused with EADDRNOTAVAIL; number 1 is the right one but carries a rejection, which
		// gives ECANCELED.
		const char *what;
		uint32_t seq;
		uint8_t rej;
		int error;
	} rows[] = {
	    {"not the oldest record", 2, 0, EADDRNOTAVAIL},
	    {"rejected", 1, 3, ECANCELED},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		(void)start();
		ASSERT_EQ(write(pri, "one"), 0);
		ASSERT_EQ(write(pri, "two"), 0);
		(void)sent();
		EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, c.seq, c.rej), c.error);
		// The whole flag word is compared, so a forgotten KVS_ACK_WAIT, KVS_THROTTLED or
		// KVS_ACTIVE would fail here too.
		EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI) << "registered, not replicating";
		EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
		EXPECT_EQ(read(far), "onetwo") << "held records go out in order";
		EXPECT_FALSE(callout_pending(&k->kvs_sdrl_timer));
		std::vector<sdrl_wire_msg> m = sent();
		ASSERT_EQ(m.size(), 1u);
		EXPECT_EQ(m[0].type, KVR_IPC_IHA) << "the backup is told";
		// Unreplicated, the socket writes straight to its protocol.
		ASSERT_EQ(write(pri, "three"), 0);
		EXPECT_EQ(read(far), "three");
		// The old primary is still registered and setting it up again would give EEXIST, so each
		// row hands the next one a fresh pair. The messages from the closing are then thrown away.
		ASSERT_EQ(soclose(pri), 0);
		ASSERT_EQ(soclose(far), 0);
		ASSERT_EQ(socreate(AF_LOCAL, &pri, SOCK_STREAM, 0, td->td_ucred, td), 0);
		ASSERT_EQ(socreate(AF_LOCAL, &far, SOCK_STREAM, 0, td->td_ucred, td), 0);
		ASSERT_EQ(soconnect2(pri, far), 0);
		(void)sent();
	}
	// An acknowledgement with nothing held.
	(void)start();
	// With nothing held there is no record the backup could mean. The answer is ENOENT, and
	// replication ends as for the other refusals.
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), ENOENT);
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
}

TEST_F(KvrSdrlTest, ThrottleHoldsRecordsUntilTheBackupAsksForThemAgain)
{
	(void)start();
	ASSERT_EQ(write(pri, "a"), 0);
	ASSERT_EQ(write(pri, "b"), 0);
	(void)sent();
	// A throttle is a rejection code but no failure: the call returns 0, and record 1 stays held
	// along with record 2.
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1, KVR_SDRL_REJ_THROTTLE), 0);
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_THROTTLED);
	EXPECT_TRUE(so_kvr_blocked(pri)) << "writers wait";
	// The refused write leaves nothing behind, neither a held record nor a number, which is why
	// the stream at the end reads "ab" and just two records are sent again.
	EXPECT_EQ(write(pri, "c"), EWOULDBLOCK);
	EXPECT_EQ(read(far), "");
	// One period throttled: the timer waits on.
	kvr_sdrl_int_timeout(k);
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
	EXPECT_TRUE(callout_pending(&k->kvs_sdrl_timer));
	// The removal sends every held record again, marked.
	EXPECT_EQ(ack(KVR_SDRL_PRI_THROTTLE_REMOVE, 0), 0);
	std::vector<sdrl_wire_msg> m = sent_sdrl();
	ASSERT_EQ(m.size(), 2u);
	// The records keep their first numbers, 1 and 2, when they are sent again; the flag is what
	// tells the backup that they are repeats.
	for (size_t i = 0; i < 2; i++) {
		EXPECT_EQ(m[i].repl().seq, i + 1);
		EXPECT_EQ(m[i].repl().sdflags & KVR_SDRL_F_RETRANSMIT, KVR_SDRL_F_RETRANSMIT);
		EXPECT_EQ(m[i].data(), i == 0 ? "a" : "b");
	}
	EXPECT_FALSE(k->kvs_sv.kvr_flags & KVS_THROTTLED);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 2), 0);
	EXPECT_EQ(read(far), "ab");
	// A removal without a throttle ends replication.
	EXPECT_EQ(ack(KVR_SDRL_PRI_THROTTLE_REMOVE, 0), EINVAL);
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
}

TEST_F(KvrSdrlTest, ABackupThatNeverReadsEndsReplicationWithinTwoPeriods)
{
	(void)start();
	ASSERT_EQ(write(pri, "w1"), 0);
	ASSERT_EQ(write(pri, "w2"), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1, KVR_SDRL_REJ_THROTTLE), 0);
	// The first expiry under a throttle is let pass and the second ends replication. Both are run
	// by hand, so no real time goes by.
	kvr_sdrl_int_timeout(k);
	EXPECT_EQ(read(far), "");
	kvr_sdrl_int_timeout(k);
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
	EXPECT_EQ(read(far), "w1w2") << "the stream goes out directly";
	EXPECT_EQ(kvr_seen(KVR_EV_PRI_UNREPLICATE).back().kvr_status, 39u);
}

TEST_F(KvrSdrlTest, ASecondThrottleEndsReplication)
{
	(void)start();
	ASSERT_EQ(write(pri, "x"), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1, KVR_SDRL_REJ_THROTTLE), 0);
	// The repeated throttle is refused with EINVAL, and the held record goes out through the
	// unreplication rather than being lost.
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1, KVR_SDRL_REJ_THROTTLE), EINVAL);
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
	EXPECT_EQ(read(far), "x");
}

// At each expiry the timer asks whether an acknowledgement came since it was armed. Here the
// answer is yes for the first run, which arms it again for record 2, and no for the second, which
// ends replication.
TEST_F(KvrSdrlTest, TheTimerEndsReplicationAfterAPeriodWithoutAcknowledgement)
{
	(void)start();
	ASSERT_EQ(write(pri, "1"), 0);
	ASSERT_EQ(write(pri, "2"), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	// Acknowledged since armed, one still out: armed again.
	kvr_sdrl_int_timeout(k);
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACK_WAIT);
	EXPECT_TRUE(callout_pending(&k->kvs_sdrl_timer));
	EXPECT_EQ(read(far), "1");
	// A whole period without: replication ends, the record goes out.
	kvr_sdrl_int_timeout(k);
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
	EXPECT_EQ(kvr_sdrl_stat_get(KVR_SDRL_STAT_TIMEOUTS), 1u);
	EXPECT_EQ(read(far), "2");
	EXPECT_EQ(kvr_seen(KVR_EV_PRI_UNREPLICATE).back().kvr_status, 39u);
}

// Record 2 is out and unanswered when the timer fires, but the acknowledgement of record 1 came in
// the same period. Judging by the oldest record alone would end replication over a record sent a
// moment ago.
TEST_F(KvrSdrlTest, ARecordSentJustBeforeTheTimerFiresHasAWholePeriod)
{
	(void)start();
	ASSERT_EQ(write(pri, "1"), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	// The timer armed for "1" runs on; "2" goes out just before it fires.
	ASSERT_EQ(write(pri, "2"), 0);
	kvr_sdrl_int_timeout(k);
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE) << "acknowledged since the timer was armed";
	EXPECT_EQ(kvr_sdrl_stat_get(KVR_SDRL_STAT_TIMEOUTS), 0u);
	EXPECT_TRUE(callout_pending(&k->kvs_sdrl_timer));
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 2), 0);
	EXPECT_EQ(read(far), "12");
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
}

// The retransmissions after a throttle are answered within a period of
// their own, not within what is left of the one the throttle counted.
TEST_F(KvrSdrlTest, RecordsSentAgainAfterAThrottleGetAWholePeriod)
{
	(void)start();
	ASSERT_EQ(write(pri, "a"), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1, KVR_SDRL_REJ_THROTTLE), 0);
	// Uses up the one expiry that a throttle is allowed and leaves the timer armed again, so the
	// next expiry would end replication unless the removal starts afresh.
	kvr_sdrl_int_timeout(k);
	ASSERT_TRUE(callout_pending(&k->kvs_sdrl_timer));
	// A second of the throttled period goes by before the removal.
	static int chan;
	(void)tsleep(&chan, PRI_MAX_TIMESHARE, "later", hz);
	EXPECT_EQ(ack(KVR_SDRL_PRI_THROTTLE_REMOVE, 0), 0);
	EXPECT_TRUE(callout_pending(&k->kvs_sdrl_timer));
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACK_WAIT);
	// c_time is the tick at which the callout fires, so the difference is the time left. It must
	// be the whole period although a second has gone by. The subtraction is unsigned, which keeps
	// it right when the tick counter wraps.
	EXPECT_EQ(int(uint32_t(k->kvs_sdrl_timer.c_time) - uint32_t(ticks)),
	    KVR_SDRL_ACK_TIMEOUT * hz);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	EXPECT_EQ(read(far), "a");
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
}

TEST_F(KvrSdrlTest, AllAcknowledgedLeavesTheTimerUnarmed)
{
	(void)start();
	ASSERT_EQ(write(pri, "1"), 0);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	(void)callout_stop(&k->kvs_sdrl_timer);
	// The callout was stopped first, so a pending one afterwards could come just from this call.
	// With nothing outstanding the handler neither arms it nor takes the quiet period for a lost
	// backup.
	kvr_sdrl_int_timeout(k);
	EXPECT_FALSE(callout_pending(&k->kvs_sdrl_timer));
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
}

TEST_F(KvrSdrlTest, AFullHeldBufferSendsTheRecordDirectly)
{
	(void)start();
	// The limit lets "small" be held with its header but not the 100 bytes that follow. The second
	// write still succeeds: replication ends, the held record goes out first and the new one
	// behind it, so the order is kept.
	k->kvs_held.sb_hiwat = 60;	// the header and a few bytes
	ASSERT_EQ(write(pri, "small"), 0);
	EXPECT_EQ(write(pri, std::string(100, 'z')), 0) << "the record went out";
	EXPECT_EQ(read(far), "small" + std::string(100, 'z'));
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
	EXPECT_EQ(kvr_seen(KVR_EV_PRI_UNREPLICATE).back().kvr_status, 36u);
}

// What waits for the backup counts against the writer's room as if it sat
// in the send buffer: the writer cannot have more outstanding than the
// buffer holds, so the twin (whose send buffer is at least as large) has
// room for every record, and a fast writer does not end replication.
TEST_F(KvrSdrlTest, HeldRecordsCountAgainstTheWritersRoom)
{
	(void)start();
	(void)sbreserve(&pri->so_snd, 1000, pri, nullptr);
	// The sums against a room of 1000: 600 are held, another 600 would make 1200 and is refused,
	// 400 fills it exactly. Acknowledging the first record takes 600 off and leaves 400, after
	// which 600 fit again.
	ASSERT_EQ(write(pri, std::string(600, 'a')), 0);
	EXPECT_EQ(so_kvr_reserve(pri), 600);
	EXPECT_EQ(write(pri, std::string(600, 'b')), EWOULDBLOCK) << "1200 outstanding in 1000";
	ASSERT_EQ(write(pri, std::string(400, 'c')), 0);
	EXPECT_EQ(so_kvr_reserve(pri), 1000);
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	EXPECT_EQ(so_kvr_reserve(pri), 400);
	EXPECT_EQ(read(far), std::string(600, 'a'));
	ASSERT_EQ(write(pri, std::string(600, 'd')), 0);
	// Losing the transport releases both held records in order and brings the reserved room back
	// to 0; a reservation left behind would shrink the writer's room for good.
	kvr_sdrl_cleanup(KKCM_CLEANUP_PEER_GONE);
	EXPECT_EQ(so_kvr_reserve(pri), 0);
	EXPECT_EQ(read(far), std::string(400, 'c') + std::string(600, 'd'));
	// The cleanup above took the data layer down. It is set up again because TearDown runs its own
	// cleanup.
	kvr_sdrl_init();
}

TEST_F(KvrSdrlTest, TransportCleanupGivesEveryHeldRecordToTheProtocol)
{
	(void)start();
	for (const char *s : {"r1", "r2", "r3"})
		ASSERT_EQ(write(pri, s), 0);
	EXPECT_EQ(read(far), "");
	kvr_sdrl_cleanup(KKCM_CLEANUP_PEER_GONE);
	EXPECT_EQ(read(far), "r1r2r3");
	EXPECT_EQ(k->kvs_sv.kvr_flags, KVS_PRI);
	// The status tells the ways of ending apart: 38 for the lost transport here, 39 when the timer
	// gives up and 36 when the held buffer is full.
	EXPECT_EQ(kvr_seen(KVR_EV_PRI_UNREPLICATE).back().kvr_status, 38u);
	kvr_sdrl_init();
}

TEST_F(KvrSdrlTest, MessagesRefusedAtTheDoorChangeNothing)
{
	(void)start();
	ASSERT_EQ(write(pri, "kept"), 0);
	(void)sent();
	const kvr_handle mine = k->kvs_entry.handle;
	// Each row spoils one thing about an acknowledgement whose number, 1, is the right one. If a
	// check came too late, "kept" would reach the far end or the pair would lose KVS_ACTIVE.
	struct row {
		const char *what;
		uint8_t acktype;
		kvr_handle h;
		uint32_t len;
		int error;
	} rows[] = {
	    {"short", KVR_SDRL_RECORD_REPLICATE, mine, 43, EINVAL},
	    {"no such handle", KVR_SDRL_RECORD_REPLICATE, mine + 100, 44, ENOENT},
	    {"stale handle", KVR_SDRL_RECORD_REPLICATE, mine + (1ull << 32), 44, EBADF},
	    {"unknown ack type", 9, mine, 44, EOPNOTSUPP},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(ack(c.acktype, 1, 0, c.h, c.len), c.error);
		EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
		EXPECT_EQ(read(far), "");
	}
	// Subtypes the master does not take, and one past the table.
	for (uint8_t st : {uint8_t(KVR_SDRL_NULL_MSG), uint8_t(KVR_SDRL_PRI_THROTTLE_REMOVE), uint8_t(7)}) {
		std::vector<uint8_t> b(44);
		EXPECT_EQ(kvr_sdrl_recv_msg(chain_of(b), KVR_IPC_SDRL, st, 44), EOPNOTSUPP);
	}
	// A record for a handle of no twin is answered by nothing.
	std::vector<uint8_t> b(40);
	// Refused with an error to the caller but without a message to the sender, unlike a bad record
	// for a real twin, which is answered with a rejection.
	EXPECT_EQ(kvr_sdrl_recv_msg(chain_of(b), KVR_IPC_SDRL, KVR_SDRL_RECORD_REPLICATE, 40),
	    EBADF);
	EXPECT_TRUE(sent().empty());
	// The right acknowledgement still works, which proves that the record stayed held through all
	// the refusals.
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	EXPECT_EQ(read(far), "kept");
}

// A close, or the end of the send side, waits for the backup to answer the
// records still held, so that the stream ends behind every one of them;
// a backup that stays silent has the timer end replication, which sends
// them; a socket that may not wait is unreplicated at once.
TEST_F(KvrSdrlTest, TheStreamEndsBehindEveryHeldRecord)
{
	enum backup { ANSWERS, SILENT, NO_WAIT };
	struct row {
		const char *what;
		bool close;
		backup b;
		int unrepl_status;	// -1: stays replicated to the end
	} rows[] = {
	    {"close, acknowledged meanwhile", true, ANSWERS, -1},
	    {"close, the backup silent", true, SILENT, 39},
	    {"close, non-blocking", true, NO_WAIT, 0},
	    {"shutdown, acknowledged meanwhile", false, ANSWERS, -1},
	    {"shutdown, the backup silent", false, SILENT, 39},
	    {"shutdown, non-blocking", false, NO_WAIT, 0},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		// Each row counts the unreplicate events and expects none or exactly one, so those of the
		// row before must go.
		kvr_events_seen.clear();
		// The first row uses the pair from SetUp; every row closes both ends and leaves null
		// pointers, so the later rows build a new pair here.
		if (pri == nullptr) {
			ASSERT_EQ(socreate(AF_LOCAL, &pri, SOCK_STREAM, 0, td->td_ucred, td), 0);
			ASSERT_EQ(socreate(AF_LOCAL, &far, SOCK_STREAM, 0, td->td_ucred, td), 0);
			ASSERT_EQ(soconnect2(pri, far), 0);
		}
		(void)start();
		ASSERT_EQ(write(pri, "r1"), 0);
		ASSERT_EQ(write(pri, "r2"), 0);
		(void)sent();
		EXPECT_EQ(read(far), "");
		// The backup's answers come in the transport's thread while the
		// closer waits; here a callout under the stack's lock stands in.
		callout answer;
		callout_init(&answer, 0);
		// Half a second lies well inside the acknowledgement period, so the closer must be seen to
		// wait and the timer must not fire. Record 1 is answered before record 2, since the oldest
		// has to come first.
		if (c.b == ANSWERS)
			(void)callout_reset(&answer, hz / 2, [](void *arg) {
				auto *t = static_cast<KvrSdrlTest *>(arg);
				EXPECT_EQ(t->ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
				EXPECT_EQ(t->ack(KVR_SDRL_RECORD_REPLICATE, 2), 0);
			}, this);
		if (c.b == NO_WAIT)
			pri->so_state |= SS_NBIO;
		const int began = ticks;
		if (c.close) {
			ASSERT_EQ(soclose(pri), 0);
			pri = nullptr;
		} else {
			ASSERT_EQ(soshutdown(pri, SHUT_WR), 0);
		}
		// Measured before the callout is drained, so that the drain does not count as waiting. The
		// drain itself is needed because the callout lives on this stack frame and goes away with
		// the row.
		const int waited = ticks - began;
		(void)callout_drain(&answer);
		EXPECT_EQ(read(far), "r1r2");
		// Reading the data first and then finding the receive side shut shows the order: the end
		// of stream did not overtake the held records.
		EXPECT_TRUE(far->so_rcv.sb_state & SBS_CANTRCVMORE) << "the end comes after them";
		std::vector<kvr_event> un = kvr_seen(KVR_EV_PRI_UNREPLICATE);
		if (c.unrepl_status < 0) {
			EXPECT_TRUE(un.empty());
			EXPECT_GE(waited, hz / 2);
		} else {
			ASSERT_EQ(un.size(), 1u);
			EXPECT_EQ(un[0].kvr_status, uint32_t(c.unrepl_status));
			if (c.b == NO_WAIT)
				EXPECT_EQ(waited, 0);
			else
				EXPECT_GE(waited, KVR_SDRL_ACK_TIMEOUT * hz);
		}
		// A silent period is noticed at an expiry of the timer, so giving up takes at least one
		// period and at most two.
		EXPECT_LE(waited, 2 * KVR_SDRL_ACK_TIMEOUT * hz);
		// After a shutdown the socket and its record still exist, so the flags can be checked and
		// the close is left to do. In a close row k must not be read any more.
		if (!c.close) {
			if (c.unrepl_status < 0)
				EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
			ASSERT_EQ(soclose(pri), 0);
			pri = nullptr;
		}
		ASSERT_EQ(soclose(far), 0);
		far = nullptr;
	}
}

TEST_F(KvrSdrlTest, ClosingAReplicatedSocketTellsTheBackupAndFreesTheHandle)
{
	(void)start();
	ASSERT_EQ(write(pri, "held"), 0);
	(void)sent();
	// Copied before the close, which releases the record that k points to.
	kvr_handle h = k->kvs_entry.handle;
	ASSERT_EQ(soclose(pri), 0);
	pri = nullptr;
	std::vector<sdrl_wire_msg> m = sent();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, KVR_IPC_IHA);
	EXPECT_EQ(m[0].subtype, KVR_IHA_IPC_SUBTYPE_UNREPLICATE_AM_SEC);
	kvsock *gone;
	// A handle that was in use and removed gives EIDRM, while one that was never given out gives
	// ENOENT. The difference lets a late acknowledgement be dropped with 0 instead of being
	// reported as an error.
	EXPECT_EQ(kvr_sys_handle_lookup(&h, &gone), EIDRM) << "late messages drop quietly";
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1, 0, h), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// The handle of the played master. The tests put it in as the twin's peer, and acks() checks that
// each acknowledgement is addressed to it.
constexpr kvr_handle MASTER = 0x0100000500000001ull;

// The backup's side: the twin and the send snoop socket, each one end of a
// local stream pair; the test plays the master.
struct KvrSdrlSecTest : KvrSdrlTest {
	// twin_so receives the master's unread input and unacknowledged output; snoop_so gives the
	// daemon a copy of the records. The far ends complete the stream pairs. A test that closes one
	// of these must clear its pointer, as TearDown closes the rest.
	struct socket *twin_so = nullptr, *twin_far = nullptr, *snoop_so = nullptr,
		      *snoop_far = nullptr;
	kvsock *twin = nullptr;
	kvr_handle th = 0;
	int saved_scale = 0;

	void SetUp() override
	{
		// The base comes first because the pair below can be made just when IHA and the data layer
		// are up.
		KvrSdrlTest::SetUp();
		saved_scale = kvr_sdrl_sb_percent_scale;
		for (struct socket **p : {&twin_so, &twin_far, &snoop_so, &snoop_far})
			ASSERT_EQ(socreate(AF_LOCAL, p, SOCK_STREAM, 0, td->td_ucred, td), 0);
		ASSERT_EQ(soconnect2(twin_so, twin_far), 0);
		ASSERT_EQ(soconnect2(snoop_so, snoop_far), 0);
		ASSERT_EQ(kvr_sdrl_pair_create(twin_so, snoop_so, &th, &twin), 0);
		twin->kvs_peer_handle = MASTER;
	}
	void TearDown() override
	{
		// The pair is closed before the base takes the layers down. The two global settings also
		// go back, since they would otherwise size the buffers of later tests.
		for (struct socket *so : {twin_so, twin_far, snoop_so, snoop_far})
			if (so != nullptr)
				(void)soclose(so);
		kvr_sdrl_sb_percent_scale = saved_scale;
		kvr_sdrl_tcp_unacked_size = 0;
		KvrSdrlTest::TearDown();
	}
	// Looked up through the twin on every call, so it follows when a split replaces the twin. It
	// must not be used once the pair has been closed.
	kvsock *snoop() { return twin->kvs_sibling; }
	// Plays the master's data messages: header, then alen bytes of address, then the text. The
	// handle is th, so after a split the message goes to the newest pair.
	int deliver(uint8_t subtype, uint32_t seq, uint16_t sdflags, const std::string &data,
	    uint32_t alen = 0)
	{
		kvr_sdrl_repl r = {};
		r.handle = th;
		r.seq = seq;
		r.sdflags = sdflags;
		r.alen = alen;
		r.dlen = uint32_t(data.size());
		std::vector<uint8_t> b(KVR_SDRL_REPL_LEN + alen);
		kvr_sdrl_repl_put(reinterpret_cast<kvr_sdrl_repl_wire *>(b.data()), subtype, r);
		// The address is zero bytes apart from the first, which holds its length as a BSD sockaddr
		// does. That is enough for tests where having an address at all is the mistake.
		if (alen != 0)
			b[KVR_SDRL_REPL_LEN] = uint8_t(alen);
		b.insert(b.end(), data.begin(), data.end());
		return kvr_sdrl_recv_msg(chain_of(b), KVR_IPC_SDRL, subtype, uint32_t(b.size()));
	}
	// The keepalive option is set so that a test can see it arrive on the twin's socket, and the
	// two sizes are separate because each buffer is scaled on its own.
	int params(uint32_t snd, uint32_t rcv)
	{
		kvr_sdrl_params p = {};
		p.handle = th;
		p.options = SO_KEEPALIVE;
		p.snd_mbmax = snd;
		p.rcv_mbmax = rcv;
		p.snd_lowat = 7;
		kvr_sdrl_params_wire w;
		kvr_sdrl_params_put(&w, p);
		std::vector<uint8_t> b(reinterpret_cast<uint8_t *>(&w),
		    reinterpret_cast<uint8_t *>(&w) + sizeof w);
		return kvr_sdrl_recv_msg(chain_of(b), KVR_IPC_SDRL, KVR_SDRL_HANDSHAKE_PARAMS,
		    KVR_SDRL_PARAMS_LEN);
	}
	// The master's INIT reaches IHA, which starts the data layer.
	void init()
	{
		kvr_iha_msg msg = {};
		kkcm_hdr_set(&msg.hdr, KVR_IPC_IHA, KVR_IHA_IPC_SUBTYPE_INIT, KVR_IHA_VERSION,
		    KVR_IHA_MSGLEN);
		be64_put(msg.rcv_handle, th);
		be64_put(msg.snd_handle, MASTER);
		std::vector<uint8_t> b(reinterpret_cast<uint8_t *>(&msg),
		    reinterpret_cast<uint8_t *>(&msg) + KVR_IHA_MSGLEN);
		ASSERT_EQ(kvr_iha_msg_handler(chain_of(b), KVR_IPC_IHA, KVR_IHA_IPC_SUBTYPE_INIT,
		    KVR_IHA_MSGLEN), 0);
	}
	// The acknowledgements sent since the last look.
	std::vector<kvr_sdrl_ack> acks()
	{
		std::vector<kvr_sdrl_ack> out;
		for (sdrl_wire_msg &m : sent_sdrl()) {
			EXPECT_EQ(m.subtype, KVR_SDRL_ACK);
			EXPECT_EQ(m.b.size(), KVR_SDRL_ACK_LEN);
			kvr_sdrl_ack a;
			kvr_sdrl_ack_get(reinterpret_cast<const kvr_sdrl_ack_wire *>(m.b.data()), &a);
			EXPECT_EQ(a.handle, MASTER);
			out.push_back(a);
		}
		return out;
	}
	// Runs the whole handshake with empty buffers. The order is fixed: INIT, parameters, receive
	// buffer, send buffer; a step out of turn ends the pair. The acknowledgements are thrown away
	// so that a test sees just those of its own records, whose numbers start at 1.
	void replicating()
	{
		init();
		ASSERT_EQ(params(8192, 8192), 0);
		ASSERT_EQ(deliver(KVR_SDRL_RCV_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, ""), 0);
		ASSERT_EQ(deliver(KVR_SDRL_SND_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, ""), 0);
		(void)sent();
	}
};

TEST_F(KvrSdrlSecTest, TheHandshakeFillsTheTwinAndTheRecordsFlowToBothSockets)
{
	init();
	EXPECT_EQ(twin->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INIT);
	EXPECT_EQ(params(4000, 6000), 0);
	EXPECT_EQ(twin_so->so_options & SO_KEEPALIVE, SO_KEEPALIVE);
	// MORE keeps the twin in the receive buffer's part of the handshake; the next piece comes
	// without it and closes that part.
	EXPECT_EQ(deliver(KVR_SDRL_RCV_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE | KVR_SDRL_F_MORE,
	    "in1"), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RCV_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, "in2"), 0);
	EXPECT_EQ(deliver(KVR_SDRL_SND_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, "unacked"), 0);
	std::vector<kvr_sdrl_ack> a = acks();
	uint8_t want[] = {KVR_SDRL_HANDSHAKE_PARAMS, KVR_SDRL_RCV_DATA_REPLICATE,
	    KVR_SDRL_RCV_DATA_REPLICATE, KVR_SDRL_SND_DATA_REPLICATE};
	ASSERT_EQ(a.size(), std::size(want));
	for (size_t i = 0; i < a.size(); i++) {
		EXPECT_EQ(a[i].acktype, want[i]);
		EXPECT_EQ(a[i].rej, KVR_SDRL_ACCEPT);
	}
	// The six bytes are "in1" and "in2" joined; the seven below are "unacked".
	EXPECT_EQ(twin_so->so_rcv.sb_cc, 6u) << "the master's unread input";
	EXPECT_EQ(twin_so->so_snd.sb_cc, 7u) << "the master's unacknowledged output";
	// Both sockets of the pair change together from KVS_SEC to KVS_SEC_REPL and become active, as
	// records are stored in both.
	for (kvsock *r : {twin, snoop()})
		EXPECT_EQ(r->kvs_sv.kvr_flags & (KVS_SEC | KVS_SEC_REPL | KVS_ACTIVE),
		    KVS_SEC_REPL | KVS_ACTIVE);
	EXPECT_EQ(twin->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INITIALIZED);
	// Records: the twin's send buffer and the daemon's copy.
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 1, 0, "hello"), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 2, 0, "world"), 0);
	a = acks();
	ASSERT_EQ(a.size(), 2u);
	EXPECT_EQ(a[1].seq, 2u);
	EXPECT_EQ(a[1].dlen, 5u);
	// The handshake's 7 bytes and two records of 5 make 17. The snoop socket has just the 10 bytes
	// of the records: output from before replication is not copied to the daemon.
	EXPECT_EQ(twin_so->so_snd.sb_cc, 17u);
	EXPECT_EQ(read(snoop_so), "helloworld");
}

TEST_F(KvrSdrlSecTest, TheSnoopBuffersFollowTheScale)
{
	// At 200 the master's 10000 and 20000 become 20000 and 40000; at 150 the table expects them
	// unchanged. An unacked size of 5000 replaces the twin's send size alone, while the snoop
	// buffer keeps following the scaled value. Results above sb_max_adj are cut to it, as for
	// 4000000.
	struct row {
		int scale, unacked;
		uint32_t snd, rcv;
		u_long twin_snd, twin_rcv, snoop_rcv;
	} rows[] = {
	    {150, 0, 10000, 20000, 10000, 20000, 10000},
	    {200, 0, 10000, 20000, 20000, 40000, 20000},
	    {200, 5000, 10000, 20000, 5000, 40000, 20000},
	    {200, 0, 4000000, 4000, sb_max_adj, 8000, sb_max_adj},
	};
	for (const row &c : rows) {
		// Puts both settings into the one number that the trace prints: 200 and 5000 show as
		// 20005000.
		SCOPED_TRACE(c.scale * 100000 + c.unacked);
		kvr_sdrl_sb_percent_scale = c.scale;
		kvr_sdrl_tcp_unacked_size = c.unacked;
		// Taking the parameters moves the twin on to waiting for data, so each row puts both
		// states back by hand instead of going through a new INIT.
		twin->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_INIT;
		twin->kvs_sdrl_state = KVR_SDRL_SEC_ST_PARAMS_WAIT;
		EXPECT_EQ(params(c.snd, c.rcv), 0);
		EXPECT_EQ(twin_so->so_snd.sb_hiwat, c.twin_snd);
		EXPECT_EQ(twin_so->so_rcv.sb_hiwat, c.twin_rcv);
		EXPECT_EQ(snoop_so->so_rcv.sb_hiwat, c.snoop_rcv);
	}
}

TEST_F(KvrSdrlSecTest, RefusedRecordsAreRejectedAndEndThePair)
{
	struct row {
		const char *what;
		uint32_t seq, alen;
		u_int twin_room;
		uint8_t rej;
	} rows[] = {
	    {"a sequence gap", 2, 0, 8192, 1},
	    {"a stream record with an address", 1, 16, 8192, 3},
	    {"no room in the twin", 1, 0, 3, 4},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		// Each row is a new replication whose first record is 1. With the old number left in place
		// the second and third rows would be refused for a gap and not for the reason they test.
		twin->kvs_seq = 0;
		replicating();
		// Set after the handshake, because the parameters size this buffer and would undo it. In
		// the last row 3 bytes of room meet a record of 4.
		ASSERT_EQ(sbreserve(&twin_so->so_snd, c.twin_room, twin_so, nullptr), 1);
		EXPECT_NE(deliver(KVR_SDRL_RECORD_REPLICATE, c.seq, 0, "data", c.alen), 0);
		std::vector<kvr_sdrl_ack> a = acks();
		ASSERT_FALSE(a.empty());
		EXPECT_EQ(a[0].rej, c.rej);
		EXPECT_EQ(twin->kvs_sv.kvr_flags, KVS_SEC | KVS_RCV_SNOOP) << "back to a split pair";
		EXPECT_EQ(snoop()->kvs_sv.kvr_flags, KVS_SEC | KVS_SND_SNOOP);
		EXPECT_EQ(read(snoop_so), "");
		// Unreplication cleared the peer and marked the pair as ended. These three lines make it
		// look newly split again, so that the next row's INIT is accepted.
		twin->kvs_peer_handle = MASTER;
		twin->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_UNINITIALIZED;
		twin->kvs_sv.kvr_flags &= ~KVS_PEER_UNREPLICATED;
	}
}

TEST_F(KvrSdrlSecTest, ASlowDaemonThrottlesTheMasterUntilItReads)
{
	replicating();
	// With 600 bytes of room, record 1 (400) fits and record 2 would make 800, which sets the
	// throttle.
	ASSERT_EQ(sbreserve(&snoop_so->so_rcv, 600, snoop_so, nullptr), 1);
	const std::string r1(400, 'a'), r2(400, 'b'), r3(100, 'c');
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 1, 0, r1), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 2, 0, r2), 0);
	std::vector<kvr_sdrl_ack> a = acks();
	ASSERT_EQ(a.size(), 2u);
	EXPECT_EQ(a[1].rej, KVR_SDRL_REJ_THROTTLE);
	EXPECT_EQ(a[1].seq, 2u);
	EXPECT_TRUE(snoop()->kvs_sv.kvr_flags & KVS_THROTTLED);
	// Held back: neither stored nor acknowledged.
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 3, 0, r3), 0);
	EXPECT_TRUE(acks().empty());
	// Record 3 would have fitted beside record 1, but storing it ahead of record 2 would break the
	// order, so it is counted as pending: 400 + 100 = 500.
	EXPECT_EQ(snoop()->kvs_pending_len, 500u);
	// The daemon reads; the master is asked to send again.
	EXPECT_EQ(read(snoop_so), r1);
	a = acks();
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].acktype, KVR_SDRL_PRI_THROTTLE_REMOVE);
	EXPECT_TRUE(snoop()->kvs_sv.kvr_flags & KVS_THROTTLE_OFF_SENT);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 2, KVR_SDRL_F_RETRANSMIT, r2), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 3, KVR_SDRL_F_RETRANSMIT, r3), 0);
	a = acks();
	ASSERT_EQ(a.size(), 2u);
	EXPECT_EQ(a[0].rej, KVR_SDRL_ACCEPT);
	EXPECT_EQ(a[1].rej, KVR_SDRL_ACCEPT);
	EXPECT_FALSE(snoop()->kvs_sv.kvr_flags & (KVS_THROTTLED | KVS_THROTTLE_OFF_SENT));
	EXPECT_EQ(read(snoop_so), r2 + r3);
	// 400 + 400 + 100. Records 2 and 3 each came twice, so a twin that stored the copies it held
	// back would show more.
	EXPECT_EQ(twin_so->so_snd.sb_cc, 900u) << "each record once in the twin";
}

// The records sent again after a removal all carry the retransmission
// flag; when the snoop socket fills again among them, the throttle set
// then holds the rest back like any other record (its removal not yet
// sent), and the pair goes on.
TEST_F(KvrSdrlSecTest, ARetransmittedRecordMeetingANewThrottleIsHeldBack)
{
	replicating();
	// After the removal record 2 takes 400 of the 600 bytes, and record 3 would make 700, so the
	// throttle comes back in the middle of the repeats.
	ASSERT_EQ(sbreserve(&snoop_so->so_rcv, 600, snoop_so, nullptr), 1);
	const std::string r1(400, 'a'), r2(400, 'b'), r3(300, 'c'), r4(100, 'd');
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 1, 0, r1), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 2, 0, r2), 0);
	EXPECT_EQ(read(snoop_so), r1);
	(void)acks();
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 2, KVR_SDRL_F_RETRANSMIT, r2), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 3, KVR_SDRL_F_RETRANSMIT, r3), 0);
	std::vector<kvr_sdrl_ack> a = acks();
	ASSERT_EQ(a.size(), 2u);
	EXPECT_EQ(a[0].rej, KVR_SDRL_ACCEPT);
	EXPECT_EQ(a[1].rej, KVR_SDRL_REJ_THROTTLE) << "the snoop socket is full again";
	// Record 4 carries the retransmission flag, but a new throttle is set whose removal has not
	// been sent. The flag alone must not let it through; it joins record 3 as pending, 300 + 100 =
	// 400.
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 4, KVR_SDRL_F_RETRANSMIT, r4), 0);
	EXPECT_TRUE(acks().empty());
	EXPECT_TRUE(snoop()->kvs_sv.kvr_flags & KVS_ACTIVE);
	EXPECT_TRUE(twin->kvs_sv.kvr_flags & KVS_ACTIVE);
	EXPECT_EQ(snoop()->kvs_pending_len, 400u);
}

TEST_F(KvrSdrlSecTest, HandshakeMessagesOutOfTurnEndThePair)
{
	struct row {
		const char *what;
		uint8_t subtype;
		uint16_t sdflags;
	} rows[] = {
	    {"data before parameters", KVR_SDRL_RCV_DATA_REPLICATE, KVR_SDRL_F_HANDSHAKE},
	    {"send buffer first", KVR_SDRL_SND_DATA_REPLICATE, KVR_SDRL_F_HANDSHAKE},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		init();
		EXPECT_EQ(deliver(c.subtype, 0, c.sdflags, "x"), EOPNOTSUPP);
		EXPECT_EQ(twin->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
		// The refused piece must not leave its byte in the twin, where it would mix with the data
		// of a later handshake.
		EXPECT_EQ(twin_so->so_rcv.sb_cc, 0u);
		(void)sent();
		twin->kvs_peer_handle = MASTER;
		twin->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_UNINITIALIZED;
		twin->kvs_sv.kvr_flags &= ~KVS_PEER_UNREPLICATED;
	}
	// A stream piece with an address is refused.
	init();
	ASSERT_EQ(params(8192, 8192), 0);
	EXPECT_EQ(deliver(KVR_SDRL_RCV_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, "x", 16), EOPNOTSUPP);
}

TEST_F(KvrSdrlSecTest, ClosingTheTwinReleasesThePairAndTellsTheMaster)
{
	replicating();
	// Closing one socket of the pair is enough: the snoop socket loses its replication record but
	// stays open, and TearDown closes it.
	ASSERT_EQ(soclose(twin_so), 0);
	twin_so = nullptr;
	std::vector<sdrl_wire_msg> m = sent();
	ASSERT_EQ(m.size(), 1u);
	EXPECT_EQ(m[0].type, KVR_IPC_IHA);
	EXPECT_EQ(m[0].subtype, KVR_IHA_IPC_SUBTYPE_UNREPLICATE_PRI);
	EXPECT_EQ(snoop_so->so_kvr, nullptr);
	EXPECT_EQ(deliver(KVR_SDRL_RECORD_REPLICATE, 1, 0, "late"), 0) << "dropped quietly";
	EXPECT_TRUE(sent().empty());
}

} // namespace
} // namespace kernel

#include "netkvr/kvr_actions.h"
#include "sys/uio.h"

namespace kernel {
namespace {

// Gives the big-endian form of a handle for the records passed to the action table. Events read
// back through kvr_seen() are compared with plain values instead.
uint64_t
wire64(uint64_t v)
{
	uint64_t w;
	be64_put(&w, v);
	return w;
}

// The daemon's split, merge and close requests, through the action table.
struct KvrSplitTest : KvrSdrlSecTest {
	// The receive and send snoop descriptors of the latest split, or -1 before the first.
	int rfd = -1, sfd = -1;

	// Asks for a new pair and, on success, points the inherited th and twin at it, so that
	// deliver() and replicating() then speak to that pair. A test that still needs the earlier
	// pair must save its values first.
	int split(uint64_t master = MASTER, int op = KVR_OP_ADD_AND_GET)
	{
		kvr_event rec = {};
		rec.kvr_pri_handle = wire64(master);
		rec.kvr_arg1 = AF_LOCAL;
		rec.kvr_arg2 = SOCK_STREAM;
		rec.kvr_pid = 42;
		// The two argument fields are used both ways: family and type go in, the receive and send
		// snoop descriptors come out.
		int error = kvr_action_split(op, &rec);
		if (error == 0) {
			rfd = rec.kvr_arg1;
			sfd = rec.kvr_arg2;
			th = be64_get(&rec.kvr_sec_handle);
			EXPECT_EQ(kvr_sys_handle_lookup(&th, &twin), 0);
		}
		return error;
	}
	int merge(int a, int b, int *fd)
	{
		kvr_event rec = {};
		rec.kvr_arg1 = a;
		rec.kvr_arg2 = b;
		int error = kvr_action_merge(KVR_OP_CHANGE_AND_GET, &rec);
		*fd = rec.kvr_arg1;
		return error;
	}
	// Tells whether the descriptor exists and allows the given access; a closed one and one
	// without the right mode both give false. The reference taken by a successful lookup is
	// dropped at once, so asking does not keep the file open.
	bool open_for(int fd, bool write)
	{
		file *fp;
		int error = write ? fget_write(td, fd, &fp) : fget_read(td, fd, &fp);
		if (error == 0)
			(void)fdrop(fp, td);
		return error == 0;
	}
};

TEST_F(KvrSplitTest, ASplitGivesTwoReadOnlyDescriptorsOfOnePair)
{
	// The request has to return the descriptors and the handle, so an operation that only adds is
	// refused; a split also needs a known master handle.
	EXPECT_EQ(split(MASTER, KVR_OP_ADD), EINVAL);
	EXPECT_EQ(split(kvr_handle_unknown_glob), EINVAL);
	ASSERT_EQ(split(), 0);
	EXPECT_TRUE(open_for(rfd, false));
	EXPECT_FALSE(open_for(rfd, true)) << "a snoop socket is read-only";
	EXPECT_FALSE(open_for(sfd, true));
	EXPECT_EQ(twin->kvs_peer_handle, MASTER);
	EXPECT_EQ(twin->kvs_sibling->kvs_peer_handle, MASTER);
	EXPECT_EQ(twin->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNINITIALIZED);
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_SPLIT);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].kvr_pri_handle, MASTER);
	EXPECT_EQ(ev[0].kvr_sec_handle, th);
	EXPECT_EQ(ev[0].kvr_pid, 42u);
	kvr_event rec = {};
	rec.kvr_arg1 = rfd;
	rec.kvr_arg2 = sfd;
	EXPECT_EQ(kvr_action_close(KVR_OP_DELETE, &rec), 0);
	EXPECT_FALSE(open_for(rfd, false));
	EXPECT_FALSE(open_for(sfd, false));
	kvsock *gone;
	EXPECT_EQ(kvr_sys_handle_lookup(&th, &gone), EIDRM);
}

TEST_F(KvrSplitTest, AMergeTurnsTheReplicatingTwinIntoTheDaemonsSocket)
{
	ASSERT_EQ(split(), 0);
	int fd = -1;
	EXPECT_EQ(merge(rfd, sfd, &fd), EINVAL) << "not replicating yet";
	replicating();
	ASSERT_TRUE(twin->kvs_sv.kvr_flags & KVS_ACTIVE);
	// Saved because the second split overwrites the members. That second pair exists to supply a
	// send snoop that belongs to another twin.
	int other_rfd = rfd, other_sfd = sfd;
	kvsock *first = twin;
	kvr_handle first_h = th;
	ASSERT_EQ(split(), 0);
	struct row {
		const char *what;
		int a, b;
	} rows[] = {
	    {"two receive snoops", other_rfd, other_rfd},
	    {"reversed", other_sfd, other_rfd},
	    {"two pairs", other_rfd, sfd},
	};
	// The merge wants the receive snoop first and the send snoop of the same pair second. A
	// refused request must leave the first pair replicating and its descriptors open, or the valid
	// merge below could not succeed.
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(merge(c.a, c.b, &fd), EINVAL);
		EXPECT_TRUE(first->kvs_sv.kvr_flags & KVS_ACTIVE);
		EXPECT_TRUE(open_for(other_sfd, false));
	}
	ASSERT_EQ(merge(other_rfd, other_sfd, &fd), 0);
	// The daemon keeps the number of its receive descriptor, which now stands for an ordinary
	// socket without a replication record and may be written to.
	EXPECT_EQ(fd, other_rfd);
	EXPECT_TRUE(open_for(fd, true)) << "writable after the merge";
	EXPECT_FALSE(open_for(other_sfd, false)) << "the send snoop descriptor is gone";
	struct socket *so;
	ASSERT_EQ(fgetsock(td, fd, &so, nullptr), 0);
	EXPECT_EQ(so->so_kvr, nullptr);
	fputsock(so);
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_MERGE);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].kvr_pri_handle, MASTER);
	EXPECT_EQ(ev[0].kvr_sec_handle, first_h);
	EXPECT_TRUE(sent().empty()) << "the master is not told";
	// The merged descriptor is closed like any file, while the second pair is still split and goes
	// through the close action.
	close_args a = {fd};
	EXPECT_EQ(close(td, &a), 0);
	kvr_event rec = {};
	rec.kvr_arg1 = rfd;
	rec.kvr_arg2 = sfd;
	EXPECT_EQ(kvr_action_close(KVR_OP_DELETE, &rec), 0);
}

} // namespace
} // namespace kernel

namespace kernel {
namespace {

// Datagram sockets of the local family bound to paths: each record
// carries the address it was sent to.
struct KvrSdrlDgramTest : KvrSdrlSecTest {
	// Sends to the primary before replication starts, so that a datagram with a sender is waiting
	// in its receive buffer.
	struct socket *queue_from = nullptr;

	// A null path leaves the socket unbound. The caller owns the result and has to close it or
	// store it where TearDown will.
	struct socket *dgram(const char *path)
	{
		struct socket *so;
		EXPECT_EQ(socreate(AF_LOCAL, &so, SOCK_DGRAM, 0, td->td_ucred, td), 0);
		if (path != nullptr) {
			sockaddr_un sun = path_addr(path);
			EXPECT_EQ(sobind(so, reinterpret_cast<sockaddr *>(&sun), td), 0);
		}
		return so;
	}
	int send_to(struct socket *so, const char *path, const std::string &s)
	{
		sockaddr_un sun = path_addr(path);
		mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
		m_copyback(m, 0, int(s.size()), s.data());
		m_pkthdr(m).len = int(s.size());
		return sosend(so, reinterpret_cast<sockaddr *>(&sun), nullptr, m, nullptr, MSG_DONTWAIT,
		    td);
	}
	void TearDown() override
	{
		if (queue_from != nullptr)
			(void)soclose(queue_from);
		KvrSdrlSecTest::TearDown();
	}
};

TEST_F(KvrSdrlDgramTest, TheMasterReplicatesDatagramsWithTheirAddresses)
{
	ASSERT_EQ(soclose(pri), 0);
	ASSERT_EQ(soclose(far), 0);
	pri = dgram("/kvr-pri");
	far = dgram("/kvr-dst");
	queue_from = dgram(nullptr);
	ASSERT_EQ(send_to(queue_from, "/kvr-pri", "queued"), 0);
	std::vector<sdrl_wire_msg> hs = start();
	// Parameters, one message for the one queued datagram, and one for the empty send buffer.
	// Datagrams are not cut up or joined like stream bytes, since each carries its own address.
	ASSERT_EQ(hs.size(), 3u);
	kvr_sdrl_repl r = hs[1].repl();
	EXPECT_EQ(hs[1].subtype, KVR_SDRL_RCV_DATA_REPLICATE);
	EXPECT_EQ(r.sdflags, KVR_SDRL_F_HANDSHAKE) << "one record, no more";
	EXPECT_GT(r.alen, 0u) << "the sender's address";
	EXPECT_EQ(hs[1].data(), "queued");
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE);
	// A datagram waits for its acknowledgement, then goes to its address.
	ASSERT_EQ(send_to(pri, "/kvr-dst", "dgram1"), 0);
	std::vector<sdrl_wire_msg> m = sent_sdrl();
	ASSERT_EQ(m.size(), 1u);
	r = m[0].repl();
	sockaddr_un want = path_addr("/kvr-dst");
	ASSERT_EQ(r.alen, want.sun_len);
	// The destination address stands directly behind the header and is compared byte for byte, as
	// the twin has to send to the same place after a switchover.
	EXPECT_EQ(memcmp(m[0].b.data() + KVR_SDRL_REPL_LEN, &want, want.sun_len), 0);
	EXPECT_EQ(m[0].data(), "dgram1");
	EXPECT_EQ(read(far), "");
	EXPECT_EQ(ack(KVR_SDRL_RECORD_REPLICATE, 1), 0);
	EXPECT_EQ(read(far), "dgram1");
	// Half duplex: the socket's own sends pass replication by.
	ASSERT_EQ(kvr_sdrl_pri_half_duplex(k), 0);
	ASSERT_EQ(send_to(pri, "/kvr-dst", "direct"), 0);
	EXPECT_EQ(read(far), "direct");
	EXPECT_TRUE(sent_sdrl().empty());
	// The handshake copied the datagram to the backup without taking it out of the receive buffer.
	EXPECT_EQ(read(pri), "queued") << "the daemon still reads what was queued";
}

TEST_F(KvrSdrlDgramTest, TheBackupGivesTheDaemonEachDatagramWithItsAddress)
{
	for (struct socket *so : {twin_so, twin_far, snoop_so, snoop_far})
		ASSERT_EQ(soclose(so), 0);
	// twin_so and snoop_so get new sockets on the next lines; the far ends do not, so they are
	// cleared to keep TearDown from closing them twice.
	twin_far = snoop_far = nullptr;
	twin_so = dgram(nullptr);
	snoop_so = dgram(nullptr);
	ASSERT_EQ(kvr_sdrl_pair_create(twin_so, snoop_so, &th, &twin), 0);
	twin->kvs_peer_handle = MASTER;
	init();
	ASSERT_EQ(params(8192, 8192), 0);
	sockaddr_un from = path_addr("/kvr-peer");
	EXPECT_EQ(deliver(KVR_SDRL_RCV_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, "in", 0), EOPNOTSUPP)
	    << "a datagram needs its address";
	// Again, with the address.
	twin->kvs_peer_handle = MASTER;
	// The refusal ended the pair, so the peer, the state and the flag are put back by hand before
	// the handshake is tried again from INIT.
	twin->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_UNINITIALIZED;
	twin->kvs_sv.kvr_flags &= ~KVS_PEER_UNREPLICATED;
	init();
	ASSERT_EQ(params(8192, 8192), 0);
	// Does the work of deliver() with a real address behind the header, whose length comes from
	// sun_len. deliver() itself serves below for the messages without an address.
	auto with_addr = [&](uint8_t subtype, uint32_t seq, uint16_t sdflags, const std::string &d) {
		kvr_sdrl_repl r = {};
		r.handle = th;
		r.seq = seq;
		r.sdflags = sdflags;
		r.alen = from.sun_len;
		r.dlen = uint32_t(d.size());
		std::vector<uint8_t> b(KVR_SDRL_REPL_LEN);
		kvr_sdrl_repl_put(reinterpret_cast<kvr_sdrl_repl_wire *>(b.data()), subtype, r);
		const uint8_t *a = reinterpret_cast<const uint8_t *>(&from);
		b.insert(b.end(), a, a + from.sun_len);
		b.insert(b.end(), d.begin(), d.end());
		return kvr_sdrl_recv_msg(chain_of(b), KVR_IPC_SDRL, subtype, uint32_t(b.size()));
	};
	EXPECT_EQ(with_addr(KVR_SDRL_RCV_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, "in"), 0);
	// An empty send buffer is announced by a message without data, which needs no address even on
	// a datagram socket.
	EXPECT_EQ(deliver(KVR_SDRL_SND_DATA_REPLICATE, 0, KVR_SDRL_F_HANDSHAKE, ""), 0);
	ASSERT_TRUE(twin->kvs_sv.kvr_flags & KVS_ACTIVE);
	EXPECT_EQ(read(twin_so), "in");
	(void)sent();
	EXPECT_EQ(with_addr(KVR_SDRL_RECORD_REPLICATE, 1, 0, "out"), 0);
	std::vector<kvr_sdrl_ack> a = acks();
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].rej, KVR_SDRL_ACCEPT);
	EXPECT_EQ(read(snoop_so), "out");
	// Number 2 is the one expected next, so the refusal is due to the missing address. The code,
	// 3, is the same one a stream record gets for having an address.
	EXPECT_NE(deliver(KVR_SDRL_RECORD_REPLICATE, 2, 0, "noaddr"), 0);
	a = acks();
	ASSERT_EQ(a.size(), 1u);
	EXPECT_EQ(a[0].rej, 3) << "address missing";
}

} // namespace
} // namespace kernel
