// Peer life cycle and PFE-manager control messages: record creation and
// reuse, the peer-information message (first connection, known and
// unknown reconnects, resync-capable types, the master RE refusal),
// attach limits, close and socket close, the reconnect timer and close
// requests; the fixed control payloads in both directions, bad lengths,
// and the dispatcher by subtype.

#include "../ifstate/ifstate_fixture.h"
#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "machine/host_mbuf.h"
#include "sys/cons.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "ifjournal/ifs_l2tp_records.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_peertype_mods.h"
#include "netpfe/peer/pfe_update.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netpfe/pic/pic_listen.h"
#include "netpfe/pic/pic_vectors.h"
#include "netpfe/stats/pfe_stats_msg.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sched.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_re.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
// The allocation counters of M_PFEPEER let two cases below prove that memory is given back, and
// TearDown frees the per-type peer tables under it.
MALLOC_DECLARE(M_PFEPEER);

namespace {

using bytes = std::vector<uint8_t>;

// One message taken out of a written unit. The payload is a copy, because the bytes it is cut from
// live in a buffer that capture_unit drops on return.
struct sent_msg {
	uint16_t type, subtype;
	bytes payload;
};
// Messages of both test peers land here in the order they were written, with nothing to tell which
// peer wrote them. Cases therefore clear it just before the step they check, and call flush before
// they read it or expect it empty.
std::vector<sent_msg> sent;

uint16_t rd16(const uint8_t *p) { return be16_get(p); }

// Splits each unit the peer layer writes into its messages.
int
capture_unit(pfe_peer *, mbuf *m)
{
	// The send hook owns the mbuf it is given. The chain is copied into one flat buffer, since the
	// walker reads contiguous bytes, and freed before the walk, so nothing recorded may point back
	// into it.
	bytes u(m_pkthdr(m).len);
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	// A unit that does not split cleanly into messages fails whichever case caused the write, not
	// just the cases that look at the result. The lambda captures nothing so that it converts to
	// the plain function pointer the walker takes; it can reach sent because that is a namespace
	// variable.
	EXPECT_EQ(pfe_ipc_unit_walk(u.data(), uint32_t(u.size()),
	    [](void *, const ipc_msg_hdr *h, const uint8_t *p, uint32_t n) {
		    sent.push_back({h->type, h->subtype, bytes(p, p + n)});
		    return 0;
	    }, nullptr), 0);
	return 0;
}

// Zeroed static storage used as sockets without running a constructor. Their addresses serve as
// identities to compare, and the two buffer mutexes set up in SetUpTestSuite are the one part this
// fixture makes usable.
alignas(8) uint8_t sock_a[sizeof(socket)];
alignas(8) uint8_t sock_b[sizeof(socket)];
socket *so_a = reinterpret_cast<socket *>(sock_a);
socket *so_b = reinterpret_cast<socket *>(sock_b);
// Records which socket was closed and in what order, so a case can tell a displaced connection
// from the one that displaced it.
std::vector<socket *> closed;
int close_fake(socket *so) { closed.push_back(so); return 0; }

// The proxy threads of these cases are stand-ins: the fixture does what
// the thread would at the end, freeing a record that left its entry.
const pfe_proxy_spawn_t real_spawn = pfe_proxy_spawn;
// The count shows whether a reconnect reused its record's thread; the list beside it lets TearDown
// find records that no longer appear in the listener table.
int spawned;
std::vector<pfe_peer *> made;
int spawn_fake(pfe_peer *p)
{
	// The record gets a non-null thread that does not run. A case that marks a peer for closing
	// must therefore call pfe_peer_close itself to go on to the state the proxy would bring about.
	static thread fake_thread;
	spawned++;
	made.push_back(p);
	p->pfe_proxy = &fake_thread;
	return 0;
}

// The commit marker and commit proposal numbers the peer code reads through commit_seqs. A
// reconnect that names either of them is known; ReconnectOutcomes sets them per row.
uint32_t cm_seq, cp_seq;
void commit_seqs(pfe_peer *, uint32_t *cm, uint32_t *cp) { *cm = cm_seq; *cp = cp_seq; }

// The second member is the number of indexes: type 11 takes 0 to 2, and 3 is refused. The resync
// bit is masked out here, so peer information alone brings type 11 Online, while re_attr sets it
// and leaves type 7 in Opening until a resync.
peertype_attr pfpc_attr = {0x1c & ~PEERTYPE_CAPAB_RESYNC, 3};
peertype_attr re_attr = {PEERTYPE_CAPAB_RESYNC, 4};
// One description serves each type registered here, although it points at pfpc_attr; what tells
// the types apart is the attribute passed to peertype_register. Its 16376 is the message size that
// the services configuration case computes its pieces from.
peertype_t shared_type = {&pfpc_attr, "PFPC", 16376, 0, 0, 253, 0, nullptr, nullptr, nullptr,
	nullptr};
int type_init(pfe_peer *p) { p->pfe_peertype = &shared_type; return 0; }

// Stores a word in network order whatever the host's own order is: 0x01020304 becomes the bytes 1,
// 2, 3, 4.
void put32(uint8_t *p, uint32_t v) { p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); }

// A peer-information payload as a board sends it.
bytes
peer_info(uint32_t type, uint32_t index, uint32_t slot, uint32_t reconnect_seq,
    uint32_t ack_capable = 0, uint64_t uptime_ms = 5000)
{
	// The vector starts zeroed, so fields not written below, such as bytes 40 to 47, go out as
	// zero. A case that needs one of them sets it afterwards, as the card announcement does with
	// byte 45.
	bytes b(PFE_PEER_INFO_LEN);
	// The 64-bit uptime travels high word first. An uptime of 7000 gives a zero word and then
	// 7000, which the first-connection case expects to read back as a boot time seven seconds ago.
	put32(b.data(), uint32_t(uptime_ms >> 32));
	put32(b.data() + 4, uint32_t(uptime_ms));
	put32(b.data() + 8, 0x11111111);
	put32(b.data() + 12, 0x22222222);
	put32(b.data() + 16, type);
	put32(b.data() + 20, index);
	put32(b.data() + 24, slot);
	put32(b.data() + 28, PFE_PEER_CLASS_PFE);
	put32(b.data() + 32, ack_capable);
	put32(b.data() + 36, reconnect_seq);
	// The two halves are different and both non-zero, so a swapped or unconverted mask shows:
	// together they must read 0x0000000180000020 on the host.
	put32(b.data() + 48, 0x00000001);	// ifs_mask high word
	put32(b.data() + 52, 0x80000020);	// ifs_mask low word
	return b;
}

// A fresh ifstate queue under each case: attaching a peer opens its
// client there.
struct LifeTest : ifstest::IfstateTest {
	// The mutexes live in the static sockets for the whole run. They are initialised at suite
	// level and not in SetUp, because ReconnectOutcomes runs SetUp once more for each of its rows.
	static void SetUpTestSuite()
	{
		pfe_suite_boot([] {
			// Close requests wake the sleepers of both socket buffers.
			for (socket *so : {so_a, so_b}) {
				mtx_init(&so->so_rcv.sb_mtx, "so_rcv", nullptr, MTX_DEF);
				mtx_init(&so->so_snd.sb_mtx, "so_snd", nullptr, MTX_DEF);
			}
		});
	}

	void SetUp() override
	{
		ifstest::IfstateTest::SetUp();
		// Opening a queue client for a peer looks up the methods by client type, so the whole
		// range from RE to PIC is filled before any case allocates a peer.
		for (uint32_t t = IFSTATE_CLIENT_RE; t <= IFSTATE_CLIENT_PIC; t++)
			rts_ifstate_client_types[t] = &peer_client_methods;
		sent.clear();
		closed.clear();
		spawned = 0;
		cm_seq = cp_seq = 0;
		// The hooks are put in place before every case and not once per suite, since a case may
		// replace them: the one that needs running proxies installs real_spawn and leaves the
		// undoing to this line.
		pfe_unit_send = capture_unit;
		pfe_socket_close = close_fake;
		pfe_proxy_spawn = spawn_fake;
		pfe_peer_commit_seqs = commit_seqs;
		vlx_re_slotid = 0;
		pfe_multi_chassis = 0;
		pfe_listener_init();
		pfe_peer_init();
		// Only the pointers are dropped here, because TearDown has freed the tables of the case
		// before. An empty table entry then means that nothing has attached under that type yet.
		for (auto &t : pfe_peers)
			t = nullptr;
		// Registration returns the type number it filled, so getting 11 back is the success value
		// and not a count.
		ASSERT_EQ(peertype_register(11, type_init, &pfpc_attr), 11);
		ASSERT_EQ(peertype_register(7, type_init, &re_attr), 7);
		pfe_ctrl_init();
	}

	void TearDown() override
	{
		// Records without a listener entry are reaped before the table walk below. The order
		// matters: that walk frees the records still in the table, and made points at those too,
		// so reading pfe_listener_slot afterwards would touch freed memory.
		for (pfe_peer *p : made)
			if (p->pfe_listener_slot == nullptr)
				EXPECT_TRUE(peer_proxy_reap(p));
		made.clear();
		slave_peer = nullptr;
		for (pfe_peer *&p : pfe_listeners) {
			// The queue client goes before the record does, so that the ifstate queue is not left
			// holding a client whose peer has been freed.
			if (p != nullptr && p->pfe_ifs_client != nullptr)
				rts_ifstate_client_close(p->pfe_ifs_client);
			if (p != nullptr) {
				// The sockets are static storage and outlive the record, so it just lets go of its
				// pointer.
				p->pfe_so = nullptr;
				// A callout still pending at this point would later fire on freed memory, so the
				// timer is stopped before pfe_peer_free.
				pfe_peer_clear_timeout(p);
				pfe_peer_free(p);
				p = nullptr;
			}
		}
		// The tables go after the records they name. They are plain allocations that hold pointers
		// and do not own the peers.
		for (auto &t : pfe_peers)
			if (t != nullptr) {
				free(t, M_PFEPEER);
				t = nullptr;
			}
		// The base fixture ends last because the clients closed above belong to its queue.
		ifstest::IfstateTest::TearDown();
	}

	// Sends the information message as the peer's first input.
	int deliver(pfe_peer *p, const bytes &info)
	{
		// Goes straight to the peer-information handler, past unit framing and the dispatcher, and
		// returns its errno. The handler is given a listener index and not a pointer, so p must
		// still hold its listener entry when this is called.
		return pfe_msg_peer_info(info.data(), uint32_t(info.size()),
		    pfe_peer_listener_index(p));
	}

	// Senders may leave their output queued on the peer; this pushes it through pfe_unit_send and
	// so into sent. Without it, a check that nothing was sent could pass while a message was still
	// waiting.
	void flush(pfe_peer *p) { (void)peer_flush(p); }

	// The status of the last resync acknowledgement sent, or -1.
	int last_resync_ack()
	{
		// Searching backwards finds the newest answer. Byte 8 is the status: the payload is type,
		// index and then one status byte, so {11, 3, 1} is 0 0 0 11, 0 0 0 3, 1 and padding. The
		// -1 keeps "none sent" apart from a status of zero.
		for (auto it = sent.rbegin(); it != sent.rend(); ++it)
			if (it->type == IPC_MSG_TYPE_PFEMAN && it->subtype == PFE_MSG_RESYNC_ACK)
				return it->payload[8];
		return -1;
	}
};

TEST_F(LifeTest, FirstConnectionCreatesRecordAndThread)
{
	// The arguments are the socket, type, index, TNP address and whether the record is keyed by
	// type. True places it in the low part of the listener table; false places it at
	// if_pfe_max_listeners or above.
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 2, 0x10, true);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));
	EXPECT_EQ(spawned, 1);
	EXPECT_EQ(p->pfe_generation, 1u);
	// The listener index is the entry's place in the table and has nothing to do with the peer
	// index: this peer has index 2 but takes entry 0, the first one free.
	EXPECT_EQ(pfe_peer_listener_index(p), 0u);
	EXPECT_EQ(p->pfe_tnpaddr, 0x10u);

	EXPECT_EQ(deliver(p, peer_info(11, 2, 2, 0, 1, 7000)), 0);
	flush(p);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	EXPECT_EQ(p->pfe_attach_state, 1u);
	EXPECT_EQ(pfe_peer_lookup(11, 2), p);
	EXPECT_EQ(p->pfe_rcv_info.rcv_ifstate_mask, 0x0000000180000020ull) << "converted to host order";
	EXPECT_EQ(p->pfe_info_word1, 0x11111111u);
	EXPECT_TRUE(p->pfe_ack_capable);
	EXPECT_EQ(p->pfe_boot_time, uint32_t(time_second - 7));
	// The effective receive information starts as a byte copy of what the board announced. Senders
	// consult the effective copy, which is why the PIC cases below change that one to open a
	// message type.
	EXPECT_EQ(memcmp(&p->pfe_rcv_info, &p->pfe_rcv_info_eff, sizeof(p->pfe_rcv_info)), 0);
	// A fresh start is not a known reconnect: full download asked for.
	EXPECT_EQ(last_resync_ack(), PFE_RESYNC_ACK_UNKNOWN);
}

