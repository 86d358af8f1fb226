// The packet layer over real TCP control blocks: the input hook holding a
// replicated primary's segments (during the handshake without sending,
// afterwards with a copy to the backup), the queue's bound, the master's
// handling of each acknowledgement, the backup's handling of each
// replicate message, the time-out and the merge. The other engine is
// played by the test: what this engine sends is read off the transport's
// queue, what the transport would deliver is recorded.

#include "../netinet/pcb_fixture.h"
#include "../netinet/tcb_fixture.h"
#include "kvr_fixture.h"

#include "netinet/in_pending.h"
#include "netinet/tcp/tcp_input.h"
#include "netinet/udp/udp_var.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_handle.h"
#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_kkcm.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_stats.h"
#include "sys/endian.h"
#include "sys/mbuf.h"
#include "sys/sockbuf.h"

namespace prltest {
namespace {

using namespace tcbtest;

// The peer handle that record() gives to its records; messages queued for the other engine must
// carry it as their receiver.
constexpr kvr_handle OTHER = 0x0100000900000003ull;
const uint32_t LOCAL = ip4(10, 0, 0, 1), PEER = ip4(10, 0, 0, 2);

// One packet as the transport would have been given it: its first payload byte as a mark to tell
// packets apart, the interface it seems to have come in on, the IP header length and the whole
// contents.
struct delivery {
	uint8_t mark;
	uint32_t ifl;
	int hlen;
	std::vector<uint8_t> bytes;
};
// Filled by record_delivery() in order of delivery and cleared in SetUp(); tests that loop over
// cases clear it between them.
std::vector<delivery> delivered;
int deliver_error;

// Takes the place of the transport's input behind kvr_prl_l4_input. Like a transport it owns the
// chain it is given, so it copies the bytes out first and then frees it.
int
record_delivery(mbuf *m, int hlen, socket *)
{
	delivery d;
	d.bytes.resize(size_t(m_pkthdr(m).len));
	m_copydata(m, 0, m_pkthdr(m).len, d.bytes.data());
	// Byte 40 is the first behind 20 bytes of IP and 20 of TCP header; a bare acknowledgement has
	// none and gets mark 0.
	d.mark = d.bytes.size() > 40 ? d.bytes[40] : 0;
	d.ifl = m_pkthdr(m).rcv_ifl_index;
	d.hlen = hlen;
	delivered.push_back(d);
	m_freem(m);
	return deliver_error;
}

// Sets the TCP checksum of an IPv4 packet over its pseudo-header.
void
tcp_sum(std::vector<uint8_t> &b)
{
	// The TCP length is what follows an IP header of 20 bytes, so packets with IP options do not
	// suit this helper.
	const size_t tlen = b.size() - 20;
	uint32_t s = IPPROTO_TCP + uint32_t(tlen);
	// Bytes 12 to 19 are the two addresses, which with the protocol and the length make up the
	// pseudo-header.
	for (size_t i = 12; i < 20; i += 2)
		s += uint32_t(b[i]) << 8 | b[i + 1];
	// The checksum field counts as zero while the sum is taken; an old value left here would spoil
	// the result.
	b[36] = b[37] = 0;
	// An odd last byte is summed as the high half of a word whose low half is zero.
	for (size_t i = 20; i < b.size(); i += 2)
		s += uint32_t(b[i]) << 8 | (i + 1 < b.size() ? b[i + 1] : 0);
	// Adding the carry can produce another carry, hence the loop: 0x2fffe becomes 0xfffe + 2 =
	// 0x10000, and that becomes 1.
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	be16_put(&b[36], uint16_t(~s));
}

// A segment with an acknowledgement, its data at seq, the checksum right.
std::vector<uint8_t>
tcp_bytes(uint32_t src, int sport, uint32_t dst, int dport, size_t payload, uint8_t mark,
    uint32_t seq = 0)
{
	// The mark fills the whole packet and the header is written over it. IP fields not set below,
	// such as the header checksum in bytes 10 and 11, keep the mark.
	std::vector<uint8_t> b(40 + payload, mark);
	b[0] = 0x45;
	be16_put(&b[2], uint16_t(b.size()));
	b[8] = 64;
	b[9] = IPPROTO_TCP;
	memcpy(&b[12], &src, 4);
	memcpy(&b[16], &dst, 4);
	be16_put(&b[20], uint16_t(sport));
	be16_put(&b[22], uint16_t(dport));
	be32_put(&b[24], seq);
	be32_put(&b[28], 0);
	// The data offset counts 32-bit words in the upper four bits: 5 words are the 20 bytes of a
	// header without options.
	b[32] = 5 << 4;
	b[33] = TH_ACK;
	be16_put(&b[34], 8192);
	be16_put(&b[38], 0);
	// Must come last, as it covers the fields above. A test that changes a field afterwards has to
	// compute the sum again, or the segment counts as damaged.
	tcp_sum(b);
	return b;
}

// Wraps bytes in a packet chain that seems to have arrived on interface ifl. The caller owns the
// chain until it hands it on.
mbuf *
chain(const std::vector<uint8_t> &b, uint32_t ifl)
{
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	m_copyback(m, 0, int(b.size()), b.data());
	m_pkthdr(m).len = int(b.size());
	m_pkthdr(m).rcv_ifl_index = ifl;
	return m;
}

struct KvrPrlTest : TcbTest {
	nettest::ipv4_unit *unit = nullptr;
	// Fills the packet layer's connection slot. Without a socket there the connection manager
	// drops messages in place of queuing them, and sent() would find nothing.
	tcpcb *conn_stand_in = nullptr;
	std::vector<kvsock *> recs;

