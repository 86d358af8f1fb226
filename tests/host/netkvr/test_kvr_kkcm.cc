// The connection manager's framing over a pair of connected stream
// sockets standing in for the TCP connections between the engines: the
// header checks, the client registry, queued messages and the word that
// announces the next one, received messages handed to their clients, the
// faults that end the connections, and the cleanup.

#include "kkcm_fixture.h"
#include "netkvr/kvr_kkcm.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/protosw.h"
#include "sys/uio.h"

namespace kernel {
namespace {

TEST_F(KvrKkcmTest, HeaderChecks)
{
	struct row {
		uint8_t type;
		uint32_t len;
		int error;
	} rows[] = {
	    {KVR_IPC_IHA, 12, 0},	// a header alone is a message
	    {KVR_IPC_PRL, 400, 0},
	    {KVR_IPC_NONE, 40, 0},	// passes; it has no client
	    {5, 40, EINVAL},
	    {255, 40, EINVAL},
	    {KVR_IPC_SDRL, 11, EINVAL},
	    {KVR_IPC_SDRL, 0, EINVAL},
	    {KVR_IPC_SDRL, 8192, 0},	// the high-water mark itself
	    {KVR_IPC_SDRL, 8193, EINVAL},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(testing::Message() << int(c.type) << "/" << c.len);
		kkcm_hdr h;
		kkcm_hdr_set(&h, c.type, 0, 1, c.len);
		EXPECT_EQ(kkcm_hdr_check(&h, 8192), c.error);
	}
}

TEST_F(KvrKkcmTest, ClientsRegisterOnceInTheirSlots)
{
	EXPECT_EQ(kvr_kkcm_client_register(0, &recorder), 1);
	EXPECT_EQ(kvr_kkcm_client_register(5, &recorder), 1);
	EXPECT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &recorder), 0);
	EXPECT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &recorder), 1);
	EXPECT_EQ(kkcm_clients[KKCM_CLIENT_SDRL], &recorder);
	kvr_kkcm_client_unregister(KKCM_CLIENT_SDRL);
	EXPECT_EQ(kkcm_clients[KKCM_CLIENT_SDRL], nullptr);
	// Each type has its client; type 4 none.
	const uint8_t want[5] = {1, 2, 3, 4, 0};
	for (int t = 0; t < 5; t++)
		EXPECT_EQ(kvr_ipc_msg_to_client[t], want[t]);
}

TEST_F(KvrKkcmTest, EachMessageAnnouncesTheOneQueuedBehindIt)
{
	ASSERT_EQ(send(KVR_IPC_SDRL, 1, 40), 0);
	ASSERT_EQ(send(KVR_IPC_IHA, 2, 28), 0);
	ASSERT_EQ(send(KVR_IPC_SDRL, 4, 44), 0);
	ASSERT_EQ(send(KVR_IPC_PRL, 0, 60), 0);	// the other connection
	EXPECT_EQ(kvr_ipc_msg_send(nullptr, KVR_IPC_SDRL, 1, 40, 1), EINVAL);
	EXPECT_EQ(kvr_kkcm_output(1), 0);
	std::vector<uint8_t> wire = peer_read(1);
	ASSERT_EQ(wire.size(), 40u + 28u + 44u);
	const uint32_t next[3] = {28, 44, 0}, at[3] = {0, 40, 68};
	for (int i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(be32_get(&wire[at[i] + 8]), next[i]);
	}
	EXPECT_EQ(wire[40], KVR_IPC_IHA);
	EXPECT_EQ(wire[42], 2) << "IHA's version";
	EXPECT_TRUE(peer_read(0).empty()) << "not sent yet";
	EXPECT_EQ(kvr_kkcm_output(0), 0);
	std::vector<uint8_t> prl = peer_read(0);
	ASSERT_EQ(prl.size(), 60u);
	EXPECT_EQ(be32_get(&prl[8]), 0u);
}

TEST_F(KvrKkcmTest, ReceivedMessagesReachTheirClientsWhole)
{
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &recorder), 0);
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_IHA, &recorder), 0);
	// A header alone, a message that announces the next, the next, and
	// one for type 4, which has no client and is dropped.
	peer_write(1, message(KVR_IPC_IHA, 3, 12));
	peer_write(1, message(KVR_IPC_SDRL, 1, 40, 52));
	std::vector<uint8_t> half = message(KVR_IPC_SDRL, 5, 52);
	peer_write(1, std::vector<uint8_t>(half.begin(), half.begin() + 20));
	EXPECT_EQ(kvr_kkcm_input(1), 0);
	ASSERT_EQ(handled.size(), 2u) << "the third is not all there";
	EXPECT_EQ(next_msg_lengths[1], 52u) << "known from the word of its predecessor";
	peer_write(1, std::vector<uint8_t>(half.begin() + 20, half.end()));
	peer_write(1, message(KVR_IPC_NONE, 0, 16));
	EXPECT_EQ(kvr_kkcm_input(1), 0);
	ASSERT_EQ(handled.size(), 3u);
	EXPECT_EQ(handled[0].type, KVR_IPC_IHA);
	EXPECT_EQ(handled[0].len, 12u);
	EXPECT_EQ(handled[1].len, 40u);
	EXPECT_EQ(handled[2].subtype, 5);
	EXPECT_EQ(handled[2].bytes, half);
	EXPECT_EQ(kkcm_cleanup_pending, 0);
	EXPECT_EQ(kvr_kkcm_input(1), 0);
	EXPECT_EQ(handled.size(), 3u) << "type 4 dropped";
	EXPECT_EQ(kkcm_cleanup_pending, 0);
}