TEST_F(LifeTest, ReconnectOutcomes)
{
	// A row gives the sequence the engine names, the two commit numbers and how the first
	// connection ended. The last row repeats the numbers of the first, but its record was closed
	// and not left waiting, so a matching number is not enough to be known.
	struct {
		const char *what;
		uint32_t seq, cm, cp;
		bool through_valid;
		int ack;
	} cases[] = {
	    {"known by the commit marker", 0x42, 0x42, 0, true, PFE_RESYNC_ACK_KNOWN},
	    {"known by the commit proposal", 0x43, 0, 0x43, true, PFE_RESYNC_ACK_KNOWN},
	    {"unknown sequence", 0x44, 0x42, 0x43, true, PFE_RESYNC_ACK_UNKNOWN},
	    {"sequence without a waiting record", 0x42, 0x42, 0, false, PFE_RESYNC_ACK_UNKNOWN},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The framework has already run SetUp for this case, so each row first tears that down and
		// builds a new fixture. Only with a fresh record do a generation of 2 and a single spawned
		// thread hold in every row.
		TearDown();
		SetUp();
		pfe_peer *p = pfe_peer_alloc(so_a, 11, 1, 0x11, true);
		ASSERT_NE(p, nullptr);
		ASSERT_EQ(deliver(p, peer_info(11, 1, 1, 0)), 0);
		flush(p);
		if (c.through_valid) {
			// The socket close leaves the record attached and Valid, waiting for its engine. The
			// full close in the other branch parks it as Closed, which is why the next connection
			// goes to Opening there and to Reopening here.
			peer_socket_close(p);
			EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_VALID));
			EXPECT_EQ(p->pfe_attach_state, 1u) << "a socket close keeps the attach";
			// Arms the timer by hand, since peer_socket_close does not start it. The reconnect
			// must then be seen to replace it with the open timeout.
			pfe_peer_reconnect_timeout(p);
			EXPECT_TRUE(callout_pending(&p->pfe_timo));
		} else {
			pfe_peer_close(p);
		}
		// Without this, last_resync_ack could return the answer to the first connection when the
		// reconnect produced none.
		sent.clear();
		cm_seq = c.cm;
		cp_seq = c.cp;
		pfe_peer *again = pfe_peer_alloc(so_b, 11, 1, 0x11, true);
		ASSERT_EQ(again, p) << "the slot's record is reused";
		EXPECT_EQ(spawned, 1) << "and keeps its thread";
		EXPECT_EQ(p->pfe_generation, 2u);
		EXPECT_EQ(p->pfe_mgmt_state, uint32_t(c.through_valid ? PFE_STATE_REOPENING
								    : PFE_STATE_OPENING));
		EXPECT_EQ(p->pfe_timo_func, pfe_peer_open_timeout_func)
		    << "the reconnect timer gives way to the open timeout";
		EXPECT_EQ(deliver(p, peer_info(11, 1, 1, c.seq)), 0);
		flush(p);
		EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
		EXPECT_EQ(last_resync_ack(), c.ack);
	}
}

TEST_F(LifeTest, ResyncTypeStaysOpeningAndMasterReIsRefused)
{
	// This engine is in slot 1 (TNP board 5): the backup is board 4.
	vlx_re_slotid = 1;
	// The backup is reached at board 4 and names index 0, slot 0. Its type carries the resync
	// capability, so this message attaches it but neither moves it to Online nor draws a resync
	// acknowledgement.
	pfe_peer *re = pfe_peer_alloc(so_a, 7, 0, 0x4, true);
	ASSERT_NE(re, nullptr);
	EXPECT_EQ(deliver(re, peer_info(7, 0, 0, 0)), 0);
	EXPECT_EQ(re->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING))
	    << "the resync exchange brings this type online";
	EXPECT_EQ(re->pfe_attach_state, 1u);
	EXPECT_EQ(last_resync_ack(), -1);

	pfe_peer *self = pfe_peer_alloc(so_b, 7, 1, 0x5, true);
	ASSERT_NE(self, nullptr);
	// The handler returns 0 although the peer is turned away: a claim on this engine's own slot
	// shows as a close with its own reason. A wrong board that claims the other slot gets EPERM
	// instead, as the next case checks.
	EXPECT_EQ(deliver(self, peer_info(7, 1, 1, 0)), 0);
	EXPECT_EQ(self->pfe_close_reason, PFE_CLOSE_MASTER_RE);
	EXPECT_EQ(closed, std::vector<socket *>{so_b});
	EXPECT_EQ(pfe_listeners[1], nullptr)
	    << "the record on this engine's own slot leaves its entry";
}

// Only the chassis' other routing engine is the backup: any other board of
// the internal segment that claims peer type 7, whatever slot it names, is
// refused and its connection closed.
TEST_F(LifeTest, TheBackupIsOnlyTheOtherRoutingEngine)
{
	// A claim is taken when the sender is the board of the other slot and names that slot: board 4
	// goes with slot 0 and board 5 with slot 1. So {1, 0x4, 0} passes, {0, 0x4, 1} is this
	// engine's own board, and 0x1000005 is not 5 even though its low byte matches.
	struct row {
		uint32_t own_slot, from, claimed_slot, index;
		bool taken;
	} rows[] = {
	    {1, 0x4, 0, 0, true},
	    {0, 0x5, 1, 1, true},
	    {0, 0x10, 1, 2, false},	// an engine's address
	    {0, 0x4, 1, 2, false},	// this engine's own board
	    {1, 0x5, 0, 2, false},
	    {0, 0x1000005, 1, 2, false},	// another chassis' board
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "from " << r.from << " own slot " << r.own_slot);
		vlx_re_slotid = int32_t(r.own_slot);
		closed.clear();
		// Rows share one fixture. The two accepted rows use indexes 0 and 1 and stay attached; the
		// refused ones can all use index 2 because a refused record leaves nothing attached there.
		pfe_peer *p = pfe_peer_alloc(r.taken ? so_a : so_b, 7, r.index, r.from, true);
		ASSERT_NE(p, nullptr);
		EXPECT_EQ(deliver(p, peer_info(7, r.index, r.claimed_slot, 0)), r.taken ? 0 : EPERM);
		EXPECT_EQ(closed.size(), r.taken ? 0u : 1u);
		if (r.taken)
			EXPECT_EQ(p->pfe_attach_state, 1u);
		else
			EXPECT_EQ(pfe_peer_lookup(7, r.index), nullptr);
	}
}

TEST_F(LifeTest, AttachLimitsAndBadInfo)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	// Type 11 has three indexes, so 3 is the first one out of range. None of the three failed
	// attaches may change the record, which the attach state of 0 below confirms.
	EXPECT_EQ(pfe_peer_attach(p, 11, 3, nullptr), EINVAL) << "index at the type's maximum";
	EXPECT_EQ(pfe_peer_attach(p, 24, 0, nullptr), EINVAL) << "type past the table";
	EXPECT_EQ(pfe_peer_attach(p, 5, 0, nullptr), EINVAL) << "unregistered type";
	EXPECT_EQ(p->pfe_attach_state, 0u);
	bytes info = peer_info(11, 0, 0, 0);
	// Entry 7 is empty, as the one record here sits in entry 0. The handler has to find that out
	// and refuse before it uses the peer.
	EXPECT_EQ(pfe_msg_peer_info(info.data(), PFE_PEER_INFO_LEN, 7), EINVAL)
	    << "no peer on that listener";
	// The record was allocated for index 0 yet attaches as 2. pfe_peer_attach does not compare the
	// two; holding a connection to the identity it was bound to belongs to the peer-information
	// path.
	EXPECT_EQ(pfe_peer_attach(p, 11, 2, nullptr), 0);
	EXPECT_EQ(pfe_peer_lookup(11, 2), p);
	EXPECT_EQ(p->pfe_attach_count, 1u);
	pfe_peer_detach(p);
	pfe_peer_detach(p);
	EXPECT_EQ(p->pfe_detach_count, 1u) << "a detached peer is not detached twice";
}

// A record that attaches where another holds the entry is refused, and
// the lines of the attach name both records by listener index, never by
// their kernel addresses.
TEST_F(LifeTest, AttachLinesNameThePeersByIndex)
{
	pfe_peer *a = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	pfe_peer *b = pfe_peer_alloc(so_b, 11, 1, 0x11, true);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_EQ(deliver(a, peer_info(11, 0, 0, 0)), 0);
	cninit();
	// Cleared after the first peer has attached, so that the text searched below comes from the
	// refused attach alone.
	host_console_clear();
	EXPECT_EQ(pfe_peer_attach(b, 11, 0, nullptr), EEXIST);
	EXPECT_EQ(pfe_peer_lookup(11, 0), a);
	const std::string text = host_console_text();
	for (const pfe_peer *p : {a, b}) {
		char at[32];
		// The same %p form is built for both records and must not occur in the text, whichever of
		// the two a line is about.
		snprintf(at, sizeof at, "%p", static_cast<const void *>(p));
		EXPECT_EQ(text.find(at), std::string::npos) << text;
	}
	char want[96];
	// With a in listener entry 0 and b in entry 1 this reads "Exists peer idx=0, type=11, index=0;
	// attaching peer idx=1".
	snprintf(want, sizeof want, "Exists peer idx=%u, type=11, index=0; attaching peer idx=%u",
	    pfe_peer_listener_index(a), pfe_peer_listener_index(b));
	EXPECT_NE(text.find(want), std::string::npos) << text;
}

TEST_F(LifeTest, SecondConnectionWhileSocketHeldIsRefused)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	// Type, index and address all match the record, so it is the socket still held that decides.
	// The refusal leaves the record's socket and its generation as they were.
	EXPECT_EQ(pfe_peer_alloc(so_b, 11, 0, 0x10, true), nullptr);
	EXPECT_EQ(p->pfe_so, so_a);
	EXPECT_EQ(p->pfe_generation, 1u);
}

TEST_F(LifeTest, ReconnectTimerClosesValidPeer)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 0, 0, 0)), 0);
	peer_socket_close(p);
	pfe_peer_reconnect_timeout(p);
	// The timer function is called directly, so the case does not depend on the clock. It marks
	// the peer and wakes nobody real here; the close itself is a separate step.
	pfe_peer_reconnect_timeout_func(p);
	EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_RECONNECT_TIMEOUT);
	EXPECT_TRUE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST) << "the proxy is asked to close";
	EXPECT_NE(p->pfe_ifs_client, nullptr) << "a waiting record keeps its place in the queue";
	pfe_peer_close(p);	// what the proxy does next
	EXPECT_EQ(p->pfe_ifs_client, nullptr) << "the queue keeps nothing for a closed peer";
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));
	EXPECT_EQ(pfe_listeners[0], p) << "the record is parked in its entry";
	EXPECT_FALSE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);
	// The attach state is 0 before a first attach, 1 while attached and 2 once detached, so 2
	// tells a record that gave up its table place from one that had none.
	EXPECT_EQ(p->pfe_attach_state, 2u);

	// A timer that finds its peer connected again does nothing.
	ASSERT_EQ(pfe_peer_alloc(so_b, 11, 0, 0x10, true), p);
	// A callout can already be running when a reconnect cancels it. The function must check the
	// peer's state again and not trust that it was armed for a reason that still holds.
	pfe_peer_reconnect_timeout_func(p);
	EXPECT_FALSE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);
}