	void SetUp() override
	{
		TcbTest::SetUp();
		kvr_malloc_boot();
		kvr_kkcm_queues_init();
		for (auto &w : kvr_stats.w)
			w = 0;
		unit = new nettest::ipv4_unit("kvrp0", &ipnull_procs);
		conn_stand_in = attach();
		kvr_kkcm_sockets[0] = socket_of(conn_stand_in);
		ASSERT_EQ(kvr_iha_init(), 0);
		kvr_prl_init();
		ASSERT_TRUE(kvr_prl_running());
		// Deliveries are recorded rather than processed, so a test can see exactly which packets
		// were released; two tests put the real call back.
		kvr_prl_l4_input = record_delivery;
		delivered.clear();
		deliver_error = 0;
	}
	void TearDown() override
	{
		// so_kvr points into the record, so it is cleared before the record is destroyed; the
		// timer and the handle go first for the same reason.
		for (kvsock *k : recs) {
			(void)callout_stop(&k->kvs_init_timer);
			kvr_sys_handle_remove(&k->kvs_entry.handle);
			k->kvs_so->so_kvr = nullptr;
			kvsock_destroy(k);
		}
		(void)sent();
		// The queue was drained just above, which also frees the messages a test left unread.
		kvr_kkcm_sockets[0] = nullptr;
		kvr_prl_cleanup_handler(KKCM_CLEANUP_DISABLED);
		kvr_iha_cleanup(KKCM_CLEANUP_DISABLED);
		kvr_prl_ops = nullptr;
		kvr_prl_l4_input = kvr_prl_call_l4_input;
		// One test turns this check on; the setting is global and would carry over to the next.
		kvr_prl_rcv_nxt_check = 0;
		delete unit;
		TcbTest::TearDown();
	}
	// Ties a record to the socket of tp in the order the layer needs: receive room, the link from
	// the socket, a handle, peer and state, and last the packet layer's own block. TearDown()
	// releases it through recs.
	kvsock *record(tcpcb *tp, uint16_t flags, uint8_t state)
	{
		socket *so = socket_of(tp);
		(void)sbreserve(&so->so_rcv, 65536, so, nullptr);
		kvsock *k = kvsock_create(so, flags);
		so->so_kvr = &k->kvs_sv;
		kvr_handle h;
		EXPECT_EQ(kvr_sys_handle_alloc(k, &h), 0);
		k->kvs_peer_handle = OTHER;
		k->kvs_sv.kvr_iha_state = state;
		EXPECT_EQ(kvr_prl_create_socket(k), 0);
		recs.push_back(k);
		return k;
	}
	// A primary of an established connection, in the handshake or
	// replicating.
	kvsock *primary(bool replicating, int lport = 179)
	{
		// The peer's address and port are the same for each primary, so a test that needs several
		// at once must give each its own lport.
		tcpcb *tp = connected(LOCAL, lport, PEER, 40000, TCPS_ESTABLISHED);
		return replicating ? record(tp, KVS_PRI_REPL | KVS_ACTIVE, KVR_IHA_ST_PRI_INITIALIZED) :
		    record(tp, KVS_PRI, KVR_IHA_ST_PRI_INIT);
	}
	// The backup's record. Its control block is not connected, because replicate messages find it
	// by handle and not by address. The value 7000 in rcv_nxt makes it easy to recognise in an
	// acknowledgement.
	kvsock *twin(bool active = true)
	{
		tcpcb *tp = attach();
		tp->rcv_nxt = 7000;
		return active ? record(tp, KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP,
				    KVR_IHA_ST_SEC_INITIALIZED) :
		    record(tp, KVS_SEC | KVS_RCV_SNOOP, KVR_IHA_ST_SEC_INIT);
	}
	// A segment from the peer to the primary's connection.
	int arrive(size_t payload, uint8_t mark, int dport = 179)
	{
		mbuf *m = chain(tcp_bytes(PEER, 40000, LOCAL, dport, payload, mark),
		    unit->unit.ifl_index);
		// The hook's result tells who owns the chain: above 0 the packet goes on as usual and is
		// still the caller's, 0 means it is held for the backup, below 0 it was consumed. Only the
		// first may be freed here.
		int r = kvr_prl_input(m, AF_INET_RT, 20, IPPROTO_TCP);
		if (r > 0)
			m_freem(m);
		return r;
	}
	// The messages this engine queued for the other since the last look.
	std::vector<std::vector<uint8_t>> sent()
	{
		// Takes the messages straight off queue 0, without running the connection's output. The
		// entry and its chain are separate allocations, and both are freed here.
		std::vector<std::vector<uint8_t>> out;
		while (kkcm_outq_entry *e = kvr_kkcm_outqs[0].q.first()) {
			kvr_kkcm_outqs[0].q.remove(e);
			std::vector<uint8_t> b(size_t(m_pkthdr(e->m).len));
			m_copydata(e->m, 0, int(b.size()), b.data());
			m_freem(e->m);
			free(e, M_KVR);
			out.push_back(b);
		}
		return out;
	}
	// Plays the backup's answer to packet number seq. Of the record only the handle is read, so a
	// zeroed kvsock with just a handle serves for records that do not exist. With flowseq 0 the
	// reported space is not taken as newer.
	int ack(kvsock *k, uint32_t seq, uint8_t reason, uint32_t rcv_nxt = 0,
	    uint32_t flowseq = 0, int32_t space = 30000)
	{
		kvr_prl_ack a = {};
		a.rcv_handle = k->kvs_entry.handle;
		a.seq = seq;
		a.flowseq = flowseq;
		a.rcv_space = space;
		a.common_space = 20000;
		a.rcv_nxt = rcv_nxt;
		a.reason = reason;
		kvr_prl_ack_wire w;
		kvr_prl_ack_put(&w, a);
		std::vector<uint8_t> b(sizeof w);
		memcpy(b.data(), &w, sizeof w);
		return kvr_prl_ipc_msg_handler(chain(b, 0), KVR_IPC_PRL, KVR_PRL_ACK, uint32_t(b.size()));
	}
	// Plays the master's message for one packet. payload is given apart from pkt so that a test
	// can claim a length the packet does not have. The fixed values come back elsewhere: 77 as the
	// delivered interface, 9000 and 8000 in the acknowledgement and at the merge.
	int replicate(kvr_handle to, uint32_t seq, const std::vector<uint8_t> &pkt, int32_t common,
	    uint32_t payload)
	{
		kvr_prl_replicate r = {};
		r.rcv_handle = to;
		r.snd_handle = OTHER;
		r.seq = seq;
		r.pkt_word1 = 77;
		r.pkt_word2 = 5;
		r.payload_len = payload;
		r.hdr_len = 20;
		r.common_space = common;
		r.rcv_adv = 9000;
		r.last_ack_sent = 8000;
		kvr_prl_replicate_wire w;
		kvr_prl_replicate_put(&w, r, uint32_t(pkt.size()));
		std::vector<uint8_t> b(sizeof w);
		memcpy(b.data(), &w, sizeof w);
		// The packet follows the 60-byte header directly, with no padding between them.
		b.insert(b.end(), pkt.begin(), pkt.end());
		return kvr_prl_ipc_msg_handler(chain(b, 0), KVR_IPC_PRL, KVR_PRL_REPLICATE,
		    uint32_t(b.size()));
	}
	std::vector<uint8_t> marks()
	{
		std::vector<uint8_t> v;
		for (auto &d : delivered)
			v.push_back(d.mark);
		return v;
	}
};

TEST(KvrPrlWire, BothMessagesKeepEveryFieldInItsPlace)
{
	// Each field has a value of its own, so two fields swapped on the wire would show; -5 checks
	// that the sign survives.
	kvr_prl_replicate r = {0x0100000200000007ull, 0x0100000300000009ull, 41, 0x11, 0x22, 1000,
	    20, -5, 0xabcdef01, 0x12345678};
	kvr_prl_replicate_wire w;
	kvr_prl_replicate_put(&w, r, 1040);
	const auto *b = reinterpret_cast<const uint8_t *>(&w);
	EXPECT_EQ(b[0], KVR_IPC_PRL);
	EXPECT_EQ(b[1], KVR_PRL_REPLICATE);
	EXPECT_EQ(b[2], 1);
	// The length word covers the whole message: 60 bytes of header and the 1040 of the packet.
	EXPECT_EQ(be32_get(b + 4), 1100u);
	EXPECT_EQ(be64_get(b + 12), r.rcv_handle);
	EXPECT_EQ(be32_get(b + 20), 41u);
	EXPECT_EQ(be64_get(b + 24), r.snd_handle);
	EXPECT_EQ(be32_get(b + 32), 0x11u);
	EXPECT_EQ(be32_get(b + 36), 0x22u);
	EXPECT_EQ(be32_get(b + 40), 1000u);
	EXPECT_EQ(be32_get(b + 44), 20u);
	EXPECT_EQ(int32_t(be32_get(b + 48)), -5);
	EXPECT_EQ(be32_get(b + 52), 0xabcdef01u);
	EXPECT_EQ(be32_get(b + 56), 0x12345678u);
	// Reading the wire form back must give the fields that went in, negative space included.
	kvr_prl_replicate back;
	kvr_prl_replicate_get(&w, &back);
	EXPECT_EQ(back.seq, r.seq);
	EXPECT_EQ(back.common_space, r.common_space);
	EXPECT_EQ(back.last_ack_sent, r.last_ack_sent);

	kvr_prl_ack a = {0x0100000200000007ull, 9, 300, -1, 11, 12, 13, KVR_PRL_ACK_NO_ROOM, 44};
	kvr_prl_ack_wire aw;
	kvr_prl_ack_put(&aw, a);
	const auto *c = reinterpret_cast<const uint8_t *>(&aw);
	EXPECT_EQ(c[1], KVR_PRL_ACK);
	EXPECT_EQ(be32_get(c + 4), 56u);
	EXPECT_EQ(be64_get(c + 12), a.rcv_handle);
	EXPECT_EQ(be32_get(c + 20), 9u);
	EXPECT_EQ(be32_get(c + 24), 300u);
	EXPECT_EQ(be32_get(c + 28), 0xffffffffu);
	EXPECT_EQ(be32_get(c + 32), 11u);
	EXPECT_EQ(be32_get(c + 36), 12u);
	EXPECT_EQ(be32_get(c + 40), 13u);
	// The reason is a single byte; the flow sequence after it starts at the next multiple of four,
	// 48.
	EXPECT_EQ(c[44], KVR_PRL_ACK_NO_ROOM);
	EXPECT_EQ(be32_get(c + 48), 44u);
	kvr_prl_ack aback;
	kvr_prl_ack_get(&aw, &aback);
	EXPECT_EQ(aback.flowseq, 44u);
	EXPECT_EQ(aback.rcv_nxt, 13u);
}

TEST_F(KvrPrlTest, PacketsThatAreNotAReplicatedPrimarysGoOnAsUsual)
{
	kvsock *k = primary(true);
	// Turned back by hand into a socket that does not replicate, while its record and its block
	// stay in place.
	k->kvs_sv.kvr_flags = KVS_PRI;
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_UNINITIALIZED;
	EXPECT_EQ(arrive(100, 1), 1) << "a primary not replicating";
	EXPECT_EQ(arrive(100, 1, 180), 1) << "no connection";
	// One chain serves the three calls below, because a result of 1 leaves it with the caller; it
	// is freed once at the end.
	mbuf *m = chain(tcp_bytes(PEER, 40000, LOCAL, 179, 10, 1), unit->unit.ifl_index);
	EXPECT_EQ(kvr_prl_input(m, AF_INET6_RT, 20, IPPROTO_TCP), 1) << "IPv6";
	EXPECT_EQ(kvr_prl_input(m, AF_INET_RT, 20, 1), 1) << "another protocol";
	m_pkthdr(m).rcv_ifl_index = 999;
	EXPECT_EQ(kvr_prl_input(m, AF_INET_RT, 20, IPPROTO_TCP), 1) << "no unit";
	m_freem(m);
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(k->kvs_prl->pq_head, nullptr);
}

TEST_F(KvrPrlTest, ASegmentTooShortForItsHeaderIsConsumed)
{
	(void)primary(true);
	std::vector<uint8_t> b = tcp_bytes(PEER, 40000, LOCAL, 179, 0, 0);
	// Thirty bytes hold the IP header but only 10 of the 20 bytes of the TCP header. The result is
	// negative, so the chain is gone and must not be freed here.
	b.resize(30);
	EXPECT_LT(kvr_prl_input(chain(b, unit->unit.ifl_index), AF_INET_RT, 20, IPPROTO_TCP), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(KvrPrlTest, DuringTheHandshakePacketsWaitUpToTheQueueBoundThenGoInOrder)
{
	kvsock *k = primary(false);
	// 1040-byte packets: fifteen fill 15600 of the 16384 bytes.
	for (int i = 1; i <= 15; i++)
		EXPECT_EQ(arrive(1000, uint8_t(i)), 0) << i;
	// The sixteenth would make 16640 bytes, more than the bound of 16384. It is dropped and
	// counted, and those already waiting keep their places.
	EXPECT_LT(arrive(1000, 16), 0);
	EXPECT_EQ(kvr_prl_stat_get(KVR_PRL_STAT_HOOK_REFUSED), 1u);
	EXPECT_EQ(arrive(0, 17), 0) << "a bare acknowledgement still fits";
	EXPECT_TRUE(sent().empty());
	EXPECT_TRUE(delivered.empty());
	// The bound counts whole packets, headers included: after 15600 bytes 784 are left, and the
	// bare acknowledgement of 40 takes them down to 744.
	EXPECT_EQ(k->kvs_prl->pq_space, 16384u - 15 * 1040 - 40);

	// Flags and state are set as the handshake leaves them just before the data layers start;
	// replication then begins through the operations table.
	k->kvs_sv.kvr_flags = KVS_PRI_REPL | KVS_ACTIVE;
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INIT_ACK;
	ASSERT_EQ(kvr_prl_ops->pri_replication_start(k), 0);
	auto out = sent();
	ASSERT_EQ(out.size(), 16u);
	for (size_t i = 0; i < out.size(); i++) {
		SCOPED_TRACE(i);
		const auto &b = out[i];
		uint32_t payload = i < 15 ? 1000 : 0;
		EXPECT_EQ(b[0], KVR_IPC_PRL);
		EXPECT_EQ(b[1], KVR_PRL_REPLICATE);
		EXPECT_EQ(be32_get(&b[4]), b.size());
		// 1100 bytes for each of the fifteen data packets and 100 for the bare acknowledgement.
		EXPECT_EQ(b.size(), 60 + 40 + payload);
		EXPECT_EQ(be64_get(&b[12]), OTHER);
		EXPECT_EQ(be32_get(&b[20]), uint32_t(i + 1));
		EXPECT_EQ(be64_get(&b[24]), k->kvs_entry.handle);
		// The interface the packet arrived on travels along, so that the backup can deliver the
		// copy as if it had come in on the same one.
		EXPECT_EQ(be32_get(&b[32]), unit->unit.ifl_index);
		EXPECT_EQ(be32_get(&b[40]), payload);
		EXPECT_EQ(be32_get(&b[44]), 20u);
		EXPECT_EQ(b[60], 0x45) << "the packet follows the header";
		if (payload != 0)
			EXPECT_EQ(b[100], uint8_t(i + 1)) << "its payload";
	}
	EXPECT_TRUE(delivered.empty());
}

TEST_F(KvrPrlTest, ReplicatingAPacketIsRefusedWhenEitherEngineLacksRoom)
{
	kvsock *k = primary(true);
	socket *so = k->kvs_so;
	(void)sbreserve(&so->so_rcv, 1500, so, nullptr);
	// The receive buffer was cut to 1500 bytes just above, so here the socket's room is the limit
	// and not the queue's 16384.
	EXPECT_EQ(arrive(1000, 1), 0);
	// 1500 free less the 1000 held: no room for another 1000.
	EXPECT_LT(arrive(1000, 2), 0);
	EXPECT_EQ(arrive(400, 3), 0);
	auto out = sent();
	ASSERT_EQ(out.size(), 2u);
	// The space reported is what was free before the packet itself was counted: 1500 for the
	// first, 1500 - 1000 = 500 for the one of 400 bytes.
	EXPECT_EQ(int32_t(be32_get(&out[0][48])), 1500);
	EXPECT_EQ(int32_t(be32_get(&out[1][48])), 500);
	EXPECT_EQ(be32_get(&out[1][20]), 2u) << "a refused packet takes no number";
}

// Only what TCP would take is held for the twin: a segment with a bad
// checksum, or outside the receive window with nothing new acknowledged,
// goes to TCP unreplicated (which drops it). A blind flood at the
// session's four-tuple then neither fills the queue nor crowds out the
// good segment after it, and the session stays replicated.
TEST_F(KvrPrlTest, OnlySegmentsTcpTakesAreHeldForTheTwin)
{
	kvsock *k = primary(true);
	tcpcb *tp = intotcpcb(sotoinpcb(k->kvs_so));
	// Sets a window from 5000 up to but not including 9096. On the sending side 100 is
	// acknowledged and 300 the highest sent, so only an acknowledgement above 100 and up to 300
	// brings anything new.
	tp->rcv_nxt = 5000;
	tp->rcv_adv = 5000 + 4096;
	tp->snd_una = 100;
	tp->snd_max = 300;
	(void)sbreserve(&k->kvs_so->so_rcv, 4096, k->kvs_so, nullptr);
	// Builds a segment from the peer with a chosen sequence and acknowledgement. The sum is taken
	// again because tcp_bytes() computed it for an acknowledgement of 0; the bad one is then made
	// by flipping bits of the finished sum.
	auto seg = [&](uint32_t seq, size_t payload, bool good_sum = true, uint32_t ack = 0) {
		std::vector<uint8_t> b = tcp_bytes(PEER, 40000, LOCAL, 179, payload, 0x33, seq);
		be32_put(&b[28], ack);
		tcp_sum(b);
		if (!good_sum)
			b[37] ^= 0x5a;
		mbuf *m = chain(b, unit->unit.ifl_index);
		int r = kvr_prl_input(m, AF_INET_RT, 20, IPPROTO_TCP);
		if (r > 0)
			m_freem(m);
		return r;
	};
	struct row {
		const char *what;
		uint32_t seq;
		size_t payload;
		bool good_sum;
		uint32_t ack;
		bool held;
	} rows[] = {
	    {"data at rcv_nxt", 5000, 100, true, 0, true},
	    {"a bad checksum", 5000, 100, false, 0, false},
	    {"past the window", 5000 + 4096, 100, true, 0, false},
	    {"far past it", 0x80000000u, 100, true, 0, false},
	    {"wholly before it", 5000 - 200, 100, true, 0, false},
	    {"ending inside it", 5000 - 50, 100, true, 0, true},
	    {"before it, acknowledging new data", 5000 - 200, 100, true, 200, true},
	    {"before it, acknowledging what was never sent", 5000 - 200, 100, true, 400, false},
	    {"an empty segment at the left edge", 5000, 0, true, 0, true},
	    {"an empty segment past the window", 5000 + 4096, 0, true, 0, false},
	};
	// Nothing is delivered here, so rcv_nxt stays at 5000 and each row meets the same window. The
	// row at 4800 ends at 4900, left of it; the row at 4950 ends at 5050 and so carries 50 new
	// bytes.
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		const uint64_t untaken = kvr_prl_stat_get(KVR_PRL_STAT_HOOK_UNTAKEN);
		EXPECT_EQ(seg(r.seq, r.payload, r.good_sum, r.ack), r.held ? 0 : 1);
		EXPECT_EQ(sent().size(), r.held ? 1u : 0u);
		EXPECT_EQ(kvr_prl_stat_get(KVR_PRL_STAT_HOOK_UNTAKEN) - untaken, r.held ? 0u : 1u);
	}
	// A blind flood, then the peer's next good segment.
	const uint32_t queued = k->kvs_prl->pq_seq_sent;
	// Half of these have a bad checksum, those with an even i; the others are well formed but lie
	// far outside the window, which 2000 steps of 1400 do not reach. Both checks are thus needed
	// to keep the flood out.
	for (uint32_t i = 0; i < 2000; i++)
		EXPECT_EQ(seg(0x40000000u + i * 1400, 1000, (i & 1) != 0), 1);
	EXPECT_TRUE(sent().empty());
	EXPECT_EQ(k->kvs_prl->pq_seq_sent, queued) << "the flood took no place in the queue";
	// Continues after the first held segment, which ended at 5100. It lies inside the window
	// although the bytes before it still wait for the backup.
	EXPECT_EQ(seg(5100, 100), 0);
	EXPECT_EQ(sent().size(), 1u);
	EXPECT_TRUE(k->kvs_sv.kvr_flags & KVS_ACTIVE) << "still replicated";
}

TEST_F(KvrPrlTest, EachAcknowledgementReleasesExactlyItsPacket)
{
	kvsock *k = primary(true);
	for (uint8_t i = 1; i <= 3; i++)
		ASSERT_EQ(arrive(100, i), 0);
	EXPECT_EQ(sent().size(), 3u);
	EXPECT_TRUE(callout_pending(&k->kvs_prl->pq_timer));
	EXPECT_EQ(ack(k, 1, KVR_PRL_ACK_OK), 0);
	// Packets 2 and 3 still wait: an acknowledgement speaks for its own number only and not for
	// those after it.
	EXPECT_EQ(marks(), std::vector<uint8_t>({1}));
	EXPECT_EQ(delivered[0].hlen, 20);
	// No room on the backup: both sides drop it, the next stays queued.
	EXPECT_EQ(ack(k, 2, KVR_PRL_ACK_NO_ROOM), 0);
	EXPECT_EQ(marks(), std::vector<uint8_t>({1}));
	// Packet 2 left the queue without being delivered. Since neither engine's TCP acknowledged it,
	// the peer will send it again, and replication goes on.
	ASSERT_NE(k->kvs_prl->pq_head, nullptr);
	EXPECT_EQ(k->kvs_prl->pq_head->seq, 3u);
	EXPECT_EQ(k->kvs_prl->pq_payload, 100u);
	// The timer must keep running while packet 3 is unanswered, or a backup that fell silent now
	// would hold it for good.
	EXPECT_TRUE(callout_pending(&k->kvs_prl->pq_timer));
	EXPECT_EQ(ack(k, 3, KVR_PRL_ACK_OK), 0);
	EXPECT_EQ(marks(), std::vector<uint8_t>({1, 3}));
	EXPECT_FALSE(callout_pending(&k->kvs_prl->pq_timer)) << "nothing left outstanding";
	// Delivered or dropped, each packet gives its place back, so the queue is at its full bound
	// again.
	EXPECT_EQ(k->kvs_prl->pq_space, 16384u);
	EXPECT_EQ(k->kvs_peer_rcvspace, 0u) << "no newer flow sequence came";
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INITIALIZED);
}

TEST_F(KvrPrlTest, AnAcknowledgementThatCannotBeTakenEndsReplicationAndDrainsTheQueue)
{
	struct {
		const char *what;
		uint32_t seq;
		uint8_t reason;
	} cases[] = {
	    {"out of order", 2, KVR_PRL_ACK_OK},
	    {"never sent", 4, KVR_PRL_ACK_OK},
	    {"backup does not know the handle", 1, KVR_PRL_ACK_UNKNOWN_HANDLE},
	    {"backup not enabled", 1, KVR_PRL_ACK_NOT_ENABLED},
	    {"backup thinks it is primary", 1, KVR_PRL_ACK_IS_PRIMARY},
	    {"unknown reason", 1, 9},
	};
	// The records of earlier cases stay until TearDown(), so each case moves to a port of its own;
	// the first one used is 180.
	int port = 179;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		delivered.clear();
		kvsock *k = primary(true, ++port);
		for (uint8_t i = 1; i <= 3; i++)
			ASSERT_EQ(arrive(100, i, port), 0);
		(void)sent();
		(void)ack(k, c.seq, c.reason);
		// With 1 to 3 outstanding, an answer for 2 skips the oldest and 4 was not yet sent.
		// Whatever the fault, the held packets go to the primary's own transport in order, so the
		// session loses no data when it goes on alone.
		EXPECT_EQ(marks(), std::vector<uint8_t>({1, 2, 3}));
		EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
		EXPECT_EQ(k->kvs_prl->pq_head, nullptr);
		// The numbering starts over too, so that a later pairing can begin at 1 again.
		EXPECT_EQ(k->kvs_prl->pq_seq_sent, 0u);
		EXPECT_FALSE(callout_pending(&k->kvs_prl->pq_timer));
		// The socket goes on unreplicated: its packets are its own again.
		k->kvs_sv.kvr_flags = KVS_PRI;
		EXPECT_EQ(arrive(100, 4, port), 1);
	}
}

TEST_F(KvrPrlTest, AnAcknowledgementOfTheWrongShapeOrForNoSocketChangesNothing)
{
	kvsock *k = primary(true);
	ASSERT_EQ(arrive(100, 1), 0);
	(void)sent();
	// One byte short of the 56 an acknowledgement takes; the handle in it is good, so only the
	// length can be the cause of the refusal.
	std::vector<uint8_t> b(55);
	kkcm_hdr_set(reinterpret_cast<kkcm_hdr *>(b.data()), KVR_IPC_PRL, KVR_PRL_ACK, 1, 55);
	be64_put(&b[12], k->kvs_entry.handle);
	EXPECT_LT(kvr_prl_ipc_msg_handler(chain(b, 0), KVR_IPC_PRL, KVR_PRL_ACK, 55), 0);
	// The type and the subtype are judged from the arguments, and each fault has its own counter,
	// checked at the end.
	EXPECT_LT(kvr_prl_ipc_msg_handler(chain(b, 0), KVR_IPC_PSRM, KVR_PRL_ACK, 55), 0);
	EXPECT_LT(kvr_prl_ipc_msg_handler(chain(b, 0), KVR_IPC_PRL, 2, 55), 0);
	// A record in name only: ack() reads just its handle, which is one beyond the real one.
	kvsock stranger = {};
	stranger.kvs_entry.handle = k->kvs_entry.handle + 1;
	EXPECT_LT(ack(&stranger, 1, KVR_PRL_ACK_OK), 0);
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INITIALIZED);
	ASSERT_NE(k->kvs_prl->pq_head, nullptr);
	EXPECT_EQ(kvr_prl_stat_get(KVR_PRL_STAT_BAD_TYPE), 1u);
	EXPECT_EQ(kvr_prl_stat_get(KVR_PRL_STAT_BAD_SUBTYPE), 1u);
}