TEST_F(KvrKkcmTest, BadInputEndsTheConnections)
{
	struct row {
		const char *what;
		std::vector<uint8_t> bytes;
	} rows[] = {
	    {"length 11", message(KVR_IPC_SDRL, 1, 11)},
	    {"type 5", message(5, 0, 40)},
	    {"longer than the receive buffer", message(KVR_IPC_SDRL, 1, 1u << 20)},
	};
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &recorder), 0);
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		std::vector<uint8_t> head(c.bytes.begin(), c.bytes.begin() + 12);
		peer_write(1, head);
		EXPECT_NE(kvr_kkcm_input(1), 0);
		EXPECT_EQ(kkcm_cleanup_reason_pending, KKCM_CLEANUP_CONN_ERROR);
		EXPECT_TRUE(handled.empty());
		// Drain and start again.
		(void)peer_read(1);
		(void)kvr_kkcm_sockets[1]->so_proto;
		kvr_kkcm_cleanup(kkcm_cleanup_reason_pending);
		ASSERT_EQ(kvr_kkcm_sockets[1], nullptr);
		(void)soclose(peer[0]);
		(void)soclose(peer[1]);
		for (int k = 0; k < 2; k++) {
			struct socket *a, *b;
			ASSERT_EQ(socreate(AF_LOCAL, &a, SOCK_STREAM, 0, td->td_ucred, td), 0);
			ASSERT_EQ(socreate(AF_LOCAL, &b, SOCK_STREAM, 0, td->td_ucred, td), 0);
			ASSERT_EQ(soconnect2(a, b), 0);
			kvr_kkcm_sockets[k] = a;
			peer[k] = b;
		}
	}
}

// The connection's segments cut the stream anywhere: a message read whole
// reaches its client with a packet header that counts the message (the
// clients check it against the message's length), whether its bytes came
// in one write, in pieces, or behind the end of the message before it.
TEST_F(KvrKkcmTest, AMessageReadInPiecesCountsItsWholeLength)
{
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_PRL, &recorder), 0);
	std::vector<uint8_t> prev = message(KVR_IPC_PRL, 0, 60);
	std::vector<uint8_t> msg = message(KVR_IPC_PRL, 0, 1560);
	struct row {
		const char *what;
		std::vector<size_t> cuts;	// where the writes end, in the two messages
	} rows[] = {
	    {"one write each", {60}},
	    {"the header alone first", {60, 72}},
	    {"a short piece first", {60, 90}},
	    {"behind the message before it", {90}},
	    {"in three pieces", {30, 500, 1000}},
	};
	for (const row &c : rows) {
		SCOPED_TRACE(c.what);
		handled.clear();
		std::vector<uint8_t> both(prev);
		both.insert(both.end(), msg.begin(), msg.end());
		size_t at = 0;
		for (size_t cut : c.cuts) {
			peer_write(1, std::vector<uint8_t>(both.begin() + long(at), both.begin() + long(cut)));
			at = cut;
		}
		peer_write(1, std::vector<uint8_t>(both.begin() + long(at), both.end()));
		for (int turn = 0; turn < 4 && handled.size() < 2; turn++)
			EXPECT_EQ(kvr_kkcm_input(1), 0);
		ASSERT_EQ(handled.size(), 2u);
		EXPECT_EQ(handled[0].pktlen, 60);
		EXPECT_EQ(handled[1].pktlen, 1560);
		EXPECT_EQ(handled[1].bytes, msg);
	}
}

TEST_F(KvrKkcmTest, AnAnnouncedLengthThatDisagreesWithItsMessageEndsTheConnections)
{
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &recorder), 0);
	peer_write(1, message(KVR_IPC_SDRL, 1, 40, 30));	// the next is 52
	peer_write(1, message(KVR_IPC_SDRL, 5, 52));
	EXPECT_NE(kvr_kkcm_input(1), 0);
	EXPECT_EQ(handled.size(), 1u);
	EXPECT_EQ(kkcm_cleanup_reason_pending, KKCM_CLEANUP_CONN_ERROR);
}

TEST_F(KvrKkcmTest, APeerThatClosesEndsTheConnections)
{
	(void)soclose(peer[0]);
	peer[0] = nullptr;
	EXPECT_NE(kvr_kkcm_input(0), 0);
	EXPECT_EQ(kkcm_cleanup_reason_pending, KKCM_CLEANUP_CONN_ERROR);
}