TEST_F(LifeTest, CloseRequests)
{
	pfe_peer *a = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	pfe_peer *b = pfe_peer_alloc(so_b, 11, 1, 0x11, true);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	pfe_peer_mark_socket_close(a);
	// Compared for equality, not tested as a bit, to show that asking for a socket close does not
	// also ask for the peer to be closed. The general request that follows adds its own mark to
	// this one.
	EXPECT_EQ(a->pfe_mark_flags, PFE_MARK_SOCKET_CLOSE);
	pfe_peer_mark_close_all();
	for (pfe_peer *p : {a, b}) {
		EXPECT_TRUE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);
		EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_TO_SLAVE);
	}
	// Closing a must not touch b, so so_a is the one socket in the list even though both peers are
	// marked.
	pfe_peer_close(a);
	EXPECT_EQ(a->pfe_mark_flags, 0) << "the close clears both marks";
	EXPECT_EQ(a->pfe_so, nullptr);
	EXPECT_EQ(closed, std::vector<socket *>{so_a});
}

// A mastership change: giving it up marks every peer for closing; taking
// it closes the socket of a peer that connected during an upgrade and
// restarts the reconnect time of those waiting to reconnect, leaving
// connected peers alone.
TEST_F(LifeTest, MastershipChangeCleansUpThePeers)
{
	pfe_peer *waiting = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	pfe_peer *upgrade = pfe_peer_alloc(so_b, 11, 1, 0x11, true);
	ASSERT_NE(waiting, nullptr);
	ASSERT_NE(upgrade, nullptr);
	ASSERT_EQ(deliver(waiting, peer_info(11, 0, 0, 0)), 0);
	ASSERT_EQ(deliver(upgrade, peer_info(11, 1, 0, 0)), 0);
	peer_socket_close(waiting);
	ASSERT_EQ(waiting->pfe_mgmt_state, uint32_t(PFE_STATE_VALID));
	// Shows that the timer found pending further down was started by cleanup_peers and not by the
	// socket close.
	ASSERT_FALSE(callout_pending(&waiting->pfe_timo));
	uint32_t online = upgrade->pfe_mgmt_state;
	pfe_peer_clear_timeout(upgrade);
	closed.clear();

	// An argument of 1 means this engine takes mastership, 0 that it gives it up. The first call
	// runs with no upgrade peer present, so it shows what happens to waiting and connected peers
	// by themselves.
	cleanup_peers(1);
	EXPECT_EQ(waiting->pfe_timo_func, pfe_peer_reconnect_timeout_func);
	EXPECT_TRUE(callout_pending(&waiting->pfe_timo));
	EXPECT_EQ(upgrade->pfe_so, so_b) << "a connected peer keeps its socket";
	EXPECT_EQ(upgrade->pfe_mgmt_state, online);
	EXPECT_FALSE(callout_pending(&upgrade->pfe_timo));
	EXPECT_EQ(closed, std::vector<socket *>{});

	// The flag is set by hand here; PIC admission sets it for connections taken during the upgrade
	// window. It is what makes a connected peer lose its socket, and it is cleared with it, so a
	// later call would not do so again.
	upgrade->pfe_issu_peer = 1;
	cleanup_peers(1);
	EXPECT_EQ(upgrade->pfe_issu_peer, 0);
	EXPECT_EQ(upgrade->pfe_so, nullptr);
	EXPECT_EQ(closed, std::vector<socket *>{so_b});
	EXPECT_EQ(upgrade->pfe_timo_func, pfe_peer_reconnect_timeout_func)
	    << "now waiting to reconnect itself";
	for (pfe_peer *p : {waiting, upgrade})
		EXPECT_FALSE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);

	cleanup_peers(0);
	for (pfe_peer *p : {waiting, upgrade}) {
		EXPECT_TRUE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);
		EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_TO_SLAVE);
	}
	for (pfe_peer *p : {waiting, upgrade})
		pfe_peer_clear_timeout(p);
}

TEST_F(LifeTest, TimeoutWithoutFunctionDoesNothing)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	EXPECT_EQ(p->pfe_timo_func, pfe_peer_open_timeout_func) << "a new connection's";
	pfe_peer_clear_timeout(p);
	// Passing no function leaves the callout unarmed, so it cannot expire with nothing to call.
	pfe_peer_set_timeout(p, nullptr, p, 1);
	EXPECT_FALSE(callout_pending(&p->pfe_timo));
	pfe_peer_reconnect_timeout(p);
	pfe_peer_reconnect_timeout(p);	// replaces the pending one
	EXPECT_TRUE(callout_pending(&p->pfe_timo));
	pfe_peer_clear_timeout(p);
	EXPECT_FALSE(callout_pending(&p->pfe_timo));
	EXPECT_EQ(p->pfe_timo_func, nullptr);
}

// ----- hostile and broken engines

// No per-type table entry names a record under another type or index.
void
expect_tables_agree()
{
	// A type's table does not exist until something has attached under that type, so null is
	// skipped. The index limit comes from the type itself, because the tables have different
	// lengths.
	for (uint32_t t = 0; t < PFE_PEER_TYPES; t++) {
		if (pfe_peers[t] == nullptr)
			continue;
		for (uint32_t i = 0; i < pfe_type_max_index(t); i++) {
			pfe_peer *e = pfe_peers[t][i];
			if (e != nullptr) {
				EXPECT_EQ(e->pfe_type, t) << "entry " << t << "/" << i;
				EXPECT_EQ(e->pfe_index, i) << "entry " << t << "/" << i;
			}
		}
	}
}

// A first unit that passed the listener's look but does not identify
// its connection closes it, and the record gives its listener entry back:
// a run of them never locks real engines out of the table.
TEST_F(LifeTest, BadFirstUnitsGiveTheirListenerEntryBack)
{
	// The type and index here are what the connection is allocated with, and may be out of range:
	// allocation accepts them, and the refusal comes with the first unit. In the last row both
	// identities are valid but differ, index 0 against 1.
	struct {
		const char *what;
		uint32_t type, index;	// as the listener bound the connection
		bytes info;
		// Kept apart from the payload so that the short row can pass 100 bytes of an otherwise
		// correct message.
		size_t len;
	} cases[] = {
	    {"short", 11, 0, peer_info(11, 0, 0, 0), 100},
	    {"type past the table", 30, 0, peer_info(30, 0, 0, 0), PFE_PEER_INFO_LEN},
	    {"index at the type's maximum", 11, 3, peer_info(11, 3, 3, 0), PFE_PEER_INFO_LEN},
	    {"unregistered type", 5, 0, peer_info(5, 0, 0, 0), PFE_PEER_INFO_LEN},
	    {"not the identity it connected with", 11, 0, peer_info(11, 1, 1, 0),
		PFE_PEER_INFO_LEN},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.what);
		closed.clear();
		// More of them than the type-keyed range holds.
		for (int n = 0; n <= if_pfe_max_listeners; n++) {
			// The loop makes one connection more than the type-keyed range has entries. If a
			// refusal kept even one entry, an allocation before the end would return null.
			pfe_peer *p = pfe_peer_alloc(so_a, c.type, c.index, 0x10, true);
			ASSERT_NE(p, nullptr) << "connection " << n << " found no free entry";
			// Taken before the message is handled, because the refusal removes the record's
			// listener entry and the index could no longer be worked out from it.
			uint32_t i = pfe_peer_listener_index(p);
			EXPECT_NE(pfe_msg_peer_info(c.info.data(), uint32_t(c.len), i), 0);
			EXPECT_EQ(pfe_listeners[i], nullptr) << "the entry is free again";
			EXPECT_EQ(p->pfe_listener_slot, nullptr);
			EXPECT_EQ(p->pfe_ifs_client, nullptr);
			expect_tables_agree();
			// The record outlives its entry until its proxy frees it, which is why its fields can
			// still be read above. After the reap the pointer must also leave made, or TearDown
			// would look into freed memory.
			EXPECT_TRUE(peer_proxy_reap(p)) << "its proxy frees it";
			made.pop_back();
		}
		EXPECT_EQ(closed.size(), size_t(if_pfe_max_listeners + 1)) << "every socket closed";
	}
	// After all the refused connections a proper one must still find an entry and come Online in
	// the same fixture.
	pfe_peer *good = pfe_peer_alloc(so_b, 11, 1, 0x11, true);
	ASSERT_NE(good, nullptr);
	EXPECT_EQ(deliver(good, peer_info(11, 1, 1, 0)), 0);
	EXPECT_EQ(good->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
}

// A reconnecting engine whose first unit is bad goes back to waiting; its
// record keeps its entry and its place in the queue.
TEST_F(LifeTest, BadFirstUnitOfAReconnectLeavesTheRecordWaiting)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 1, 0x11, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 1, 1, 0)), 0);
	peer_socket_close(p);
	// Kept to show that the failed reconnect leaves the very same queue client in place. A new
	// client would have lost the record's position in the queue.
	rts_ifstate_client *client = p->pfe_ifs_client;
	ASSERT_EQ(pfe_peer_alloc(so_b, 11, 1, 0x11, true), p);
	bytes info = peer_info(11, 1, 1, 0x42);
	// Forty bytes of a correct message. Unlike a first connection with the same fault, this record
	// has an attached engine behind it, so only the socket goes and the reconnect timer starts.
	EXPECT_EQ(pfe_msg_peer_info(info.data(), 40, pfe_peer_listener_index(p)), EINVAL);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_VALID));
	EXPECT_EQ(p->pfe_so, nullptr);
	EXPECT_EQ(p->pfe_ifs_client, client);
	EXPECT_EQ(p->pfe_timo_func, pfe_peer_reconnect_timeout_func);
	EXPECT_EQ(pfe_listeners[pfe_peer_listener_index(p)], p);
}

// A connection that identified itself but never comes Online (a resync
// type that never asks for its resync) is closed by its open timeout.
TEST_F(LifeTest, OpenTimeoutClosesAConnectionThatNeverComesOnline)
{
	// Places this engine in slot 1, so that board 4 is accepted as the backup. The type is
	// resync-capable, so good peer information still leaves the peer in Opening with its open
	// timer running.
	vlx_re_slotid = 1;
	pfe_peer *p = pfe_peer_alloc(so_a, 7, 0, 0x4, true);
	ASSERT_NE(p, nullptr);
	EXPECT_TRUE(callout_pending(&p->pfe_timo));
	EXPECT_EQ(p->pfe_timo_func, pfe_peer_open_timeout_func);
	ASSERT_EQ(deliver(p, peer_info(7, 0, 0, 0)), 0);
	ASSERT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));
	EXPECT_EQ(p->pfe_timo_func, pfe_peer_open_timeout_func) << "still armed";
	pfe_peer_open_timeout_func(p);
	EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_OPEN_TIMEOUT);
	EXPECT_TRUE(p->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);
	pfe_peer_close(p);	// what the proxy does next
	EXPECT_EQ(closed, std::vector<socket *>{so_a});
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));

	// Online, the timer is gone; a late run finds nothing to do.
	pfe_peer *q = pfe_peer_alloc(so_b, 11, 0, 0x10, true);
	ASSERT_NE(q, nullptr);
	ASSERT_EQ(deliver(q, peer_info(11, 0, 0, 0)), 0);
	// Going Online is what cancels the open timeout. The direct call after it plays a callout that
	// was already on its way, which must leave a peer that has since come Online unmarked.
	EXPECT_FALSE(callout_pending(&q->pfe_timo));
	pfe_peer_open_timeout_func(q);
	EXPECT_FALSE(q->pfe_mark_flags & PFE_MARK_CLOSE_REQUEST);
}