TEST_F(KvrPrlTest, WithTheReceiveCheckOnAMismatchOnlyLogs)
{
	kvsock *k = primary(true);
	kvr_prl_rcv_nxt_check = 1;
	ASSERT_EQ(arrive(100, 1), 0);
	// The acknowledgement reports a rcv_nxt of 12345, which is not the connection's own; even with
	// the check on, the packet is released and the pair stays up.
	EXPECT_EQ(ack(k, 1, KVR_PRL_ACK_OK, 12345), 0);
	EXPECT_EQ(marks(), std::vector<uint8_t>({1}));
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_INITIALIZED);
}

TEST_F(KvrPrlTest, AMissingAcknowledgementTimesOutAndThePrimaryGoesOnAlone)
{
	kvsock *k = primary(true);
	ASSERT_EQ(arrive(100, 1), 0);
	ASSERT_EQ(arrive(100, 2), 0);
	callout *c = &k->kvs_prl->pq_timer;
	ASSERT_TRUE(callout_pending(c));
	EXPECT_EQ(c->c_time - ticks, kvr_prl_timeout_value);
	EXPECT_EQ(kvr_prl_timeout_value, 10 * hz);
	(void)callout_stop(c);
	// callout_stop() also clears the active mark, which a timer that really fires still has when
	// its function starts. It is put back, so the function sees the flags of a true expiry.
	c->c_flags |= CALLOUT_ACTIVE;
	c->c_func(c->c_arg);
	EXPECT_EQ(kvr_prl_stat_get(KVR_PRL_STAT_TIMEOUTS), 1u);
	// The time-out belongs to the oldest packet, but it ends the replication as a whole, so the
	// second one is delivered too.
	EXPECT_EQ(marks(), std::vector<uint8_t>({1, 2}));
	EXPECT_EQ(k->kvs_sv.kvr_iha_state, KVR_IHA_ST_PRI_UNINITIALIZED);
}