TEST_F(KvrKkcmTest, TheFirstCleanupReasonWinsAndTheCleanupDropsEverything)
{
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_PSRM, &recorder), 0);
	ASSERT_EQ(send(KVR_IPC_SDRL, 1, 40), 0);
	ASSERT_EQ(send(KVR_IPC_PSRM, 3, 16), 0);
	kvr_kkcm_mark_cleanup(KKCM_CLEANUP_KDB);
	kvr_kkcm_mark_cleanup(KKCM_CLEANUP_MASTERSHIP);
	EXPECT_EQ(kkcm_cleanup_reason_pending, KKCM_CLEANUP_KDB);
	EXPECT_NE(kvr_kkcm_output(1), 0);
	EXPECT_TRUE(peer_read(1).empty()) << "nothing goes while a cleanup waits";
	kvr_kkcm_cleanup(kkcm_cleanup_reason_pending);
	EXPECT_EQ(cleanups, std::vector<int>{KKCM_CLEANUP_KDB});
	EXPECT_EQ(kkcm_clients_initialized, 0);
	EXPECT_EQ(kkcm_cleanup_pending, 0);
	EXPECT_EQ(kvr_kkcm_sockets[0], nullptr);
	EXPECT_EQ(kvr_kkcm_sockets[1], nullptr);
	EXPECT_TRUE(kvr_kkcm_outqs[0].q.empty());
	EXPECT_TRUE(kvr_kkcm_outqs[1].q.empty());
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_CLEANUP);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].kvr_status, uint32_t(KKCM_CLEANUP_KDB));
	// With no socket a message is dropped with a log line.
	EXPECT_EQ(send(KVR_IPC_SDRL, 1, 40), 0);
	EXPECT_TRUE(kvr_kkcm_outqs[1].q.empty());
}

TEST_F(KvrKkcmTest, AFullSendBufferMarksTheQueueBlockedAndMessagesGoWhole)
{
	// The other engine stops reading: the producers keep queuing and
	// learn of it from the result; nothing is sent in part.
	int queued = 0, r = 0;
	while (queued < 1000 && (r = send(KVR_IPC_SDRL, 1, 1000)) == 0) {
		queued++;
		EXPECT_EQ(kvr_kkcm_output(1), 0);
	}
	ASSERT_EQ(r, -1) << "the buffer never filled";
	queued++;
	EXPECT_NE(kvr_kkcm_outqs[1].flags & KKCM_OUTQ_BLOCKED, 0u);
	EXPECT_FALSE(kvr_kkcm_outqs[1].q.empty());
	EXPECT_EQ(kkcm_cleanup_pending, 0);
	// Once it reads again the rest follows, each message whole.
	size_t bytes = 0;
	for (int round = 0; round < 1000 && bytes < size_t(queued) * 1000; round++) {
		std::vector<uint8_t> w = peer_read(1);
		bytes += w.size();
		EXPECT_EQ(kvr_kkcm_output(1), 0);
	}
	EXPECT_EQ(bytes, size_t(queued) * 1000);
	EXPECT_TRUE(kvr_kkcm_outqs[1].q.empty());
	EXPECT_EQ(send(KVR_IPC_SDRL, 1, 40), 0) << "no longer blocked";
}

TEST_F(KvrKkcmTest, TracesCarryTheHeadOfEachMessage)
{
	struct row {
		uint8_t type, subtype;
		int size;
	} rows[] = {{0, 1, 29}, {0, 0, 28}, {0, 4, 28}, {0, 5, -1}, {1, 1, 40}, {1, 3, 40},
	    {1, 4, 44}, {1, 5, 52}, {1, 0, -1}, {2, 0, 220}, {2, 2, 28}, {2, 3, 16}, {2, 4, 24},
	    {2, 5, -1}, {3, 0, 60}, {3, 1, 56}, {3, 2, -1}, {4, 0, -1}};
	for (const row &c : rows)
		EXPECT_EQ(kvr_trace_ipc_size(c.type, c.subtype), c.size)
		    << int(c.type) << "/" << int(c.subtype);
	kvr_rts.listening = [](int event) { return event == KVR_EV_IPC_SENT; };
	ASSERT_EQ(send(KVR_IPC_SDRL, 4, 100), 0);
	std::vector<kvr_event> ev = kvr_seen(KVR_EV_IPC_SENT);
	ASSERT_EQ(ev.size(), 1u);
	EXPECT_EQ(ev[0].kvr_ipc_type, KVR_IPC_SDRL);
	EXPECT_EQ(ev[0].kvr_ipc_subtype, 4);
	EXPECT_EQ(ev[0].kvr_data_len, 44u);
	// A received message shorter than its trace is dropped.
	kvr_rts.listening = [](int event) { return event == KVR_EV_IPC_RECV; };
	ASSERT_EQ(kvr_kkcm_client_register(KKCM_CLIENT_SDRL, &recorder), 0);
	peer_write(1, message(KVR_IPC_SDRL, 4, 20));
	EXPECT_EQ(kvr_kkcm_input(1), 0);
	EXPECT_TRUE(handled.empty());
	EXPECT_TRUE(kvr_seen(KVR_EV_IPC_RECV).empty());
}

} // namespace
} // namespace kernel