// Peer information is taken once per connection, with the identity the
// connection was bound to; it cannot re-key a live peer or take over
// another's table entry.
TEST_F(LifeTest, PeerInformationIdentifiesAConnectionOnce)
{
	pfe_peer *a = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	pfe_peer *b = pfe_peer_alloc(so_b, 11, 1, 0x11, true);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_EQ(deliver(a, peer_info(11, 0, 0, 0)), 0);
	// Peer b reports an uptime of 9000 ms while the repeated messages from a say 1000. Had one of
	// them been applied to b, its boot time would have moved by eight seconds.
	ASSERT_EQ(deliver(b, peer_info(11, 1, 1, 0, 0, 9000)), 0);
	uint32_t b_boot = b->pfe_boot_time;
	// Index 1 is the place b holds and index 0 is the sender's own. Even a repeat of the correct
	// identity is refused, since it would attach the peer a second time.
	for (uint32_t index : {1u, 0u}) {
		SCOPED_TRACE(index);
		EXPECT_EQ(deliver(a, peer_info(11, index, index, 0, 0, 1000)), EINVAL);
		EXPECT_EQ(a->pfe_type, 11u);
		EXPECT_EQ(a->pfe_index, 0u);
		EXPECT_EQ(a->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE)) << "the live peer stays";
		EXPECT_EQ(a->pfe_attach_count, 1u) << "not attached again";
		EXPECT_EQ(pfe_peer_lookup(11, 0), a);
		EXPECT_EQ(pfe_peer_lookup(11, 1), b);
		EXPECT_EQ(b->pfe_boot_time, b_boot);
		expect_tables_agree();
	}
	EXPECT_TRUE(closed.empty());

	// An attach onto an entry another record holds is refused.
	pfe_peer *c = pfe_peer_alloc(so_a, 11, 2, 0x12, true);
	ASSERT_NE(c, nullptr);
	EXPECT_EQ(pfe_peer_attach(c, 11, 1, nullptr), EEXIST);
	EXPECT_EQ(pfe_peer_lookup(11, 1), b);
	EXPECT_EQ(b->pfe_attach_count, 1u);
	EXPECT_EQ(c->pfe_attach_state, 0u);
	expect_tables_agree();
}

// A record waiting for its engine is resumed by that engine only.
TEST_F(LifeTest, WaitingRecordIsResumedFromItsOwnAddressOnly)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 0, 0, 0)), 0);
	peer_socket_close(p);
	pfe_peer_reconnect_timeout(p);
	// The type and index fit but the address does not. The null result must leave the waiting
	// record unchanged, including its timer, so that the real engine can still resume it.
	EXPECT_EQ(pfe_peer_alloc(so_b, 11, 0, 0x99, true), nullptr);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_VALID));
	EXPECT_EQ(p->pfe_so, nullptr);
	EXPECT_EQ(p->pfe_generation, 1u);
	EXPECT_EQ(p->pfe_timo_func, pfe_peer_reconnect_timeout_func) << "still waiting";
	EXPECT_EQ(pfe_peer_alloc(so_b, 11, 0, 0x10, true), p);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_REOPENING));

	// A parked record (its engine gone) takes the address that comes.
	pfe_peer_close(p);
	ASSERT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));
	// In contrast to the Valid record above, a Closed one is bound to no address and adopts the
	// new one: 0x10 becomes 0x20.
	EXPECT_EQ(pfe_peer_alloc(so_a, 11, 0, 0x20, true), p);
	EXPECT_EQ(p->pfe_tnpaddr, 0x20u);
}

// The firewall's scratch buffer goes with the connection: a socket close
// and a close both free it.
TEST_F(LifeTest, UpdateContextIsFreedWithTheConnection)
{
	// The number of allocations of this type still outstanding. The case compares differences,
	// because the record and its table are counted as well.
	auto live = [] {
		auto *st = static_cast<malloc_type_stats *>(M_PFEPEER->ks_handle);
		return st->mts_numallocs - st->mts_numfrees;
	};
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 0, 0, 0)), 0);
	uint64_t base = live();
	// The socket close comes first because it leaves a record that can be given a new context. The
	// full close then has one of its own to free.
	for (bool whole : {false, true}) {
		SCOPED_TRACE(whole);
		ASSERT_NE(peer_get_update_context(p, 7, 256), nullptr);
		EXPECT_EQ(live(), base + 1);
		if (whole)
			pfe_peer_close(p);
		else
			peer_socket_close(p);
		EXPECT_EQ(p->pfe_update_ctx, nullptr);
		EXPECT_EQ(live(), base) << "freed, not forgotten";
	}
}

// The backup routing engine announcing this engine's own slot is
// refused; its record and its proxy thread go away, every time it tries.
TEST_F(LifeTest, RefusedBackupOnOwnSlotLeavesNoRecordOrThread)
{
	// Brings in proxies that really run. The records are not added to made then, so TearDown does
	// not try to reap what the proxies have freed. The next SetUp puts the fake spawn back.
	pfe_proxy_spawn = real_spawn;
	vlx_re_slotid = 1;
	auto live = [] {
		auto *st = static_cast<malloc_type_stats *>(M_PFEPEER->ks_handle);
		return st->mts_numallocs - st->mts_numfrees;
	};
	// The test thread gives way to the proxies whenever it yields.
	int pri = thread0.td_priority;
	mtx_lock_spin(&sched_lock);
	// The largest timeshare number is the weakest priority, so a yield hands the processor to a
	// waiting proxy and does not return here at once. The scheduler lock must be held around the
	// change.
	sched_prio(&thread0, PRI_MAX_TIMESHARE);
	mtx_unlock_spin(&sched_lock);
	uint64_t mem = live();
	int procs = nprocs;
	for (int n = 0; n < 4; n++) {
		SCOPED_TRACE(n);
		pfe_peer *p = pfe_peer_alloc(so_a, 7, 1, 0x4, true);
		ASSERT_NE(p, nullptr);
		ASSERT_NE(p->pfe_proxy, nullptr);
		EXPECT_EQ(nprocs, procs + 1);
		ASSERT_EQ(deliver(p, peer_info(7, 1, 1, 0)), 0);
		// The last use of p in the round: once the proxy has run, the record is freed.
		EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_MASTER_RE);
		// The proxy runs while the test thread lets Giant go.
		mtx_unlock(&Giant);
		host_yield();
		mtx_lock(&Giant);
		EXPECT_EQ(nprocs, procs) << "the proxy thread ended";
		EXPECT_EQ(live(), mem) << "the record is freed";
		EXPECT_EQ(pfe_listeners[0], nullptr);
	}
	EXPECT_EQ(closed.size(), 4u);
	// thread0 is shared with the cases that run later, so its old priority is put back.
	mtx_lock_spin(&sched_lock);
	sched_prio(&thread0, pri);
	mtx_unlock_spin(&sched_lock);
}

// ----- control messages

TEST(PfeCtrlCodec, FixedPayloadsBothWays)
{
	// The statistics questions carry a 16-bit id followed by two zero bytes, so 0x1234 is 12 34 00
	// 00. The others use 32-bit words, and the resync acknowledgement ends in one status byte and
	// three bytes of padding. Fields a subtype does not carry must decode as zero.
	struct {
		uint16_t subtype;
		pfe_ctrl_fields f;
		bytes wire;
	} cases[] = {
	    {PFE_MSG_STATS_REQ, {0x1234, 0, 0}, {0x12, 0x34, 0, 0}},
	    {PFE_MSG_ICMP6_STATS_REQ, {0xfffe, 0, 0}, {0xff, 0xfe, 0, 0}},
	    {PFE_MSG_RESYNC_ACK, {11, 3, 1}, {0, 0, 0, 11, 0, 0, 0, 3, 1, 0, 0, 0}},
	    {PFE_MSG_SET_KNOB, {1, 0x01020304}, {0, 0, 0, 1, 1, 2, 3, 4}},
	    {PFE_MSG_IFSTATE_RECORD, {2, 0}, {0, 0, 0, 2, 0, 0, 0, 0}},
	    {PFE_MSG_PEER_ACK, {0xdeadbeef, 5, 0x77}, {0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 5, 0, 0, 0, 0x77}},
	    {PFE_MSG_SWITCHOVER_STATE, {1, 0}, {0, 0, 0, 1, 0, 0, 0, 0}},
	    {PFE_MSG_LINK_STATE, {0x00abcdef}, {0, 0xab, 0xcd, 0xef}},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.subtype);
		uint8_t buf[16];
		// Filled with a value other than zero, so that padding the encoder failed to clear would
		// show up in the comparison.
		memset(buf, 0x5a, sizeof(buf));
		ASSERT_EQ(pfe_ctrl_encode(c.subtype, c.f, buf, sizeof(buf)), int(c.wire.size()));
		EXPECT_EQ(bytes(buf, buf + c.wire.size()), c.wire);
		pfe_ctrl_fields back{};
		ASSERT_EQ(pfe_ctrl_decode(c.subtype, c.wire.data(), uint32_t(c.wire.size()), &back),
		    int(c.wire.size()));
		EXPECT_EQ(back.a, c.f.a);
		EXPECT_EQ(back.b, c.f.b);
		EXPECT_EQ(back.c, c.f.c);
		// One byte short is refused both ways.
		EXPECT_EQ(pfe_ctrl_decode(c.subtype, c.wire.data(), uint32_t(c.wire.size() - 1),
		    &back), -1);
		EXPECT_EQ(pfe_ctrl_encode(c.subtype, c.f, buf, uint32_t(c.wire.size() - 1)), -1);
	}
	pfe_ctrl_fields f{};
	uint8_t buf[16] = {};
	for (uint16_t st : {0, 1, 2, 4, 9, 17, 29, 30, 0xffff})
		EXPECT_EQ(pfe_ctrl_decode(st, buf, sizeof(buf), &f), -1) << st;
	// A question is mapped to the subtype one above it, 7 to 8 and 15 to 16, while 12 comes back
	// unchanged.
	EXPECT_EQ(pfe_ctrl_stats_reply_subtype(7), 8);
	EXPECT_EQ(pfe_ctrl_stats_reply_subtype(15), 16);
	EXPECT_EQ(pfe_ctrl_stats_reply_subtype(12), 12);
}

uint32_t link_kind, link_index;
int link_caller;
int link_fake(uint32_t kind, int caller, uint32_t index)
{
	link_kind = kind;
	link_caller = caller;
	link_index = index;
	return 0;
}

TEST_F(LifeTest, DispatcherBySubtype)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	// The handler for marker 3 is present and the one for marker 1 is not, so the table can tell
	// an unhandled kind from one whose handler is missing.
	pfe_pppoe_link_state_handler = link_fake;
	pfe_dod_link_state_handler = nullptr;
	uint8_t idx[4] = {0, 0, 0x01, 0x02};
	// The header's marker byte selects the link-state handler. Marker 3 is taken, 0 and 5 name
	// none, and 1 has no handler installed. A payload of 3 bytes is EINVAL even with a good
	// marker, and the same subtype under another message type is not recognised.
	struct {
		uint16_t type, subtype;
		uint8_t marker;
		uint32_t len;
		int want;
	} cases[] = {
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_LINK_STATE, 3, 4, 0},
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_LINK_STATE, 0, 4, EOPNOTSUPP},
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_LINK_STATE, 5, 4, EOPNOTSUPP},
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_LINK_STATE, 1, 4, EOPNOTSUPP},	// no dial handler
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_LINK_STATE, 3, 3, EINVAL},
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_PEER_INFO, 0, 4, EINVAL},
	    {IPC_MSG_TYPE_PFEMAN, PFE_MSG_RESYNC_ACK, 0, 4, EOPNOTSUPP},
	    {IPC_MSG_TYPE_PFEMAN, 2, 0, 4, EOPNOTSUPP},
	    {IPC_MSG_TYPE_PFEMAN, 30, 0, 4, EOPNOTSUPP},
	    {IPC_MSG_TYPE_ROUTE, PFE_MSG_LINK_STATE, 3, 4, EOPNOTSUPP},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.subtype << " marker " << int(c.marker));
		link_kind = 0;
		ipc_msg_hdr h{c.type, c.subtype, uint16_t(c.len), c.marker, 0};
		EXPECT_EQ(pfe_msg_handler(p, &h, idx, c.len), c.want);
		// The payload 0 0 1 2 must arrive as the host value 0x102, together with the marker as the
		// kind and 1 as the caller.
		if (c.want == 0) {
			EXPECT_EQ(link_kind, 3u);
			EXPECT_EQ(link_caller, 1);
			EXPECT_EQ(link_index, 0x102u);
		}
	}
	// SetUp does not reset this hook, so the case clears it for those that follow.
	pfe_pppoe_link_state_handler = nullptr;
}