TEST_F(KvrPrlTest, APacketFromTheNetworkNeverReachesATwin)
{
	// Unlike the records of twin(), this secondary has the addresses and ports of the session, so
	// the hook's look-up does find it for a segment off the network.
	tcpcb *tp = connected(LOCAL, 179, PEER, 40000, TCPS_ESTABLISHED);
	kvsock *k = record(tp, KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP,
	    KVR_IHA_ST_SEC_INITIALIZED);
	// Negative and not 1: passed on as usual, the segment would reach the twin's TCP a second
	// time, beside the master's copy.
	EXPECT_LT(arrive(100, 1), 0);
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_SEC_UNREPLICATED;
	EXPECT_LT(arrive(100, 2), 0) << "nor one that was unreplicated";
	EXPECT_EQ(kvr_prl_stat_get(KVR_PRL_STAT_HOOK_DROPPED), 2u);
	EXPECT_TRUE(sent().empty());
	EXPECT_TRUE(delivered.empty());
}

TEST_F(KvrPrlTest, TheBackupAnswersEachReplicateMessageWithItsReason)
{
	// Three receivers that differ in one point each: an active twin, one whose handshake is not
	// finished, and a record on the primary side.
	kvsock *tw = twin();
	kvsock *waiting = twin(false);
	kvsock *pri = primary(true);
	const auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 1000, 7);
	struct {
		const char *what;
		kvr_handle to;
		int32_t common;
		int want_reason;	// -1: no answer
		uint8_t want_state;
		kvsock *who;
	} cases[] = {
	    {"no such handle", 0x0100000700000055ull, 50000, KVR_PRL_ACK_UNKNOWN_HANDLE, 0, nullptr},
	    {"twin not active", waiting->kvs_entry.handle, 50000, KVR_PRL_ACK_NOT_ENABLED,
		KVR_IHA_ST_SEC_UNREPLICATED, waiting},
	    {"a primary", pri->kvs_entry.handle, 50000, KVR_PRL_ACK_IS_PRIMARY,
		KVR_IHA_ST_PRI_UNINITIALIZED, pri},
	    {"no room on the master's side", tw->kvs_entry.handle, 600, KVR_PRL_ACK_NO_ROOM,
		KVR_IHA_ST_SEC_INITIALIZED, tw},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		(void)replicate(c.to, 1, pkt, c.common, 1000);
		auto out = sent();
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0][1], KVR_PRL_ACK);
		EXPECT_EQ(be32_get(&out[0][4]), 56u);
		// The answer goes to the sender's handle taken from the message, which is why even an
		// unknown receiver can be reported.
		EXPECT_EQ(be64_get(&out[0][12]), OTHER);
		EXPECT_EQ(be32_get(&out[0][20]), 1u);
		EXPECT_EQ(out[0][44], c.want_reason);
		// Being out of room is a passing condition and leaves the twin replicated; the wrong state
		// and the wrong side end the pairing of the record concerned.
		if (c.who != nullptr)
			EXPECT_EQ(c.who->kvs_sv.kvr_iha_state, c.want_state);
		if (c.want_reason == KVR_PRL_ACK_NO_ROOM)
			EXPECT_EQ(int32_t(be32_get(&out[0][28])), 600) << "the space it found";
	}
	EXPECT_TRUE(delivered.empty());
	// The refused packet used its number: the next is 2.
	EXPECT_EQ(replicate(tw->kvs_entry.handle, 2, pkt, 50000, 1000), 0);
	EXPECT_EQ(marks(), std::vector<uint8_t>({7}));
}