TEST_F(LifeTest, SendersFollowTheSendPolicy)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 0, 0, 0, 0)), 0);
	flush(p);
	sent.clear();
	// Returns 0 although nothing goes out: a message the peer does not want is dropped quietly and
	// is no error to the caller. The peer announced ack_capable as 0, which is what rules the
	// marker out.
	EXPECT_EQ(pfe_msg_ifstate_record(p, PFE_IFSTATE_SESSION_START, 0), 0);
	flush(p);
	EXPECT_TRUE(sent.empty()) << "a peer that does not acknowledge gets no session marker";
	EXPECT_EQ(pfe_msg_ifstate_record(nullptr, 1, 0), 0);
	// Sent to the same peer, which shows that the silence above was about the session marker and
	// not about the connection. The payload is type 11, index 0, status 0.
	EXPECT_EQ(pfe_msg_resync_ack(p, 0), 0);
	flush(p);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].subtype, PFE_MSG_RESYNC_ACK);
	EXPECT_EQ(sent[0].payload, (bytes{0, 0, 0, 11, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LifeTest, StatisticsQuestionsGoOutFlushedAndBookTheirAnswers)
{
	static bool once;
	if (!once) {
		once = true;
		malloc_init(M_PFESTAT);
	}
	// Starts the request table empty, so that no request of an earlier case can match an id used
	// here; it is run again at the end for the same reason.
	pfestat_init();
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 0, 0, 0, 0)), 0);
	flush(p);
	sent.clear();
	static const pfestat_hooks none = {};
	pfestat_info info = {0, 77, 25, 3};
	pfestat_req *r = pfestat_req_create(sizeof(pfestat_req), &info, &none);
	ASSERT_NE(r, nullptr);
	ASSERT_EQ(pfe_msg_pfestats_cmd(p, r, PFE_MSG_ICMP_STATS_REQ), 0);
	// There is no flush before this check on purpose: the statistics sender must push the question
	// out itself.
	ASSERT_EQ(sent.size(), 1u) << "flushed by the sender";
	EXPECT_EQ(sent[0].subtype, PFE_MSG_ICMP_STATS_REQ);
	EXPECT_EQ(sent[0].payload, (bytes{uint8_t(r->id >> 8), uint8_t(r->id), 0, 0}));
	// One answer is now outstanding. The entry for it names the reply's subtype, not the
	// question's, and has a bit set for the listener index of the peer that was asked; for entry 0
	// that is the mask 1.
	ASSERT_EQ(r->inuse, 1);
	pfestat_expect *e = r->expect.first();
	EXPECT_EQ(e->ipc_type, IPC_MSG_TYPE_PFEMAN);
	EXPECT_EQ(e->ipc_subtype, PFE_MSG_ICMP_STATS_REPLY);
	EXPECT_EQ(e->sendmask, 1ull << pfe_peer_listener_index(p));
	// Relaying needs the routing-socket request being served.
	sent.clear();
	// Without a request to relay for, the call has to fail before it books an answer or queues a
	// message. Otherwise r would wait for a reply that nobody had been asked for.
	EXPECT_EQ(pfe_msg_re_pfestats(p, r, nullptr), EINVAL);
	flush(p);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(r->inuse, 1) << "nothing booked";
	pfestat_req_destroy(r);
	pfestat_init();
}

// An ICMP statistics reply (168 bytes, big-endian): the request id, then
// twenty 64-bit counters from offset 8.
bytes
icmp_reply(uint16_t id, uint64_t first, size_t len = 168)
{
	// Only the first counter is filled in; the rest stay zero. The loop also stops at len, so a
	// shortened reply is not written past its end. A length of at least 2 is needed for the id.
	bytes b(len, 0);
	b[0] = uint8_t(id >> 8);
	b[1] = uint8_t(id);
	for (int i = 0; i < 8 && 8 + i < int(len); i++)
		b[8 + i] = uint8_t(first >> (56 - 8 * i));
	return b;
}

TEST_F(LifeTest, StatisticsRepliesAreStoredInHostOrderAndCachedInTheAnsweringPeer)
{
	static bool once;
	if (!once) {
		once = true;
		malloc_init(M_PFESTAT);
	}
	pfestat_init();
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(p, nullptr);
	ASSERT_EQ(deliver(p, peer_info(11, 0, 0, 0, 0)), 0);
	flush(p);
	pfestat_info info = {0, 0, RTM_TYPE_PFESTATS, 0};
	// Builds the reply buffer and the request that fills it, then asks the peer. It uses EXPECT
	// because ASSERT returns without a value, which a lambda that returns the request cannot do.
	auto ask = [&] {
		pfestats_context *r = pfestats_reply_alloc(PFESTATS_ICMP);
		EXPECT_NE(r, nullptr);
		pfestats_req *q = pfestats_request_alloc(&info, PFESTATS_ICMP, r, nullptr);
		EXPECT_NE(q, nullptr);
		EXPECT_EQ(pfe_msg_pfestats_cmd(p, &q->base, PFE_MSG_ICMP_STATS_REQ), 0);
		return q;
	};
	pfestats_req *q = ask();
	ASSERT_EQ(q->base.subtype, PFESTATS_ICMP);
	// All eight bytes differ, so any wrong byte order gives another number.
	const uint64_t v = 0x0102030405060708ull;
	bytes good = icmp_reply(q->base.id, v);
	// Three replies that must not count: a good one whose header carries an error, one whose id is
	// one too high, and a reply of another kind whose id reads 0. After each the question is still
	// outstanding and nothing has been stored.
	struct {
		uint16_t subtype;
		uint8_t error;
		bytes payload;
		int want;
	} refused[] = {
	    {PFE_MSG_ICMP_STATS_REPLY, 3, good, EINVAL},	// the engine reports a failure
	    {PFE_MSG_ICMP_STATS_REPLY, 0, icmp_reply(uint16_t(q->base.id + 1), v), ENOENT},
	    {PFE_MSG_STATS_REPLY, 0, bytes(320, 0), ENOENT},	// id 0 at offset 312
	};
	for (auto &c : refused) {
		ipc_msg_hdr h{IPC_MSG_TYPE_PFEMAN, c.subtype, uint16_t(c.payload.size()),
		    IPC_MSG_MARKER, c.error};
		EXPECT_EQ(pfe_msg_handler(p, &h, c.payload.data(), uint32_t(c.payload.size())),
		    c.want);
		EXPECT_EQ(q->base.inuse, 1) << "nothing booked";
		EXPECT_EQ(q->reply->used, 0);
	}
	ipc_msg_hdr h{IPC_MSG_TYPE_PFEMAN, PFE_MSG_ICMP_STATS_REPLY, 168, IPC_MSG_MARKER, 0};
	ASSERT_EQ(pfe_msg_handler(p, &h, good.data(), 168), 0);
	pfestats_context *r = q->reply;
	ASSERT_EQ(r->used, 1);
	pfestats_reply_entry *e = pfestats_entries(r);
	uint64_t got;
	// Copied out and not read through a cast, because the entry's data is a byte array and need
	// not be aligned for a 64-bit value.
	memcpy(&got, e->data + 8, 8);
	EXPECT_EQ(got, v) << "in host order";
	EXPECT_EQ(e->peer_type, 11);
	EXPECT_EQ(e->peer_index, 0);
	EXPECT_EQ(pfestat_req_state(&q->base), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(r->data, e->data) << "the one answer is chosen";
	// The answering peer keeps its own copy, also in host order, which outlasts the request
	// destroyed just below.
	memcpy(&got, p->pfe_icmp_stats + 8, 8);
	EXPECT_EQ(got, v) << "and kept for cached queries";
	pfestat_req_destroy(&q->base);

	// A reply shorter than its block counts as the answer but is not kept.
	q = ask();
	// At 40 bytes the reply has a valid id but not the full 168-byte block. It has to end the
	// wait, yet used stays 0, so that a partly filled block is not handed on as an answer.
	bytes shortr = icmp_reply(q->base.id, 5, 40);
	h.length = 40;
	ASSERT_EQ(pfe_msg_handler(p, &h, shortr.data(), 40), 0);
	EXPECT_EQ(pfestat_req_state(&q->base), PFESTAT_STATE_COMPLETE);
	EXPECT_EQ(q->reply->used, 0);
	pfestat_req_destroy(&q->base);
	pfestat_init();
}

TEST_F(LifeTest, DispatchedUnitReachesPeerInfo)
{
	pfe_peer *p = pfe_peer_alloc(so_a, 11, 1, 0x11, true);
	ASSERT_NE(p, nullptr);
	bytes info = peer_info(11, 1, 1, 0);
	// Two 8-byte headers come before the payload. The outer one gives its length as everything
	// after itself, 8 plus the payload. The inner one starts at byte 8 with type, subtype, length
	// and marker. All fields are big-endian, so setting the low byte is enough for the small type
	// values.
	bytes unit(16 + info.size());
	unit[1] = IPC_MSG_TYPE_HEADER;
	unit[4] = uint8_t((8 + info.size()) >> 8);
	unit[5] = uint8_t(8 + info.size());
	unit[9] = IPC_MSG_TYPE_PFEMAN;
	unit[11] = PFE_MSG_PEER_INFO;
	unit[12] = uint8_t(info.size() >> 8);
	unit[13] = uint8_t(info.size());
	unit[14] = IPC_MSG_MARKER;
	memcpy(unit.data() + 16, info.data(), info.size());
	EXPECT_EQ(pfe_ipc_dispatch_unit(p, unit.data(), uint32_t(unit.size())), 0);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	EXPECT_EQ(rd16(unit.data() + 8), IPC_MSG_TYPE_PFEMAN);
}


namespace {
// What the two hooks below were called with. In pic_ops the second number is 1 when a card is
// bound to its peer and 0 when it is unbound.
std::vector<uint32_t> adjusted;
std::vector<std::pair<uint32_t, int>> pic_ops;
void adjust_fake(uint32_t i) { adjusted.push_back(i); }
void pic_op_fake(pfe_peer *, uint32_t index, int op) { pic_ops.push_back({index, op}); }
} // namespace

TEST_F(LifeTest, PseudoPeerOnABackupIsValidAttachedAndSocketless)
{
	// Marks this engine as a state replica while the pseudo peers are made. The flag is global, so
	// the case puts it back to 0 at the end.
	vlx_cap_p->is_state_replica = 1;
	pfe_peer_rcv_info rcv = {};
	rcv.rcv_ifstate_mask = 0x21;
	struct row {
		int range;
		uint32_t index;
		bool by_type;
	};
	// Range 1 gives a type-keyed record and range 2 an address-keyed one. Apart from that, both
	// must come out alike: attached, Valid and without a socket, although no message has arrived.
	for (const row &r : {row{1, 2, true}, row{2, 1, false}}) {
		pfe_peer *p = peer_alloc_slave(11, r.index, 0x30 + r.index, 3, PFE_PEER_CLASS_PFE, &rcv,
		    1234, r.range);
		ASSERT_NE(p, nullptr) << "range " << r.range;
		EXPECT_EQ(p->pfe_so, nullptr);
		EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_VALID));
		EXPECT_EQ(p->pfe_by_type, r.by_type);
		EXPECT_EQ(p->pfe_slot, 3u);
		EXPECT_EQ(p->pfe_boot_time, 1234u) << "the master's boot time, not now";
		EXPECT_EQ(p->pfe_rcv_info.rcv_ifstate_mask, 0x21u);
		EXPECT_NE(p->pfe_ifs_client, nullptr) << "registered with the queue";
		EXPECT_EQ(p->pfe_attach_state, 1u);
		EXPECT_EQ(pfe_peer_lookup(11, r.index), p);
	}
	// Each pseudo peer has a proxy of its own, even with no socket to serve.
	EXPECT_EQ(spawned, 2);
	vlx_cap_p->is_state_replica = 0;
}