TEST_F(KvrPrlTest, FiguresFromTheOtherEngineBeyondAnyRoomAreRefusedAsNoRoom)
{
	kvsock *tw = twin();
	const auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 100, 3);
	struct {
		const char *what;
		int32_t common;
		uint32_t payload;
	} cases[] = {
	    {"a payload past the largest signed length", 50000, 0x80000000u},
	    {"the largest payload", 50000, 0xffffffffu},
	    {"a negative common space", -5, 100},
	};
	// A refused packet still uses its number, so the cases count 1, 2, 3 against the same twin.
	uint32_t seq = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Read as a signed number, 0x80000000 is negative and would seem to fit into any space.
		// The comparison must hold for the whole unsigned range, and for a space that is itself
		// negative.
		EXPECT_EQ(replicate(tw->kvs_entry.handle, ++seq, pkt, c.common, c.payload), 0);
		auto out = sent();
		ASSERT_EQ(out.size(), 1u);
		EXPECT_EQ(out[0][44], KVR_PRL_ACK_NO_ROOM);
		EXPECT_GE(int32_t(be32_get(&out[0][28])), 0);
	}
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(tw->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INITIALIZED);
}

TEST_F(KvrPrlTest, AnAcceptedPacketGoesToTheTwinsTransportAsItArrivedOnTheMaster)
{
	kvsock *tw = twin();
	tw->kvs_flowseq = 4;
	const auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 1000, 9);
	// Noted before the packet goes in, because the acknowledgement reports the twin's room as it
	// was before the delivery.
	long space = sbspace(&tw->kvs_so->so_rcv);
	ASSERT_EQ(replicate(tw->kvs_entry.handle, 1, pkt, 50000, 1000), 0);
	auto out = sent();
	ASSERT_EQ(out.size(), 1u);
	const auto &a = out[0];
	EXPECT_EQ(a[44], KVR_PRL_ACK_OK);
	EXPECT_EQ(int32_t(be32_get(&a[24])), space);
	EXPECT_LT(50000, space);
	// The smaller of the two engines' rooms counts, here the master's 50000, less the 1000 of this
	// packet.
	EXPECT_EQ(int32_t(be32_get(&a[28])), 50000 - 1000) << "the master's space bounds it";
	EXPECT_EQ(be32_get(&a[32]), 9000u) << "rcv_adv echoed";
	EXPECT_EQ(be32_get(&a[36]), 8000u);
	EXPECT_EQ(be32_get(&a[40]), 7000u) << "the twin's rcv_nxt before the packet";
	EXPECT_EQ(be32_get(&a[48]), 4u) << "the flow sequence";
	// Remembers which flow sequence the master has already been told.
	EXPECT_EQ(tw->kvs_flowseq_sent, 4u);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].bytes, pkt);
	// The first packet word of the message becomes the interface index of the delivered chain.
	EXPECT_EQ(delivered[0].ifl, 77u);
	EXPECT_EQ(delivered[0].hlen, 20);
	EXPECT_EQ(tw->kvs_prl->pq_rcv_adv, 9000u);
	EXPECT_EQ(tw->kvs_prl->pq_seq_acked, 1u);
	// The twin takes the master's window edge and last acknowledgement at a
	// merge; the block goes.
	tcpcb *tp = intotcpcb(sotoinpcb(tw->kvs_so));
	// A value that neither the twin nor the message would give, so the 9000 seen after the merge
	// can only come from the block.
	tp->rcv_adv = 100;
	EXPECT_EQ(kvr_prl_merge_socket(tw), 0);
	EXPECT_EQ(tp->rcv_adv, 9000u);
	EXPECT_EQ(tp->last_ack_sent, 8000u);
	EXPECT_EQ(tw->kvs_prl, nullptr);
}