TEST_F(LifeTest, CloseLetsTheAggregatesReevaluateAndPicReconnectDeletes)
{
	adjusted.clear();
	pic_ops.clear();
	agg_ptree_adjust_state_hook = adjust_fake;
	pic_pfe_peer_op_hook = pic_op_fake;
	pfe_peer *a = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(a, nullptr);
	uint32_t i = pfe_peer_listener_index(a);
	// The peer was not attached or identified, yet its close must still report the listener index
	// to the aggregate hook. The index is saved beforehand in i.
	pfe_peer_close(a);
	EXPECT_EQ(adjusted, std::vector<uint32_t>{i}) << "a type-keyed engine's links";
	pfe_peer *b = pfe_peer_alloc(so_b, 11, 1, 0x11, false);
	ASSERT_NE(b, nullptr);
	ASSERT_GE(pfe_peer_listener_index(b), uint32_t(if_pfe_max_listeners));
	pfe_peer_close(b);
	EXPECT_EQ(adjusted.size(), 1u) << "address-keyed peers hold no aggregate links";

	pfe_peer_info info = {};
	// The closed record is turned into card 5 by hand, which lets the attach step be tried without
	// a connection. The pass with 0 must bind nothing, and the pass with 1 gives the single entry
	// {5, 1}.
	b->pfe_class = PFE_PEER_CLASS_PIC;
	b->pfe_index = 5;
	for (uint8_t del : {0, 1}) {
		info.pic_delete = del;
		pfe_peer_reconnect_attach(b, &info);
		EXPECT_EQ(b->pic_delete, del);
	}
	EXPECT_EQ(pic_ops, (std::vector<std::pair<uint32_t, int>>{{5, 1}}))
	    << "only a reconnect that announces its card binds it";
	pic_ops.clear();
	pfe_peer_close(b);
	EXPECT_EQ(pic_ops, (std::vector<std::pair<uint32_t, int>>{{5, 0}})) << "and the close unbinds";
	EXPECT_EQ(b->pic_delete, 0);
	// SetUp leaves these two hooks alone, so they are removed here before another case closes a
	// peer.
	agg_ptree_adjust_state_hook = nullptr;
	pic_pfe_peer_op_hook = nullptr;
}

// Two attached engines: one's resync request naming the other, and its
// statistics reply to a question the other was asked, change nothing of
// the other's state or of the numbers published for it.
TEST_F(LifeTest, OnePeersResyncAndStrayStatisticsLeaveTheOtherAlone)
{
	static bool once;
	if (!once) {
		once = true;
		malloc_init(M_PFESTAT);
	}
	pfestat_init();
	// Type 10 is resync-capable, so both peers stay in Opening after their information and the
	// resync request is what moves them on.
	static peertype_attr daemon_attr = {0x12, 2};	// resync-capable, two indexes
	ASSERT_EQ(peertype_register(10, type_init, &daemon_attr), 10);
	pfe_peer *a = pfe_peer_alloc(so_a, 10, 0, 0x10, true);
	pfe_peer *b = pfe_peer_alloc(so_b, 10, 1, 0x11, true);
	ASSERT_NE(a, nullptr);
	ASSERT_NE(b, nullptr);
	ASSERT_EQ(deliver(a, peer_info(10, 0, 0, 0)), 0);
	ASSERT_EQ(deliver(b, peer_info(10, 1, 1, 0)), 0);
	ASSERT_EQ(a->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));

	// The request names the peer it is about by type and index, separately from the connection it
	// arrives on. That makes it possible to send b's request with a's index in it.
	auto resync = [](pfe_peer *from, uint32_t index) {
		uint8_t msg[8];
		put32(msg, 10);
		put32(msg + 4, index);
		ipc_msg_hdr h{IPC_MSG_TYPE_PFEMAN, PFE_MSG_RESYNC, 8, IPC_MSG_MARKER, 0};
		return pfe_msg_handler(from, &h, msg, 8);
	};
	EXPECT_EQ(resync(b, 0), EPERM);
	EXPECT_EQ(a->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));
	EXPECT_EQ(a->pfe_timo_func, pfe_peer_open_timeout_func) << "its timer stays too";
	EXPECT_EQ(resync(b, 1), 0);
	EXPECT_EQ(b->pfe_mgmt_state, uint32_t(PFE_STATE_RESYNC));
	EXPECT_EQ(a->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));
	EXPECT_EQ(resync(a, 0), 0);
	EXPECT_EQ(a->pfe_mgmt_state, uint32_t(PFE_STATE_RESYNC));

	// A question to a alone; b answers it first, under the right id.
	pfestat_info info = {0, 0, RTM_TYPE_PFESTATS, 0};
	pfestats_context *r = pfestats_reply_alloc(PFESTATS_ICMP);
	ASSERT_NE(r, nullptr);
	pfestats_req *q = pfestats_request_alloc(&info, PFESTATS_ICMP, r, nullptr);
	ASSERT_NE(q, nullptr);
	ASSERT_EQ(pfe_msg_pfestats_cmd(a, &q->base, PFE_MSG_ICMP_STATS_REQ), 0);
	const uint64_t mine = 0xaaaa, stray = 0xbbbb;
	ipc_msg_hdr h{IPC_MSG_TYPE_PFEMAN, PFE_MSG_ICMP_STATS_REPLY, 168, IPC_MSG_MARKER, 0};
	bytes from_b = icmp_reply(q->base.id, stray);
	// The id is right but the question was booked for a, so a reply from b finds nothing that
	// waits for it. It must neither store a value nor use up the expectation, or a's real answer
	// would be lost.
	EXPECT_EQ(pfe_msg_handler(b, &h, from_b.data(), 168), ENOENT);
	EXPECT_EQ(q->reply->used, 0) << "not stored";
	EXPECT_EQ(q->base.inuse, 1) << "still waiting for a";
	// Carries a different counter value from b's reply, 0xaaaa against 0xbbbb, so the published
	// number shows whose answer was taken.
	bytes from_a = icmp_reply(q->base.id, mine);
	ASSERT_EQ(pfe_msg_handler(a, &h, from_a.data(), 168), 0);
	EXPECT_EQ(pfestat_req_state(&q->base), PFESTAT_STATE_COMPLETE);
	ASSERT_EQ(q->reply->used, 1);
	uint64_t got;
	memcpy(&got, q->reply->data + 8, 8);
	EXPECT_EQ(got, mine) << "the published answer is a's";
	memcpy(&got, a->pfe_icmp_stats + 8, 8);
	EXPECT_EQ(got, mine);
	memcpy(&got, b->pfe_icmp_stats + 8, 8);
	EXPECT_EQ(got, 0u) << "nothing cached for b";
	pfestat_req_destroy(&q->base);
	pfestat_init();
	(void)peertype_unregister(10);
}


// ----- PIC connections over TCP: admission by address, the reconnect of a
// waiting record, a displaced live peer, the card's identification and its
// acknowledgement request.

// The internal network of these cases: 10.10.0.0/16.
bool internal_fake(uint32_t a) { return (a >> 24) == 0x0a; }
// The internal address of the card of PIC index 1 and 2 (FPC 0, PICs 1
// and 2).
constexpr uint32_t CARD1 = 0x0a000011, CARD2 = 0x0a000012;

// Peer information as a card sends it, always with slot 0. The class is a parameter so that a case
// can also send the wrong one.
bytes
pic_info(uint32_t type, uint32_t index, uint32_t reconnect_seq, uint32_t pclass)
{
	bytes b = peer_info(type, index, 0, reconnect_seq);
	put32(b.data() + 28, pclass);
	return b;
}

// Starts every PIC case as the master outside an upgrade, with a fixed rule for the internal
// network in place of the route lookup, so that admission does not depend on what an earlier suite
// left behind.
struct PicTest : LifeTest {
	int saved_master = 0, saved_issu = 0;

	void SetUp() override
	{
		LifeTest::SetUp();
		saved_master = pfe_re_is_master;
		saved_issu = sysctl_issu_state;
		pfe_re_is_master = 1;
		sysctl_issu_state = 0;
		pic_peer_internal = internal_fake;
	}

	void TearDown() override
	{
		pic_peer_internal = pic_peer_internal_route;
		pfe_re_is_master = saved_master;
		sysctl_issu_state = saved_issu;
		LifeTest::TearDown();
	}

	int admit(socket *so, uint32_t addr, pfe_peer **out)
	{
		return pic_peer_admit(so, addr, nullptr, out);
	}

	// Counts both parts of the listener table, so a record that ended up in the type-keyed range
	// would be noticed too.
	int used_slots()
	{
		int n = 0;
		for (pfe_peer *p : pfe_listeners)
			n += p != nullptr;
		return n;
	}
};

TEST_F(PicTest, AdmissionByMastershipUpgradeWindowAndNetwork)
{
	// A master admits internal addresses. A backup does so only while the upgrade state is from 4
	// to 11, both included: 3 and 12 are refused. The records admitted there are flagged, so that
	// a later mastership change drops their sockets. Being off the network is refused in either
	// role.
	struct row {
		const char *what;
		int master, issu;
		uint32_t addr;
		int error;
		uint8_t issu_peer;
	} rows[] = {
	    {"master, internal", 1, 0, 0x0a0a0002, 0, 0},
	    {"master, off the internal network", 1, 0, 0xc0a80002, ECONNREFUSED, 0},
	    {"backup before the upgrade window", 0, 3, 0x0a0a0003, ECONNREFUSED, 0},
	    {"backup at the window's start", 0, 4, 0x0a0a0004, 0, 1},
	    {"backup at the window's end", 0, 11, 0x0a0a0005, 0, 1},
	    {"backup past the window", 0, 12, 0x0a0a0006, ECONNREFUSED, 0},
	    {"backup in the window, off the network", 0, 5, 0xc0a80007, ECONNREFUSED, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		pfe_re_is_master = r.master;
		sysctl_issu_state = r.issu;
		int before = used_slots();
		// Preset to a pointer that is not null, so the check below proves that a refusal writes
		// null and does not merely leave the caller's variable alone.
		pfe_peer *p = reinterpret_cast<pfe_peer *>(1);
		ASSERT_EQ(admit(so_a, r.addr, &p), r.error);
		if (r.error != 0) {
			EXPECT_EQ(p, nullptr);
			EXPECT_EQ(used_slots(), before) << "a refused connection takes no record";
			continue;
		}
		ASSERT_NE(p, nullptr);
		uint32_t i = pfe_peer_listener_index(p);
		EXPECT_GE(i, uint32_t(if_pfe_max_listeners)) << "the address-keyed range";
		EXPECT_LT(i, uint32_t(PFE_LISTENERS));
		EXPECT_FALSE(p->pfe_by_type);
		EXPECT_EQ(p->pfe_tnpaddr, r.addr);
		EXPECT_EQ(p->pfe_class, uint32_t(PFE_PEER_CLASS_PIC))
		    << "filtered as a PIC before it identifies itself";
		EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));
		EXPECT_EQ(p->pfe_issu_peer, r.issu_peer);
	}
	EXPECT_TRUE(closed.empty()) << "the caller closes a refused socket, not the admission";
}

TEST_F(PicTest, WaitingRecordTakesTheReconnectFromItsAddress)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD1, &p), 0);
	ASSERT_EQ(deliver(p, pic_info(11, 1, 0, PFE_PEER_CLASS_PIC)), 0);
	ASSERT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	ASSERT_EQ(pfe_peer_lookup(11, 1), p) << "a fresh card takes the type and index it names";
	// Loses the connection without closing the peer: the record stays in Valid and attached, and
	// it is the state in which a new connection from the same address may resume it.
	peer_socket_close(p);
	ASSERT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_VALID));
	closed.clear();

	pfe_peer *q = nullptr;
	ASSERT_EQ(admit(so_b, CARD1, &q), 0);
	EXPECT_EQ(q, p) << "the same record serves the card again";
	EXPECT_EQ(p->pfe_so, so_b);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_REOPENING));
	EXPECT_EQ(p->pfe_attach_state, 1u) << "its place in the tables is kept";
	EXPECT_TRUE(closed.empty());
	EXPECT_EQ(used_slots(), 1);

	// Reconnected, the card may not become another card.
	EXPECT_EQ(deliver(p, pic_info(11, 2, 0, PFE_PEER_CLASS_PIC)), EINVAL);
	EXPECT_EQ(pfe_peer_lookup(11, 1), p);
	EXPECT_EQ(pfe_peer_lookup(11, 2), nullptr);
}

// A second connection from a live card's address waits beside it: the
// live card keeps its connection until the newcomer identifies as that
// card, and only then is the old connection closed and its place taken.
TEST_F(PicTest, ANewConnectionFromALiveCardsAddressWaitsUntilItIdentifies)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD1, &p), 0);
	ASSERT_EQ(deliver(p, pic_info(11, 1, 0, PFE_PEER_CLASS_PIC)), 0);
	ASSERT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	pfe_peer *q = nullptr;
	// The record found at this address is still live, so it is neither reused nor closed. An
	// address alone does not prove that the newcomer is the same card.
	ASSERT_EQ(admit(so_b, CARD1, &q), 0);
	ASSERT_NE(q, p) << "the newcomer waits in a record of its own";
	EXPECT_TRUE(closed.empty()) << "the live card keeps its connection";
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	EXPECT_EQ(pfe_peer_lookup(11, 1), p);
	EXPECT_EQ(q->pfe_so, so_b);
	EXPECT_EQ(q->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));

	// The information names the type and index that p holds. The old record must be closed and
	// detached before the new one attaches, since an attach onto an occupied entry is refused with
	// EEXIST.
	ASSERT_EQ(deliver(q, pic_info(11, 1, 0, PFE_PEER_CLASS_PIC)), 0);
	EXPECT_EQ(closed, std::vector<socket *>{so_a}) << "now the old connection goes";
	EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_CONN_EXISTS);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));
	EXPECT_EQ(pfe_peer_lookup(11, 1), q) << "the newcomer has the card's place";
	EXPECT_EQ(q->pfe_attach_state, 1u);
	// Two records now carry the same address, and the lookup has to prefer the live one over the
	// closed one, although the closed one was there first.
	EXPECT_EQ(pfe_listener_find_by_address(CARD1), q->pfe_listener_slot)
	    << "the card's live record serves its address";

	// Again from that address: the closed record is the one beside.
	closed.clear();
	pfe_peer *r = nullptr;
	// The live record q is left alone, and the closed p is taken for the newcomer. Reusing it is
	// what keeps one address from filling the table with a new record for every connection.
	ASSERT_EQ(admit(so_a, CARD1, &r), 0);
	EXPECT_EQ(r, p);
	EXPECT_TRUE(closed.empty());
	EXPECT_EQ(used_slots(), 2) << "no more than two records for one card";

	// A card off the internal network displaces nobody.
	pfe_peer *off = nullptr;
	EXPECT_EQ(admit(so_a, 0x0b0a0002, &off), ECONNREFUSED);
	EXPECT_TRUE(closed.empty());
	EXPECT_EQ(q->pfe_so, so_b);
}

// A connection may claim only the index the internal address plan gives
// its address: a claim from elsewhere is refused before anything is sent
// to it, and the real card then takes its own index.
TEST_F(PicTest, AClaimOfAnotherCardsIndexIsRefused)
{
	// Admission looks at the network alone, so all three connections get a record; the index is
	// checked against the address when the information arrives. Card 2 comes last to show that the
	// refused claims have left its index free.
	struct row {
		const char *what;
		uint32_t addr, index;
		int error;
	} rows[] = {
		{"card 2's index from card 1's address", CARD1, 2, EPERM},
		{"card 2's index from an address no card has", 0x0a0a0002, 2, EPERM},
		{"card 2's own claim", CARD2, 2, 0},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		closed.clear();
		sent.clear();
		pfe_peer *p = nullptr;
		ASSERT_EQ(admit(so_a, r.addr, &p), 0);
		EXPECT_EQ(deliver(p, pic_info(11, r.index, 0, PFE_PEER_CLASS_PIC)), r.error);
		if (r.error != 0) {
			EXPECT_EQ(closed, std::vector<socket *>{so_a}) << "the impostor is dropped";
			EXPECT_EQ(pfe_peer_lookup(11, r.index), nullptr);
			EXPECT_EQ(p->pfe_attach_state, 0u);
			continue;
		}
		EXPECT_EQ(pfe_peer_lookup(11, r.index), p);
		EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	}
}

// A card that goes closes its announced peer, and the line says which by
// listener index, never by the record's address.
TEST_F(PicTest, TheCardsDeleteClosesItsPeerAndNamesItByIndex)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD2, &p), 0);
	ASSERT_EQ(deliver(p, pic_info(11, 2, 0, PFE_PEER_CLASS_PIC)), 0);
	ASSERT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	// Marks the peer as one whose card announced itself; the card's private data is then pointed
	// at the record, as the bind would do.
	p->pic_delete = 1;
	pic card{};
	pic_pfe_of(&card)->pic_pfe_peer = p;
	cninit();
	host_console_clear();
	pic_pfe_detach(&card);
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));
	const std::string text = host_console_text();
	char at[32], want[96];
	snprintf(at, sizeof at, "%p", static_cast<const void *>(p));
	EXPECT_EQ(text.find(at), std::string::npos) << text;
	// The first number is the peer index, 2, and the second the listener index, which lies in the
	// address-keyed part of the table.
	snprintf(want, sizeof want, "closing pfeman connection for 2, listener idx %u",
	    pfe_peer_listener_index(p));
	EXPECT_NE(text.find(want), std::string::npos) << text;
}

TEST_F(PicTest, AddressRangeFullRefusesTheNextCard)
{
	// Each admission uses an address of its own, because one already known could be given an
	// existing record and would not use up an entry.
	int room = PFE_LISTENERS - if_pfe_max_listeners;
	for (int i = 0; i < room; i++) {
		pfe_peer *p = nullptr;
		ASSERT_EQ(admit(so_a, 0x0a0a0100u + uint32_t(i), &p), 0) << i;
	}
	pfe_peer *p = reinterpret_cast<pfe_peer *>(1);
	// EAGAIN tells a full table from a refused address. The connection must not spill over into
	// the type-keyed entries, which are kept for the engines.
	EXPECT_EQ(admit(so_b, 0x0a0a0200, &p), EAGAIN);
	EXPECT_EQ(p, nullptr);
	EXPECT_EQ(used_slots(), room) << "the type-keyed range is not taken";
	EXPECT_TRUE(closed.empty());
}

TEST_F(PicTest, ACardMustIdentifyAsAPic)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD1, &p), 0);
	// Everything but the class fits the address plan. The record keeps the PIC class it was given
	// at admission, so a refused message does not change how it is filtered.
	EXPECT_EQ(deliver(p, pic_info(11, 1, 0, PFE_PEER_CLASS_PFE)), EINVAL);
	EXPECT_EQ(closed, std::vector<socket *>{so_a}) << "the connection is dropped";
	EXPECT_EQ(pfe_peer_lookup(11, 1), nullptr);
	EXPECT_EQ(p->pfe_class, uint32_t(PFE_PEER_CLASS_PIC));
}

TEST_F(PicTest, ACardThatAnnouncesItselfIsBoundToItsRecordUntilItCloses)
{
	pic_ops.clear();
	pic_pfe_peer_op_hook = pic_op_fake;
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD2, &p), 0);
	bytes info = pic_info(11, 2, 0, PFE_PEER_CLASS_PIC);
	// This is the byte that says the card announces itself. It is zero in the messages of the
	// other cases, and no bind takes place without it.
	info[45] = 1;
	ASSERT_EQ(deliver(p, info), 0);
	EXPECT_EQ(pic_ops, (std::vector<std::pair<uint32_t, int>>{{2, 1}}));
	p->pfe_close_reason = PFE_CLOSE_SOCKET_ERROR;
	pfe_peer_close(p);
	EXPECT_EQ(pic_ops, (std::vector<std::pair<uint32_t, int>>{{2, 1}, {2, 0}}));
	pic_pfe_peer_op_hook = nullptr;
}

TEST_F(PicTest, ServicesConfigurationGoesToItsCardInPiecesTheCardTakes)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD2, &p), 0);
	ASSERT_EQ(deliver(p, pic_info(11, 2, 0, PFE_PEER_CLASS_PIC)), 0);
	// The rules are held per message type and subtype, and a subtype without one is not sent.
	// Opened here are 0 for an add, 2 for a delete and 3 for a raw blob's delete.
	auto &rules = p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_KELVAD_CFG].stype_mode;
	rules[0] = rules[2] = rules[3] = 1;	// the messages of its own slot
	EXPECT_EQ(pic_peer_update_vector[IFS_TYPE_KELVAD_CFG], &kelvad_cfg_pic_update);
	// The pattern repeats every 256 bytes, and a piece of 16352 bytes is no multiple of that, so a
	// piece joined in the wrong place does not match.
	bytes blob(40000);
	for (size_t i = 0; i < blob.size(); i++)
		blob[i] = uint8_t(i * 13);
	kelvad_cfg_node n = {uint32_t(blob.size()), blob.data(), 2, 7, 9};
	sent.clear();
	// The return value is 1 in all these calls, also when nothing is sent; it means the record was
	// dealt with. What went out has to be read from sent.
	EXPECT_EQ(kelvad_cfg_pic_send(p, 1, n), 1);
	flush(p);
	// The test's type carries 16376-byte messages: pieces of 16352 bytes.
	const uint32_t piece = 16376 - 8 - 16;
	ASSERT_EQ(sent.size(), 3u);
	bytes joined;
	for (size_t i = 0; i < sent.size(); i++) {
		const bytes &m = sent[i].payload;
		SCOPED_TRACE(i);
		EXPECT_EQ(m.size(), 16 + (i < 2 ? piece : blob.size() - 2 * piece));
		EXPECT_EQ(sent[i].subtype, 0) << "an add";
		EXPECT_EQ(rd16(&m[0]), 7) << "kind";
		EXPECT_EQ(rd16(&m[2]), 9) << "value";
		EXPECT_EQ(uint32_t(m[4] << 24 | m[5] << 16 | m[6] << 8 | m[7]), blob.size());
		EXPECT_EQ(uint32_t(m[8] << 24 | m[9] << 16 | m[10] << 8 | m[11]), i * piece);
		EXPECT_EQ(m[12], i < 2 ? 1 : 0) << "more";
		joined.insert(joined.end(), m.begin() + 16, m.end());
	}
	EXPECT_EQ(joined, blob);

	// Another card's blob is not this card's business.
	kelvad_cfg_node other = n;
	other.kc_slot = 3;
	sent.clear();
	EXPECT_EQ(kelvad_cfg_pic_send(p, 1, other), 1);
	flush(p);
	EXPECT_TRUE(sent.empty());

	// A raw blob's delete carries the identity's bytes alone.
	bytes raw = {1, 2, 3, 4, 5, 6, 7, 8};
	kelvad_cfg_node del = {uint32_t(raw.size()), raw.data(), 2, KELVAD_KIND_RAW, 0};
	EXPECT_EQ(kelvad_cfg_pic_send(p, 3, del), 1);
	flush(p);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].subtype, 3);
	EXPECT_EQ(sent[0].payload, raw);
	// And an empty blob sends nothing.
	sent.clear();
	kelvad_cfg_node empty = {0, nullptr, 2, 7, 9};
	EXPECT_EQ(kelvad_cfg_pic_send(p, 2, empty), 1);
	flush(p);
	EXPECT_TRUE(sent.empty());
	// A raw blob carries no offset: one the card's messages cannot hold
	// whole is not sent in pieces it could not place.
	bytes raw_big(16376 - 8 + 1, 0x42);
	kelvad_cfg_node big = {uint32_t(raw_big.size()), raw_big.data(), 2, KELVAD_KIND_RAW, 0};
	EXPECT_EQ(kelvad_cfg_pic_send(p, 1, big), 1);
	flush(p);
	EXPECT_TRUE(sent.empty());
	big.kc_len = 16376 - 8;
	EXPECT_EQ(kelvad_cfg_pic_send(p, 1, big), 1);
	flush(p);
	ASSERT_EQ(sent.size(), 1u) << "one that fits goes whole";
	EXPECT_EQ(sent[0].payload.size(), big.kc_len);

	// Through the record: a deleted blob's delete is built from the
	// identity it left, the live blob being gone.
	sent.clear();
	// The identity holds slot 2, kind 7 and value 9, and no blob. The record's live pointer is
	// null, so these are the only values the delete can be built from, and it goes out as subtype
	// 2 and not as the raw form.
	kelvad_del_ident id = {2, 7, 9, 0, nullptr};
	rts_kelvad_ifstate rec = {};
	rec.ifs.ifs_ident.type = IFS_TYPE_KELVAD_CFG;
	rec.del = &id;
	EXPECT_EQ(kelvad_cfg_pic_update(p, 3, &rec.ifs, nullptr), 1);
	flush(p);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].subtype, 2) << "a delete";
	EXPECT_EQ(rd16(&sent[0].payload[0]), 7);
	EXPECT_EQ(rd16(&sent[0].payload[2]), 9);
}