TEST_F(KvrPrlTest, ATwinThatSawNoPacketKeepsItsOwnWindowAtTheMerge)
{
	kvsock *tw = twin();
	tcpcb *tp = intotcpcb(sotoinpcb(tw->kvs_so));
	// With no replicate message received, the block holds no figures from the master. Taking them
	// over anyway would replace the edge at 23384 with a value nobody sent.
	tp->rcv_adv = 7000 + 16384;
	tp->last_ack_sent = 7000;
	EXPECT_EQ(kvr_prl_merge_socket(tw), 0);
	EXPECT_EQ(tp->rcv_adv, 7000u + 16384);
	EXPECT_EQ(tp->last_ack_sent, 7000u);
	EXPECT_EQ(tw->kvs_prl, nullptr);
}

TEST_F(KvrPrlTest, AReplicateMessageTheTwinCannotTakeEndsItsReplication)
{
	struct {
		const char *what;
		uint32_t seq;
		size_t len;	// of the copy; 0: whole
		uint8_t first;	// the copy's first byte
	} cases[] = {
	    {"out of order", 2, 0, 0x45},
	    {"not an IPv4 packet", 1, 0, 0x65},
	    {"a header length the copy does not have", 1, 0, 0x46},
	    {"a copy shorter than its header", 1, 12, 0x45},
	};
	// 0x65 has version 6 in its upper half; 0x46 claims a header of 6 words, 24 bytes, where the
	// message says 20; and 12 bytes cannot hold a header at all. Each case gets a new twin because
	// the one before lost its replication.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		delivered.clear();
		kvsock *tw = twin();
		auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 100, 1);
		pkt[0] = c.first;
		if (c.len != 0)
			pkt.resize(c.len);
		EXPECT_NE(replicate(tw->kvs_entry.handle, c.seq, pkt, 50000, 100), 0);
		// sent() looks at the packet layer's queue only: no acknowledgement goes out there for a
		// packet the twin did not take.
		EXPECT_TRUE(sent().empty()) << "no acceptance is sent";
		EXPECT_TRUE(delivered.empty());
		EXPECT_EQ(tw->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_UNREPLICATED);
	}
	// A message shorter than its header is dropped before any look-up.
	std::vector<uint8_t> b(59);
	kkcm_hdr_set(reinterpret_cast<kkcm_hdr *>(b.data()), KVR_IPC_PRL, KVR_PRL_REPLICATE, 1, 59);
	EXPECT_LT(kvr_prl_ipc_msg_handler(chain(b, 0), KVR_IPC_PRL, KVR_PRL_REPLICATE, 59), 0);
	EXPECT_TRUE(sent().empty());
}