// A card's L2TP settings and tunnel groups reach it as type-24 messages
// in network order: from the live node, and for a delete from what the
// deleted node left.
TEST_F(PicTest, L2tpSettingsAndGroupsReachTheirCardAsL2tpMessages)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD2, &p), 0);
	ASSERT_EQ(deliver(p, pic_info(11, 2, 0, PFE_PEER_CLASS_PIC)), 0);
	// The subtypes are 4 for the settings, 1 for a tunnel group, 2 for a tunnel and 3 for a
	// session. The last two are opened further down, where they are first needed.
	auto &rules = p->pfe_rcv_info_eff.rcv_ipc_stypes[24].stype_mode;
	rules[1] = rules[4] = 1;	// the messages of its own slot
	EXPECT_EQ(pic_peer_update_vector[IFS_TYPE_L2TP_GLOBAL], &kelvad_l2tp_global_cfg_update);
	EXPECT_EQ(pic_peer_update_vector[IFS_TYPE_L2TP_TUN_GROUP],
	    &kelvad_l2tp_tunnel_group_cfg_update);
	uint8_t data[5] = {9, 8, 7, 6, 5};
	l2tp_global_node g = {};
	g.pic = 2;
	g.len = sizeof data;
	g.blob = data;
	l2tp_tun_group_node t = {};
	t.pic = 2;
	t.tun_grp_idx = 0x0304;
	t.len = 3;
	t.blob = data;
	rts_l2tp_ifstate grec = {}, trec = {};
	grec.ifs.ifs_ident.type = IFS_TYPE_L2TP_GLOBAL;
	grec.ifs.rts_ifs_ptr = &g.ifs;
	// The records point at the node's embedded ifs member, from which the update functions find
	// the node itself.
	trec.ifs.ifs_ident.type = IFS_TYPE_L2TP_TUN_GROUP;
	trec.ifs.rts_ifs_ptr = &t.ifs;
	sent.clear();
	EXPECT_EQ(kelvad_l2tp_global_cfg_update(p, 1, &grec.ifs, nullptr), 1);
	EXPECT_EQ(kelvad_l2tp_tunnel_group_cfg_update(p, 2, &trec.ifs, nullptr), 1);
	flush(p);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].subtype, 4);
	// The length 5 is the blob's own, without padding: 8 header bytes and 5 data bytes are 13,
	// sent as 16. The fifth byte is the operation passed in, 1 here. In the group message below
	// the operation is the third byte.
	EXPECT_EQ(sent[0].payload, (bytes{0, 1, 0, 5, 1, 0, 0, 0, 9, 8, 7, 6, 5, 0, 0, 0}))
	    << "padded to a word";
	EXPECT_EQ(sent[1].subtype, 1);
	EXPECT_EQ(sent[1].payload, (bytes{0, 2, 2, 0, 3, 4, 0, 3, 9, 8, 7, 0}));

	// Deletes, from the identities; another card's group is not sent.
	l2tp_del_ident gid = {0, 2, 0, nullptr}, tid = {0x0304, 2, 2, data};
	// With the live pointers cleared, the delete has to come from the identity each record holds:
	// the group's index, card and blob bytes.
	grec.ifs.rts_ifs_ptr = trec.ifs.rts_ifs_ptr = nullptr;
	grec.del = &gid;
	trec.del = &tid;
	sent.clear();
	EXPECT_EQ(kelvad_l2tp_tunnel_group_cfg_update(p, 3, &trec.ifs, nullptr), 1);
	EXPECT_EQ(kelvad_l2tp_global_cfg_update(p, 3, &grec.ifs, nullptr), 1);
	// The identity decides where a delete goes, so changing its card to 3 makes the third call
	// send nothing. Two messages are expected from three calls.
	tid.pic = 3;
	EXPECT_EQ(kelvad_l2tp_tunnel_group_cfg_update(p, 3, &trec.ifs, nullptr), 1);
	flush(p);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].payload, (bytes{0, 2, 3, 0, 3, 4, 0, 2, 9, 8, 0, 0}));
	EXPECT_EQ(sent[1].payload, (bytes{0, 1, 0, 0, 3, 0, 0, 0}));

	// Tunnels and sessions go to their group's card, endpoints in network
	// order; their deletes carry the keys only.
	EXPECT_EQ(pic_peer_update_vector[IFS_TYPE_L2TP_TUNNEL], &kelvad_l2tp_tunnel_cfg_update);
	EXPECT_EQ(pic_peer_update_vector[IFS_TYPE_L2TP_SESSION], &kelvad_l2tp_session_cfg_update);
	rules[2] = rules[3] = 1;
	t.ifs = nullptr;
	l2tp_tun_node tun = {};
	tun.la = 0x0a000001;
	tun.ra = 0xc0a80002;
	tun.tunnel_id = 0x0506;
	tun.lp = 1701;
	tun.rp = 0x0708;
	tun.len = 2;
	tun.blob = data;
	// A tunnel has no card number of its own. It is found through the group, and for a session
	// through its tunnel and then the group.
	tun.group = &t;
	l2tp_ses_node ses = {};
	ses.sid = 0x0a0b;
	ses.len = 1;
	ses.blob = data;
	ses.tunnel = &tun;
	rts_l2tp_ifstate nrec = {}, srec = {};
	nrec.ifs.ifs_ident.type = IFS_TYPE_L2TP_TUNNEL;
	nrec.ifs.rts_ifs_ptr = &tun.ifs;
	srec.ifs.ifs_ident.type = IFS_TYPE_L2TP_SESSION;
	srec.ifs.rts_ifs_ptr = &ses.ifs;
	sent.clear();
	EXPECT_EQ(kelvad_l2tp_tunnel_cfg_update(p, 1, &nrec.ifs, nullptr), 1);
	EXPECT_EQ(kelvad_l2tp_session_cfg_update(p, 2, &srec.ifs, nullptr), 1);
	// Moving the group to card 3 moves its sessions with it, so this update no longer belongs to
	// card 2. The deletes that follow still reach card 2, because the identities carry the card
	// number they were given.
	t.pic = 3;
	EXPECT_EQ(kelvad_l2tp_session_cfg_update(p, 1, &srec.ifs, nullptr), 1) << "another card's";
	l2tp_del_ident nid = {0x0304, 2, 0, nullptr, 0x0506, 0, 0x0a000001};
	l2tp_del_ident sid = {0x0304, 2, 1, data, 0x0506, 0x0a0b, 0x0a000001};
	nrec.ifs.rts_ifs_ptr = srec.ifs.rts_ifs_ptr = nullptr;
	nrec.del = &nid;
	srec.del = &sid;
	EXPECT_EQ(kelvad_l2tp_session_cfg_update(p, 3, &srec.ifs, nullptr), 1);
	EXPECT_EQ(kelvad_l2tp_tunnel_cfg_update(p, 3, &nrec.ifs, nullptr), 1);
	flush(p);
	ASSERT_EQ(sent.size(), 4u);
	EXPECT_EQ(sent[0].subtype, 2);
	EXPECT_EQ(sent[0].payload, (bytes{0, 2, 1, 0, 10, 0, 0, 1, 0xc0, 0xa8, 0, 2, 3, 4, 5, 6,
	    0x06, 0xa5, 7, 8, 0, 2, 0, 0, 9, 8, 0, 0}));
	EXPECT_EQ(sent[1].subtype, 3);
	EXPECT_EQ(sent[1].payload, (bytes{0, 2, 2, 0, 10, 0, 0, 1, 3, 4, 5, 6, 0x0a, 0x0b, 0, 1, 9,
	    0, 0, 0}));
	// The same as the session message before it except for the operation, 3 in place of 2. The
	// blob byte comes from the identity here.
	EXPECT_EQ(sent[2].payload, (bytes{0, 2, 3, 0, 10, 0, 0, 1, 3, 4, 5, 6, 0x0a, 0x0b, 0, 1, 9,
	    0, 0, 0}));
	EXPECT_EQ(sent[3].payload, (bytes{0, 2, 3, 0, 10, 0, 0, 1, 0, 0, 0, 0, 3, 4, 5, 6, 0, 0, 0,
	    0, 0, 0, 0, 0})) << "no remote end, no ports";
}

// Without IPv4 sockets the listener cannot open: it says so, closes the
// cards' peers (not the engines'), and returns for its process to try
// again later.
TEST_F(PicTest, AListenerThatCannotOpenClosesTheCardsAndEnds)
{
	pfe_peer *engine = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(engine, nullptr);
	ASSERT_EQ(deliver(engine, peer_info(11, 0, 0, 0)), 0);
	pfe_peer *card = nullptr;
	// Admitted but not yet identified, so it is still in Opening. The failed listener must close
	// it all the same, which means cards are picked by the class given at admission and not by
	// their table place.
	ASSERT_EQ(admit(so_b, CARD1, &card), 0);
	cninit();
	host_console_clear();
	// The counter runs on over the whole process, so the case compares with its value before the
	// call. A failed attempt counts as well.
	uint32_t opens = pic_listen_opens;
	int error = if_pic_open();
	EXPECT_NE(error, 0);
	EXPECT_EQ(pic_listen_opens, opens + 1);
	EXPECT_EQ(pic_mgmt_socket, nullptr);
	EXPECT_NE(strstr(host_console_text(), "PIC will not come up"), nullptr) << host_console_text();
	EXPECT_NE(strstr(host_console_text(), "closing all PIC connections"), nullptr);
	EXPECT_EQ(card->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));
	EXPECT_EQ(engine->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	EXPECT_EQ(closed, std::vector<socket *>{so_b});
}

TEST_F(PicTest, CloseTakesThePicsOnly)
{
	pfe_peer *engine = pfe_peer_alloc(so_a, 11, 0, 0x10, true);
	ASSERT_NE(engine, nullptr);
	ASSERT_EQ(deliver(engine, peer_info(11, 0, 0, 0)), 0);
	pfe_peer *card = nullptr;
	ASSERT_EQ(admit(so_b, CARD1, &card), 0);
	ASSERT_EQ(deliver(card, pic_info(11, 1, 0, PFE_PEER_CLASS_PIC)), 0);
	// The engine has the same peer type, 11, as the card, so the class is what separates them. The
	// engine's socket, state and table entry must be untouched.
	if_pic_close();
	EXPECT_EQ(closed, std::vector<socket *>{so_b});
	EXPECT_EQ(card->pfe_mgmt_state, uint32_t(PFE_STATE_CLOSED));
	EXPECT_EQ(engine->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	EXPECT_EQ(pfe_peer_lookup(11, 0), engine);

	// The closed card's record serves it again; nothing is left to close.
	pfe_peer *back = nullptr;
	// The record was closed and not merely waiting, so it goes to Opening and not to Reopening.
	// so_a is also the engine's socket here, which does not matter because admission does not
	// compare sockets.
	ASSERT_EQ(admit(so_a, CARD1, &back), 0);
	EXPECT_EQ(back, card);
	EXPECT_EQ(closed, std::vector<socket *>{so_b});
	EXPECT_EQ(card->pfe_down_count, 1u);
	EXPECT_EQ(card->pfe_mgmt_state, uint32_t(PFE_STATE_OPENING));
}

TEST_F(PicTest, AcknowledgementRequestOnlyWhenTheCardAsksForIt)
{
	pfe_peer *p = nullptr;
	ASSERT_EQ(admit(so_a, CARD1, &p), 0);
	ASSERT_EQ(deliver(p, pic_info(11, 1, 0, PFE_PEER_CLASS_PIC)), 0);
	sent.clear();
	EXPECT_EQ(pic_msg_peer_ack(p, 0xdeadbeef, 7, 0), 0);
	flush(p);
	EXPECT_TRUE(sent.empty()) << "a card that takes no type 21 subtype 13 is not asked";
	// The rule goes into the effective copy, as the sender does not look at the announced one. A
	// subtype with no rule is dropped, and the call above still returned 0 for it.
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PIC].stype_mode[PFE_MSG_PEER_ACK] = 4;
	EXPECT_EQ(pic_msg_peer_ack(p, 0xdeadbeef, 7, 0), 0);
	flush(p);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, 21);
	EXPECT_EQ(sent[0].subtype, 13);
	// Three words in network order: the first argument's value at the front, four zero bytes, and
	// the 7 in the last word.
	EXPECT_EQ(sent[0].payload, (bytes{0xde, 0xad, 0xbe, 0xef, 0, 0, 0, 0, 0, 0, 0, 7}));
}

} // namespace
} // namespace kernel