TEST_F(KvrPrlTest, AMessageForAFreedHandleIsDroppedQuietlyThenRefusedOnceTheSweepTookIt)
{
	kvsock *tw = twin();
	// A copy of the handle, because the messages below are sent after its record has been
	// destroyed.
	kvr_handle old = tw->kvs_entry.handle;
	// Frees the handle with a delay, unlike the removal in TearDown(): for a while it is still
	// known as freed, so late messages to it are told apart from wrong ones.
	ASSERT_EQ(kvr_sys_handle_free(&old), 0);
	// Taken off the list, or TearDown() would release the record a second time.
	std::erase(recs, tw);
	tw->kvs_so->so_kvr = nullptr;
	kvsock_destroy(tw);
	const auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 10, 1);
	kvsock gone = {};
	gone.kvs_entry.handle = old;
	// The result is 0 although nothing is delivered or answered: a message that crossed with the
	// close is no fault.
	EXPECT_EQ(replicate(old, 1, pkt, 50000, 10), 0);
	EXPECT_EQ(ack(&gone, 1, KVR_PRL_ACK_OK), 0);
	EXPECT_TRUE(sent().empty()) << "delayed free: not even an answer";
	// The sweep gives the slot back; its next holder has a new generation.
	int32_t until = time_uptime + 30;
	// Moves the clock by hand, a second at a time, running the sweep at each step until 30 seconds
	// have gone by.
	while (time_uptime < until) {
		time_uptime++;
		kvr_sys_handle_periodic();
	}
	kvsock *next = twin();
	// Same slot but another handle: this is the case where an old message could reach the wrong
	// record if the slot alone were compared.
	ASSERT_EQ(kvr_handle_slot(next->kvs_entry.handle), kvr_handle_slot(old));
	ASSERT_NE(next->kvs_entry.handle, old);
	// Once the sweep is over the old handle is simply unknown, so the message now fails and the
	// sender gets an answer that makes it stop.
	EXPECT_NE(replicate(old, 1, pkt, 50000, 10), 0);
	auto out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0][44], KVR_PRL_ACK_UNKNOWN_HANDLE);
	EXPECT_LT(ack(&gone, 1, KVR_PRL_ACK_OK), 0);
	EXPECT_TRUE(delivered.empty());
	EXPECT_EQ(next->kvs_prl->pq_seq_acked, 0u) << "the slot's new holder saw nothing";
	EXPECT_EQ(next->kvs_sv.kvr_iha_state, KVR_IHA_ST_SEC_INITIALIZED);
}

TEST_F(KvrPrlTest, APrimaryOffersNoMoreWindowThanItsTwinLastReported)
{
	kvsock *k = primary(true);
	tcpcb *tp = intotcpcb(sotoinpcb(k->kvs_so));
	long own = sbspace(&k->kvs_so->so_rcv);
	EXPECT_EQ(tcp_rcv_space(tp), own) << "nothing reported yet";
	struct {
		const char *what;
		uint32_t flowseq;
		int32_t space;
		long want;
	} cases[] = {
	    {"a report with a newer flow sequence", 1, 3000, 3000},
	    {"an older one changes nothing", 0, 100, 3000},
	    {"the backup's reader made room", 2, 20000, 20000},
	    {"more than this engine has", 3, 1 << 20, own},
	};
	uint32_t seq = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// An acknowledgement is only taken for a packet that waits, so each case first brings one
		// in. It carries no payload, which keeps the socket's own space the same throughout.
		ASSERT_EQ(arrive(0, 0), 0);
		ASSERT_EQ(ack(k, ++seq, KVR_PRL_ACK_OK, 0, c.flowseq, c.space), 0);
		// The offer is the smaller of the socket's own space and the last report accepted: 3000
		// after the first case, still 3000 after the stale one, then 20000, and the socket's own
		// once the report exceeds it.
		EXPECT_EQ(tcp_rcv_space(tp), c.want);
	}
	// Unreplicated, the socket's own space is all there is.
	(void)kvr_unreplicate(k, 0, "test");
	EXPECT_EQ(tcp_rcv_space(tp), own);
	// A bound of -1 means there is none, as distinct from 0, which would close the window.
	EXPECT_EQ(kvr_prl_window_bound(k->kvs_so), -1);
}

// The sum TCP checks: the pseudo-header and the segment.
void
tcp_checksum(std::vector<uint8_t> &b)
{
	uint32_t sum = 0;
	// Each call pads its own range when the length is odd. The pseudo-header has an even 12 bytes,
	// so the segment summed after it stays aligned to words.
	auto add = [&](const uint8_t *p, size_t n) {
		for (size_t i = 0; i + 1 < n; i += 2)
			sum += uint32_t(p[i]) << 8 | p[i + 1];
		if (n & 1)
			sum += uint32_t(p[n - 1]) << 8;
	};
	size_t tlen = b.size() - 20;
	uint8_t pseudo[12];
	// Eight bytes from offset 12 cover both addresses, source first, in the order the
	// pseudo-header wants them.
	memcpy(pseudo, &b[12], 8);
	pseudo[8] = 0;
	pseudo[9] = IPPROTO_TCP;
	be16_put(&pseudo[10], uint16_t(tlen));
	add(pseudo, sizeof pseudo);
	b[36] = b[37] = 0;
	add(&b[20], tlen);
	while (sum >> 16)
		sum = (sum & 0xffff) + (sum >> 16);
	be16_put(&b[36], uint16_t(~sum));
}

TEST_F(KvrPrlTest, TheTwinsTransportTakesTheMastersSegmentAndStaysSilent)
{
	// Puts the real transport back in place of the recorder, so the copy runs through TCP itself.
	kvr_prl_l4_input = kvr_prl_call_l4_input;
	tcpcb *tp = connected(LOCAL, 179, PEER, 40000, TCPS_ESTABLISHED);
	// Gives the control block a state that fits the segment below: 7000 is the next byte expected,
	// and on the sending side nothing is outstanding at 1000.
	tp->irs = 6999;
	tp->rcv_nxt = tp->rcv_adv = 7000;
	tp->iss = 999;
	tp->snd_una = tp->snd_nxt = tp->snd_max = 1000;
	tp->snd_wnd = 65535;
	kvsock *tw = record(tp, KVS_SEC_REPL | KVS_ACTIVE | KVS_RCV_SNOOP,
	    KVR_IHA_ST_SEC_INITIALIZED);
	auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 100, 'x');
	be32_put(&pkt[24], 7000);	// sequence
	be32_put(&pkt[28], 1000);	// acknowledgement
	pkt[33] = 0x18;			// ACK, PSH
	be16_put(&pkt[34], 65535);
	// Needed again because sequence, acknowledgement, flags and window were changed after
	// tcp_bytes() had summed the segment; TCP would drop it otherwise.
	tcp_checksum(pkt);
	u_long sent_before = tcpstat.tcps_sndtotal;
	ASSERT_EQ(replicate(tw->kvs_entry.handle, 1, pkt, 50000, 100), 0);
	auto out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(out[0][44], KVR_PRL_ACK_OK);
	EXPECT_EQ(be32_get(&out[0][40]), 7000u) << "rcv_nxt before the segment";
	// The segment's 100 bytes move rcv_nxt on from 7000, while the acknowledgement above reports
	// the value from before the delivery.
	EXPECT_EQ(tp->rcv_nxt, 7100u);
	EXPECT_EQ(tw->kvs_so->so_rcv.sb_cc, 100u) << "the daemon reads what the peer sent";
	// The peer must hear from one engine only; even a bare acknowledgement from the twin would
	// raise this count.
	EXPECT_EQ(tcpstat.tcps_sndtotal, sent_before) << "the twin never answers the peer";
}

TEST_F(KvrPrlTest, ThePrimarysTransportSeesTheSegmentOnlyOnceTheBackupHasIt)
{
	kvr_prl_l4_input = kvr_prl_call_l4_input;
	kvsock *k = primary(true);
	tcpcb *tp = intotcpcb(sotoinpcb(k->kvs_so));
	// The same starting point as for the twin above, so the one segment is acceptable and its
	// arrival shows in rcv_nxt.
	tp->irs = 6999;
	tp->rcv_nxt = tp->rcv_adv = 7000;
	tp->iss = 999;
	tp->snd_una = tp->snd_nxt = tp->snd_max = 1000;
	tp->snd_wnd = 65535;
	auto pkt = tcp_bytes(PEER, 40000, LOCAL, 179, 100, 'y');
	be32_put(&pkt[24], 7000);
	be32_put(&pkt[28], 1000);
	pkt[33] = 0x18;
	be16_put(&pkt[34], 65535);
	tcp_checksum(pkt);
	ASSERT_EQ(kvr_prl_input(chain(pkt, unit->unit.ifl_index), AF_INET_RT, 20, IPPROTO_TCP), 0);
	auto out = sent();
	ASSERT_EQ(out.size(), 1u);
	// The copy behind the 60-byte header is the packet byte for byte, checksum included, so that
	// the backup's TCP can check it again.
	EXPECT_EQ(std::vector<uint8_t>(out[0].begin() + 60, out[0].end()), pkt);
	EXPECT_EQ(tp->rcv_nxt, 7000u) << "held until the backup answers";
	EXPECT_EQ(ack(k, 1, KVR_PRL_ACK_OK), 0);
	// Only now does this engine's TCP take the data. Had it done so earlier, it could have
	// acknowledged bytes to the peer that the backup does not have.
	EXPECT_EQ(tp->rcv_nxt, 7100u);
	EXPECT_EQ(k->kvs_so->so_rcv.sb_cc, 100u);
}

// A datagram socket bound and connected on udbinfo, as a daemon's UDP
// session holds one.
struct udp_socket {
	socket *so;
	explicit udp_socket(ucred *cred)
	{
		// udbinfo is shared by the whole process, so it is set up once, by the first socket made.
		static bool started;
		if (!started) {
			started = true;
			udp_init();
		}
		static pcbtest::proto entry{AF_INET, SOCK_DGRAM, IPPROTO_UDP};
		so = soalloc(M_NOWAIT);
		so->so_type = SOCK_DGRAM;
		so->so_proto = &entry.pr;
		so->so_cred = crhold(cred);
		so->so_count = 1;
		so->so_rtblindex = RTBLINDEX_NONE;
		EXPECT_EQ(in_pcballoc(so, &udbinfo, "udpinp"), 0);
		inpcb *inp = sotoinpcb(so);
		inp->inp_vflag |= INP_IPV4;
		// Addresses and ports are written directly in place of a bind and a connect. They must be
		// in before the hash insertion, which files the block under them.
		inp->inp_laddr.ia4 = LOCAL;
		inp->inp_lport = net16(520);
		inp->inp_faddr.ia4 = PEER;
		inp->inp_fport = net16(520);
		EXPECT_EQ(in_pcbinshash(inp), 0);
	}
	~udp_socket()
	{
		// The control block goes first. sofree() then releases the socket only if no descriptor
		// refers to it and its count is 0, and it expects both locks held on entry and drops them
		// itself.
		in_pcbdetach(sotoinpcb(so));
		so->so_state |= SS_NOFDREF;
		so->so_count = 0;
		ACCEPT_LOCK();
		SOCK_LOCK(so);
		sofree(so);
	}
};

TEST_F(KvrPrlTest, ADatagramOfAReplicatedUdpSocketWaitsForTheBackupLikeASegment)
{
	udp_socket u(root);
	socket *so = u.so;
	(void)sbreserve(&so->so_rcv, 9000, so, nullptr);
	// Built by hand because record() starts from a TCP control block; the steps and their order
	// are the same.
	kvsock *k = kvsock_create(so, KVS_PRI_REPL | KVS_ACTIVE);
	so->so_kvr = &k->kvs_sv;
	kvr_handle h;
	ASSERT_EQ(kvr_sys_handle_alloc(k, &h), 0);
	k->kvs_peer_handle = OTHER;
	k->kvs_sv.kvr_iha_state = KVR_IHA_ST_PRI_INITIALIZED;
	ASSERT_EQ(kvr_prl_create_socket(k), 0);
	// 128 bytes: IP header, UDP header and 100 of data. The UDP length field counts its own 8-byte
	// header, hence 108.
	std::vector<uint8_t> d(20 + 8 + 100, 'u');
	d[0] = 0x45;
	be16_put(&d[2], uint16_t(d.size()));
	d[9] = IPPROTO_UDP;
	memcpy(&d[12], &PEER, 4);
	memcpy(&d[16], &LOCAL, 4);
	be16_put(&d[20], 520);
	be16_put(&d[22], 520);
	be16_put(&d[24], 108);
	be16_put(&d[26], 0);
	ASSERT_EQ(kvr_prl_input(chain(d, unit->unit.ifl_index), AF_INET_RT, 20, IPPROTO_UDP), 0);
	// A UDP checksum of zero means none was computed, which IPv4 allows.
	auto out = sent();
	ASSERT_EQ(out.size(), 1u);
	EXPECT_EQ(be32_get(&out[0][40]), 108u) << "the UDP length is the payload counted";
	EXPECT_EQ(be32_get(&out[0][52]), 0u) << "no TCP values for UDP";
	EXPECT_EQ(be32_get(&out[0][56]), 0u);
	EXPECT_TRUE(delivered.empty());
	// Packet numbers and acknowledgements work as for TCP; the datagram stays out of the transport
	// until this answer.
	EXPECT_EQ(ack(k, 1, KVR_PRL_ACK_OK), 0);
	ASSERT_EQ(delivered.size(), 1u);
	EXPECT_EQ(delivered[0].bytes, d);
	// The record is not in recs, so it is taken apart here, before u is destroyed at the end of
	// the scope and its socket with it.
	kvr_sys_handle_remove(&k->kvs_entry.handle);
	so->so_kvr = nullptr;
	kvsock_destroy(k);
}

} // namespace
} // namespace prltest
