// The peer proxy on a fresh ifstate queue with fake peers: registration
// with a full replay and the interest masks, delivery order through the
// class vector, records left queued, sessions, flushes, pauses, the
// backup-first rule, single-update mode, synchronous delivery by writers,
// the acknowledgement hooks, receive framing and the error paths of the
// receive side and of the master loop.

#include "../ifstate/ifstate_fixture.h"

#include <cstring>

#include "machine/host_mbuf.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_ifstate.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"
#include "pfe_suite_boot.h"

namespace ifstest {
namespace {

// Queued by one test only. The fixture registers it beside T_PLAIN, and peer() adds its bit to the
// announced mask, because proposals get their own update function in the class vector.
constexpr int T_PROPOSAL = IFS_TYPE_COMMIT_PROPOSAL;

std::vector<std::string> log_;	// what the fakes saw, in order
// Returned by record_update to the proxy: 1 consumes the record, 0 leaves it queued so that the
// next peer_update offers it again.
int update_result = 1;
bool writable = true;
bool fills_socket;	// a delivery leaves the socket full
bool readable_flag;
// When record_update runs for this peer it raises pfe_generation in the middle of the delivery, as
// a reconnect would, so the proxy finds on return that the connection it served is gone.
pfe_peer *bump_generation_of;

std::string
name(pfe_peer *p)
{
	return "p" + std::to_string(peer_index(p));
}

// Stands in the class vector for the ordinary types. Each call logs peer, operation and object id,
// so "p0 c2" is a change of object 2 given to the peer at index 0. An operation that is neither
// add nor change is logged as "d".
int
record_update(pfe_peer *p, int op, void *object, void *handle)
{
	auto *r = static_cast<rts_ifstate *>(object);
	EXPECT_EQ(handle, r->rts_ifs_ptr);
	const char *k = op == IFS_OP_ADD ? "a" : op == IFS_OP_CHG ? "c" : "d";
	log_.push_back(name(p) + " " + k + std::to_string(of(r)->id));
	if (bump_generation_of == p)
		p->pfe_generation++;
	// Set after the record is logged, so this delivery still counts and it is the next look at the
	// socket that finds it full.
	if (fills_socket)
		writable = false;
	return update_result;
}

// Sends a real message through the batch instead of only logging, so that a unit is waiting when
// the delivery ends. "proposal" is logged after peer_send, so a "unit" entry following it shows
// that the flush came later than the send itself.
int
proposal_update(pfe_peer *p, int, void *, void *)
{
	void *m = peer_build_ipc(p, 10, 3, 8);
	EXPECT_NE(m, nullptr);
	EXPECT_EQ(peer_send(p, m), 0);
	log_.push_back(name(p) + " proposal");
	return 1;
}

// Replaces the transmit step and owns the mbuf it is given: the length has to be read before
// m_freem, and returning 0 tells the proxy that the unit went out.
int
capture_unit(pfe_peer *p, mbuf *m)
{
	log_.push_back(name(p) + " unit " + std::to_string(m_pkthdr(m).len));
	m_freem(m);
	return 0;
}

// Set to EAGAIN to make the resync acknowledgement fail; the attempt is logged either way, so the
// log counts tries and not successes.
int resync_result;
int fake_resync_ack(pfe_peer *p, int) { log_.push_back(name(p) + " resync-ack"); return resync_result; }
int fake_switchover(pfe_peer *p, int s, int) { log_.push_back(name(p) + " switchover " + std::to_string(s)); return 0; }
int fake_ifs_record(pfe_peer *p, int what) { log_.push_back(name(p) + (what == 1 ? " begin" : " end")); return 0; }
void fake_close(pfe_peer *p) { log_.push_back(name(p) + " close " + std::to_string(p->pfe_close_reason)); }
void fake_socket_close(pfe_peer *p) { log_.push_back(name(p) + " socket-close"); }
void fake_disconnect(pfe_peer *p) { log_.push_back(name(p) + " disconnect"); }
void fake_reconnect(pfe_peer *p) { log_.push_back(name(p) + " reconnect"); }
bool seen_by_backup;
bool fake_seen(rts_ifstate *) { return seen_by_backup; }
bool fake_writable(socket *) { return writable; }
bool fake_readable(socket *) { return readable_flag; }
std::vector<uint8_t> rcv;	// the fake receive buffer
int peek_error, receive_error;
// Copies without consuming, as a peek must: the same bytes are still there for fake_receive. The
// error is returned even when bytes were copied.
int
fake_peek(pfe_peer *, uint8_t *buf, uint32_t len, uint32_t *got)
{
	*got = std::min<uint32_t>(len, uint32_t(rcv.size()));
	memcpy(buf, rcv.data(), *got);
	return peek_error;
}
// Consumes up to len bytes from rcv and keeps sb_cc and readable_flag in step with what remains.
// Without that the proxy's input loop would go on seeing data after the last unit.
int
fake_receive(pfe_peer *p, uint32_t len, mbuf **mp)
{
	*mp = nullptr;
	// An error wins over waiting data. With no error and an empty buffer the result is 0 and a
	// null mbuf.
	if (receive_error != 0 || rcv.empty())
		return receive_error;
	uint32_t n = std::min<uint32_t>(len, uint32_t(rcv.size()));
	*mp = m_devget(reinterpret_cast<const char *>(rcv.data()), int(n), 0, 0, nullptr);
	rcv.erase(rcv.begin(), rcv.begin() + n);
	p->pfe_so->so_rcv.sb_cc = u_int(rcv.size());
	readable_flag = !rcv.empty();
	return 0;
}
void fake_sel_record(pfe_peer *, bool) {}
// The master loop's sleep: what the test wants to happen meanwhile.
void (*during_sleep)(pfe_peer *);
// Logs the timeout the loop asked for, lets during_sleep change the world, and returns EWOULDBLOCK
// as if the time had run out. Tests whose loop sleeps have the callback set a close mark at some
// point, which is what ends peer_master_work.
int
fake_sleep_sel(pfe_peer *p, int ticks)
{
	log_.push_back(name(p) + " sleep " + std::to_string(ticks));
	if (during_sleep != nullptr)
		during_sleep(p);
	return EWOULDBLOCK;
}
void fake_sleep_work(pfe_peer *p, const char *w) { log_.push_back(name(p) + " " + w); }
// The pid the proxy stores in pfe_deliver_pid while it delivers; 0 there means that nobody is
// delivering.
uint32_t fake_pid = 42;
uint32_t cur_pid() { return fake_pid; }
bool not_interrupt() { return false; }
void no_yield() {}

// Logs type, subtype, payload length and first payload byte. An empty payload is logged as -1 so
// that payload[0] is not read.
int
handler10(pfe_peer *p, const ipc_msg_hdr *h, const uint8_t *payload, uint32_t plen)
{
	log_.push_back(name(p) + " msg 10/" + std::to_string(h->subtype) + " len " +
	    std::to_string(plen) + " first " + std::to_string(plen ? payload[0] : -1));
	return 0;
}

peertype_attr pfe_attr = {0x1c, 16};
peertype_t pfe_type_desc = {&pfe_attr, "PFE", 16376, 0, 0, 0, 0, nullptr, nullptr, nullptr,
	nullptr};
int pfe_init(pfe_peer *p) { p->pfe_peertype = &pfe_type_desc; return 0; }

// Raw storage used as sockets through a cast, zeroed in setup and never constructed. Peers take
// slot index % 4, so the peers at 0 and 16 would share a socket if one test made both.
alignas(8) uint8_t sockets[4][sizeof(socket)];

// Runs the real proxy on the real ifstate queue and fakes what surrounds it: sockets, sleeping,
// closing and the pid. Nothing is delivered in the background. A test queues records with make,
// chg and del, calls peer_update, peer_inputs or peer_master_work itself, and compares log_ with
// the expected order. The switches at namespace scope outlive a test, so setup resets them before
// each one.
class ProxyTest : public IfstateTest {
protected:
	void SetUp() override
	{
		// A kernel panic arrives here as an exception; it is turned into a failure that shows the
		// panic's message. The work sits in setup() because an ASSERT only returns from the
		// function it stands in.
		try {
			setup();
		} catch (host_panic &p) {
			FAIL() << "panic: " << p.message;
		}
	}
	void setup()
	{
		IfstateTest::SetUp();
		kernel::pfe_suite_boot([] {});
		// The fixture registered test methods; peers use their own.
		for (uint32_t t = IFSTATE_CLIENT_RE; t <= IFSTATE_CLIENT_PIC; t++)
			rts_ifstate_client_types[t] = &peer_client_methods;
		// Registered with the queue but left null in vec, so its records reach the proxy and find
		// no update function.
		ASSERT_EQ(rts_ifstate_register(T_PLAIN, &table_methods, 0), 0);
		ASSERT_EQ(rts_ifstate_register(T_PROPOSAL, &table_methods, 0), 0);
		pfe_listener_init();
		pfe_peer_init();
		// Both numbers share one descriptor. Tests that need the backup give 7 to a peer of the RE
		// class; the others mostly use 1.
		ASSERT_EQ(peertype_register(1, pfe_init, &pfe_attr), 1);
		ASSERT_EQ(peertype_register(7, pfe_init, &pfe_attr), 7);
		// Copied before the first hook is replaced, since TearDown writes the whole structure
		// back.
		saved_ops = pfe_proxy_hooks;
		pfe_proxy_hooks.msg_resync_ack = fake_resync_ack;
		pfe_proxy_hooks.msg_switchover_state = fake_switchover;
		pfe_proxy_hooks.msg_ifstate_record = fake_ifs_record;
		pfe_proxy_hooks.peer_close = fake_close;
		pfe_proxy_hooks.socket_close = fake_socket_close;
		pfe_proxy_hooks.listener_disconnect = fake_disconnect;
		pfe_proxy_hooks.reconnect_timeout = fake_reconnect;
		pfe_proxy_hooks.slave_has_seen = fake_seen;
		pfe_proxy_hooks.so_writable = fake_writable;
		pfe_proxy_hooks.so_readable = fake_readable;
		pfe_proxy_hooks.so_peek = fake_peek;
		pfe_proxy_hooks.so_receive = fake_receive;
		pfe_proxy_hooks.sel_record = fake_sel_record;
		pfe_proxy_hooks.sleep_sel = fake_sleep_sel;
		pfe_proxy_hooks.sleep_work = fake_sleep_work;
		pfe_proxy_hooks.cur_pid = cur_pid;
		pfe_proxy_hooks.in_interrupt = not_interrupt;
		pfe_proxy_hooks.yield = no_yield;
		pfe_unit_send = capture_unit;
		for (int t : {T_FLAGS, T_TABLE, T_ENTRY})
			vec[t] = record_update;
		vec[T_PROPOSAL] = proposal_update;
		ASSERT_EQ(peer_update_vector_register(PFE_PEER_CLASS_PFE, vec), 0);
		ASSERT_EQ(peer_update_vector_register(PFE_PEER_CLASS_RE, vec), 0);
		log_.clear();
		update_result = 1;
		writable = true;
		fills_socket = false;
		readable_flag = false;
		// By default the backup has seen everything, so engine peers do not wait unless a test
		// clears this.
		seen_by_backup = true;
		bump_generation_of = nullptr;
		resync_result = 0;
		during_sleep = nullptr;
		rcv.clear();
		peek_error = receive_error = 0;
		memset(sockets, 0, sizeof(sockets));
	}

	void TearDown() override
	{
		// The client is closed while its peer still exists, and an unsent batch is released before
		// the peer that holds it is freed.
		for (pfe_peer *p : made) {
			if (p->pfe_ifs_client != nullptr)
				rts_ifstate_client_close(p->pfe_ifs_client);
			peer_batch_free(p);
			pfe_peer_free(p);
		}
		// May still point to a peer freed in the loop above, so it is cleared before another test
		// registers peers.
		slave_peer = nullptr;
		pfe_listener_init();
		pfe_proxy_hooks = saved_ops;
		pfe_update_single_ifstate = 0;
		pfe_platform_ack_required = 0;
		pfe_new_ack_method = 1;
		sysctl_issu_state = 0;
		pfe_re_is_master = 1;
		// A header with no operation takes back a writer's mark that a test set with
		// rts_mark_update, also when that test ended early on a failed assertion.
		static rts_msghdr none;
		rts_mark_update(&none);
		resync_class_pfe_init();
		resync_class_re_init();
		IfstateTest::TearDown();
	}

	// An Online peer at listener index i with a connected fake socket,
	// registered with the queue (announcing the test types).
	pfe_peer *peer(int i, uint32_t pclass = PFE_PEER_CLASS_PFE, uint32_t type = 1,
	    bool reg = true, uint64_t announce = ALL_TYPES | (1ull << T_PROPOSAL))
	{
		// Field order matters below: the address and the announced mask must be set before
		// peer_ifstate_register, which builds the client's name and interests from them. Index 0
		// gives address 0x10 and so the client name "tnp-0x10".
		pfe_peer *p = pfe_peer_alloc(pclass, type, uint32_t(i));
		EXPECT_NE(p, nullptr);
		EXPECT_EQ(peertype_init(p), 0);
		p->pfe_so = reinterpret_cast<socket *>(sockets[i % 4]);
		p->pfe_so->so_rcv.sb_hiwat = 65536;
		p->pfe_mgmt_state = PFE_STATE_ONLINE;
		p->pfe_tnpaddr = 0x10 + uint32_t(i);
		p->pfe_rcv_info.rcv_ifstate_mask = announce;
		// Peer and listener table point at each other.
		pfe_listeners[i] = p;
		p->pfe_listener_slot = &pfe_listeners[i];
		made.push_back(p);
		// Tests pass reg = false when they have to set acknowledgement fields before the
		// registration reads them, or when they need no queue client at all.
		if (reg)
			peer_ifstate_register(p);
		return p;
	}

	// A member and not a local, because the proxy goes on using this array after registration; a
	// test may replace an entry and the next delivery calls the new function.
	peer_update_fn vec[IFSTATE_TYPES] = {};
	std::vector<pfe_peer *> made;
	pfe_proxy_ops saved_ops;
};

TEST_F(ProxyTest, RegistrationReplaysTheWholeQueueInOrder)
{
	// Ids follow the order of creation: the table is 1, e1 is 2, the plain record is 3 and e2 is
	// 4. That is why the expected log jumps from a2 to a4, and why three records count as produced
	// and one as having no function.
	obj *t = make(T_TABLE);
	obj *e1 = make(T_ENTRY, t);
	make(T_PLAIN);	// no update function: consumed silently
	obj *e2 = make(T_ENTRY, t);
	pfe_peer *p = peer(0);
	ASSERT_NE(p->pfe_ifs_client, nullptr);
	EXPECT_STREQ(p->pfe_ifs_client->name, "tnp-0x10");
	EXPECT_EQ(p->pfe_ifs_client->rts_ifcl_type, IFSTATE_CLIENT_PFE);
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 a1", "p0 a2", "p0 a4"}));
	EXPECT_EQ(p->pfe_proxy_counters[PFE_PC_NO_UPDATE_FN], 1u);
	EXPECT_EQ(p->pfe_proxy_counters[PFE_PC_PRODUCED], 3u);
	EXPECT_EQ(p->pfe_ifs_delivered[T_ENTRY], 2u);
	EXPECT_EQ(p->pfe_deliver_pid, 0u);
	log_.clear();
	// A client that has caught up gets just the differences: c2 for the change and d4 for the
	// delete.
	chg(e1);
	del(e2);
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 c2", "p0 d4"}));
	log_.clear();
	// Registering again restarts from the head of the queue. Object 2 comes as an add although it
	// was changed before, and the deleted object 4 does not come at all.
	peer_ifstate_register(p);	// a reconnect with new information
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 a1", "p0 a2"})) << "full replay of what still stands";
}

TEST_F(ProxyTest, InterestMaskPerClassAndAcknowledgementCapability)
{
	// Bits added to what the peer announced. An engine announcing 0xf gets exactly 0xf, but 0xf
	// plus bits 26, 27 and 35 once it can acknowledge or the kernel is a state replica. The RE
	// class gets these and its two extra bits even when it announces nothing; the PIC class gets
	// bit 35 alone.
	constexpr uint64_t commit = (1ull << 26) | (1ull << 27) | (1ull << 35);
	constexpr uint64_t re_extra = (1ull << 34) | (1ull << 39);
	struct {
		uint32_t pclass;
		uint8_t ack;
		uint64_t announced;
		bool replicated;
		uint64_t want;
	} cases[] = {
		{PFE_PEER_CLASS_PFE, 0, 0xf, false, 0xf},
		{PFE_PEER_CLASS_PFE, 1, 0xf, false, 0xf | commit},
		{PFE_PEER_CLASS_PFE, 0, 0xf, true, 0xf | commit},
		{PFE_PEER_CLASS_RE, 0, 0, false, commit | re_extra},
		{PFE_PEER_CLASS_PIC, 0, 0x3, false, 0x3 | (1ull << 35)},
		{PFE_PEER_CLASS_PFE, 0, ~0ull, false, (1ull << 44) - 1},	// types past 43 dropped
	};
	// vlx_cap_p points at this local during the loop and has to be put back before the function
	// returns.
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	for (auto &c : cases) {
		pfe_peer *p = pfe_peer_alloc(c.pclass, 1, 0);
		p->pfe_ack_capable = c.ack;
		p->pfe_rcv_info.rcv_ifstate_mask = c.announced;
		caps.is_state_replica = c.replicated;
		vlx_cap_p = &caps;
		peer_set_ifs_interests(p);
		EXPECT_EQ(p->pfe_ifs_interests, c.want) << "class " << c.pclass << " ack " << int(c.ack);
		pfe_peer_free(p);
	}
	vlx_cap_p = saved;
	pfe_peer *pic = peer(2, PFE_PEER_CLASS_PIC);
	// The PIC client's name comes from the top byte of the address, here 5. The second
	// registration is needed because the first one built the name from the address peer() had
	// assigned.
	pic->pfe_tnpaddr = 0x05000000;
	peer_ifstate_register(pic);
	EXPECT_STREQ(pic->pfe_ifs_client->name, "pic5");
	EXPECT_EQ(pic->pfe_ifs_client->rts_ifcl_type, IFSTATE_CLIENT_PIC);
}

TEST_F(ProxyTest, BackupRoutingEnginePeerBecomesSlavePeer)
{
	pfe_peer *fe = peer(0);
	EXPECT_EQ(slave_peer, nullptr);
	pfe_peer *re = peer(1, PFE_PEER_CLASS_RE, 7);
	EXPECT_EQ(slave_peer, re);
	EXPECT_TRUE(pfe_peer_ifclient_is_slave(re->pfe_ifs_client->id));
	EXPECT_FALSE(pfe_peer_ifclient_is_slave(fe->pfe_ifs_client->id));
}

// A backup that acknowledges record by record moves only its position:
// a hold of its client on a record would never be released, and every
// record it was sent would stay queued. Only the compressed form, whose
// own commit pair releases what it passed, holds records.
TEST_F(ProxyTest, OnlyACompressedBackupHoldsTheRecordsItIsSent)
{
	struct {
		uint8_t compressed;
		bool holds;
	} cases[] = {{0, false}, {1, true}};
	// Starts at 1 and moves on, so each case has its own listener index and its own client bit;
	// the newest registered backup replaces the previous one as slave_peer.
	int i = 1;
	for (auto &c : cases) {
		pfe_peer *re = peer(i++, PFE_PEER_CLASS_RE, 7, false);
		re->pfe_ack_capable = 1;
		re->pfe_compressed_ack = c.compressed;
		peer_ifstate_register(re);
		ASSERT_EQ(slave_peer, re);
		obj *t = make(T_TABLE);
		// Checked straight after make, with no peer_update between: the hold is taken when the
		// record is queued, not when it is sent.
		uint64_t bit = rts_ifs_bit(re->pfe_ifs_client);
		EXPECT_EQ((t->ackmask & bit) != 0, c.holds) << "compressed " << int(c.compressed);
		EXPECT_EQ((re->pfe_ifs_client->flags & IFCL_FLAG_ACK) != 0, c.holds);
		rts_ifstate_clear_client_ack_mask(&t->ifs, re->pfe_ifs_client);
	}
}

TEST_F(ProxyTest, ResyncPeerSendsOneAcknowledgementWhenDrainedAndGoesOnline)
{
	make(T_TABLE);
	pfe_peer *p = peer(0);
	// Set after registration, so the first pass both delivers the record and finds the queue
	// drained. The acknowledgement follows the last record, and the failed one is repeated alone,
	// without a second replay.
	p->pfe_mgmt_state = PFE_STATE_RESYNC;
	resync_result = EAGAIN;
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 a1", "p0 resync-ack"}));
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_RESYNC)) << "a failed ack is retried";
	log_.clear();
	resync_result = 0;
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 resync-ack"}));
	EXPECT_EQ(p->pfe_mgmt_state, uint32_t(PFE_STATE_ONLINE));
	EXPECT_EQ(p->pfe_resync_count, 1u);
	log_.clear();
	p->pfe_switchover = 1;
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 switchover 0"})) << "no second resync ack";
	EXPECT_EQ(p->pfe_switchover, 0);
}

TEST_F(ProxyTest, SessionsWrapNonRouteRecordsForAcknowledgingEngines)
{
	make(T_FLAGS);	// ifstate type 0: an interface record
	make(T_TABLE);	// type 4
	obj *t = make(T_TABLE);
	make(T_ENTRY, t);	// type 5: routes have no session
	pfe_peer *fe = peer(0);
	fe->pfe_ack_capable = 1;
	// Registers again because pfe_ack_capable was set after peer() had already registered the
	// client.
	peer_ifstate_register(fe);
	peer_update(fe);
	EXPECT_EQ(log_, (V{"p0 begin", "p0 a1", "p0 end", "p0 begin", "p0 a2", "p0 end",
	    "p0 begin", "p0 a3", "p0 end", "p0 a4"}));
	log_.clear();
	pfe_peer *re = peer(1, PFE_PEER_CLASS_RE, 1);
	re->pfe_ack_capable = 1;
	peer_update(re);
	EXPECT_EQ(log_, (V{"p1 a1", "p1 a2", "p1 a3", "p1 a4"})) << "no sessions for the RE class";
}

TEST_F(ProxyTest, CommitProposalFlushesTheUnitAtTheEndOfItsDelivery)
{
	pfe_peer *p = peer(0);
	make(T_TABLE);
	make(T_PROPOSAL);
	peer_update(p);
	ASSERT_EQ(log_.size(), 3u);
	EXPECT_EQ(log_[0], "p0 a1");
	EXPECT_EQ(log_[1], "p0 proposal");
	// rfind with position 0 is a prefix test, so the length of the unit is left open.
	EXPECT_EQ(log_[2].rfind("p0 unit ", 0), 0u) << "flushed without the timer";
	EXPECT_EQ(p->pfe_batch, nullptr);
}

TEST_F(ProxyTest, RecordLeftQueuedIsOfferedAgainAndAReconnectAbandonsADelivery)
{
	make(T_TABLE);
	pfe_peer *p = peer(0);
	// The first pass leaves the record queued, the second is cut off by the generation change, and
	// the third consumes it, hence three times "p0 a1". After the second, the pid 42 stays in
	// pfe_deliver_pid and blocks every further delivery; the test clears it by hand in place of a
	// new connection.
	update_result = 0;
	peer_update(p);
	EXPECT_EQ(p->pfe_proxy_counters[PFE_PC_PRODUCED_NOTHING], 1u);
	update_result = 1;
	bump_generation_of = p;
	peer_update(p);
	EXPECT_EQ(p->pfe_deliver_pid, 42u) << "the next connection clears it";
	rts_ifstate *r;
	EXPECT_FALSE(peer_updatable(p, &r)) << "another delivery is in progress";
	bump_generation_of = nullptr;
	p->pfe_deliver_pid = 0;
	peer_update(p);
	EXPECT_EQ(log_, (V{"p0 a1", "p0 a1", "p0 a1"}));
	log_.clear();
	peer_update(p);
	EXPECT_TRUE(log_.empty()) << "done at last";
}

TEST_F(ProxyTest, UpdatabilityRefusals)
{
	make(T_TABLE);
	pfe_peer *p = peer(0);
	// Starts as a non-null value so that the check in the loop proves a refusal stores null and
	// does not merely leave the argument alone.
	rts_ifstate *r = reinterpret_cast<rts_ifstate *>(1);
	struct {
		const char *what;
		void (*set)(pfe_peer *);
		void (*reset)(pfe_peer *);
	} cases[] = {
		{"paused", [](pfe_peer *q) { peer_set_pause_retry(q, 7); },
		    [](pfe_peer *q) { peer_clear_pause(q); }},
		{"socket full", [](pfe_peer *) { writable = false; }, [](pfe_peer *) { writable = true; }},
		{"socket error", [](pfe_peer *q) { writable = false; q->pfe_so->so_error = 32; },
		    [](pfe_peer *q) { writable = true; q->pfe_so->so_error = 0; }},
		{"closed", [](pfe_peer *q) { q->pfe_mgmt_state = PFE_STATE_CLOSED; },
		    [](pfe_peer *q) { q->pfe_mgmt_state = PFE_STATE_ONLINE; }},
		{"no socket", [](pfe_peer *q) { q->pfe_so = nullptr; },
		    [](pfe_peer *q) { q->pfe_so = reinterpret_cast<socket *>(sockets[0]); }},
		{"slave engine", [](pfe_peer *) { pfe_re_is_master = 0; },
		    [](pfe_peer *) { pfe_re_is_master = 1; }},
	};
	// Each condition is undone and probed again, so a refusal is known to come from that row and
	// not from one left over.
	for (auto &c : cases) {
		c.set(p);
		EXPECT_FALSE(peer_updatable(p, &r)) << c.what;
		EXPECT_EQ(r, nullptr) << c.what;
		c.reset(p);
		EXPECT_TRUE(peer_updatable_probe(p)) << c.what;
	}
	// Two rows make the socket unwritable, but the one with so_error set is not counted as a full
	// socket.
	EXPECT_EQ(p->pfe_proxy_counters[PFE_PC_NOTUPD_SOFULL], 1u);
	pfe_re_is_master = 0;
	sysctl_issu_state = 5;
	EXPECT_TRUE(peer_updatable(p, &r)) << "inside the upgrade window";
	EXPECT_TRUE(log_.empty());
}

TEST_F(ProxyTest, PauseTimeoutTable)
{
	// An unpaused peer waits hz whatever the other fields hold. A paused one takes its own ticks
	// (9), then pfe_pause_hz (5) when its ticks are 0, and hz when both are 0.
	pfe_peer *p = peer(0, PFE_PEER_CLASS_PFE, 1, false);
	struct {
		uint8_t paused;
		uint32_t ticks;
		int pause_hz;
		int want;
	} cases[] = {
		{0, 0, 0, hz}, {0, 9, 5, hz}, {1, 9, 5, 9}, {1, 0, 5, 5}, {1, 0, 0, hz},
	};
	int saved = pfe_pause_hz;
	for (auto &c : cases) {
		p->pfe_paused = c.paused;
		p->pfe_pause_ticks = c.ticks;
		pfe_pause_hz = c.pause_hz;
		EXPECT_EQ(peer_pause_timeout(p), c.want) << int(c.paused) << " " << c.ticks;
	}
	pfe_pause_hz = saved;
}

TEST_F(ProxyTest, EnginesWaitUntilTheBackupHasSeenARecord)
{
	pfe_peer *fe = peer(0);
	pfe_peer *re = peer(1, PFE_PEER_CLASS_RE, 7);
	make(T_TABLE);
	// The record is withheld from the engine and counted as a wait, yet stays queued for it, as
	// the last step of the test shows.
	seen_by_backup = false;
	peer_update(fe);
	EXPECT_TRUE(log_.empty());
	EXPECT_EQ(fe->pfe_proxy_counters[PFE_PC_WAIT_BACKUP], 1u);
	peer_update(re);
	EXPECT_EQ(log_, (V{"p1 a1"})) << "the backup itself never waits";
	log_.clear();
	sysctl_issu_state = 6;
	re->pfe_mgmt_state = PFE_STATE_VALID;
	peer_update(fe);
	EXPECT_EQ(log_, (V{"p0 a1"})) << "inside the upgrade window, a backup not Online is not waited for";
}

TEST_F(ProxyTest, SingleUpdateModeGivesOneRecordPerWrite)
{
	make(T_TABLE);
	make(T_TABLE);
	make(T_TABLE);
	// Index 3 matches bit 3 of the mask set below. The second peer_update sends nothing, because
	// pfe_single_sent is still set from the first.
	pfe_peer *p = peer(3);
	pfe_update_single_ifstate = 1ull << 3;
	peer_update(p);
	peer_update(p);
	EXPECT_EQ(log_, (V{"p3 a1"}));
	p->pfe_single_sent = 0;	// the next write of the index
	peer_update(p);
	EXPECT_EQ(log_, (V{"p3 a1", "p3 a2"}));
}

TEST_F(ProxyTest, WritersDeliverWhatTheyQueuedThemselves)
{
	pfe_peer *a = peer(0);
	pfe_peer *b = peer(1);
	rts_msghdr add = {};
	// A header with an operation marks the thread as a writer. While that holds, waking a client
	// only sets pfe_sync_pending, and peer_update_synchronous does the delivery.
	add.rtm_op = 1;
	rts_mark_update(&add);
	make(T_TABLE);	// the queue wakes both clients: marked, not prodded
	EXPECT_EQ(a->pfe_sync_pending, 1);
	EXPECT_EQ(b->pfe_sync_pending, 1);
	writable = true;
	// Paused after it was marked. The pass clears the mark but delivers nothing to it, and both
	// records reach it in order once it is unpaused and updated directly.
	b->pfe_paused = 1;	// cannot take it now: its proxy is prodded instead
	peer_update_synchronous(0);
	EXPECT_EQ(log_, (V{"p0 a1"}));
	EXPECT_EQ(a->pfe_sync_pending, 0);
	EXPECT_EQ(b->pfe_sync_pending, 0);
	b->pfe_paused = 0;
	log_.clear();
	rts_msghdr none = {};
	rts_mark_update(&none);
	make(T_TABLE);	// not from a writer: the proxies are woken
	EXPECT_EQ(a->pfe_sync_pending, 0);
	peer_update_synchronous(0);
	EXPECT_TRUE(log_.empty()) << "nothing happens outside a writer";
	peer_update(b);
	EXPECT_EQ(log_, (V{"p1 a1", "p1 a2"}));
}

// A writer's pass skips peers that are not active; one marked meanwhile
// stays marked, and the next writer's pass delivers to it once it is
// active again, even when that request queued nothing itself.
TEST_F(ProxyTest, APeerMarkedWhileInactiveIsServedByALaterPass)
{
	pfe_peer *a = peer(0);
	rts_msghdr add = {};
	add.rtm_op = 1;
	rts_mark_update(&add);
	writable = true;
	// Closed before the record is queued: the wake-up still sets the mark, and unlike the paused
	// peer above, an inactive one keeps it through the pass.
	a->pfe_mgmt_state = PFE_STATE_CLOSED;
	make(T_TABLE);
	EXPECT_EQ(a->pfe_sync_pending, 1);
	peer_update_synchronous(0);
	EXPECT_TRUE(log_.empty()) << "an inactive peer is not written to";
	EXPECT_EQ(a->pfe_sync_pending, 1);
	a->pfe_mgmt_state = PFE_STATE_ONLINE;
	peer_update_synchronous(0);
	EXPECT_EQ(log_, (V{"p0 a1"}));
	EXPECT_EQ(a->pfe_sync_pending, 0);
	log_.clear();
	peer_update_synchronous(0);
	EXPECT_TRUE(log_.empty()) << "nothing left to deliver";
	rts_msghdr none = {};
	rts_mark_update(&none);
}

TEST_F(ProxyTest, AcknowledgementHooksMarkRecordsForTheClient)
{
	obj *t1 = make(T_TABLE);
	obj *t2 = make(T_TABLE);
	pfe_peer *p = peer(0);
	p->pfe_ack_capable = 1;
	pfe_platform_ack_required = 1;
	rts_ifs_client_ack_enabled = 0;
	// Picks up the acknowledgement settings made above and replays both records, which were queued
	// before the client existed.
	peer_ifstate_register(p);
	uint64_t bit = rts_ifs_bit(p->pfe_ifs_client);
	peer_update(p);
	EXPECT_EQ(t1->ackmask & bit, bit) << "new method: every record";
	EXPECT_EQ(t2->ackmask & bit, bit);
	// Takes the client's holds off again, as an acknowledgement would, so the old method starts
	// with clean records.
	rts_ifstate_clear_client_ack_mask(&t1->ifs, p->pfe_ifs_client);
	rts_ifstate_clear_client_ack_mask(&t2->ifs, p->pfe_ifs_client);
	pfe_new_ack_method = 0;
	obj *t3 = make(T_TABLE);
	obj *t4 = make(T_TABLE);
	// Asks for an acknowledgement for object 3 only. Object 4 goes out in the same pass and stays
	// unmarked, so the request covers one record and is cleared after it.
	vec[T_TABLE] = [](pfe_peer *q, int op, void *o, void *h) {
		if (of(static_cast<rts_ifstate *>(o))->id == 3)
			peer_set_ack_required(q);
		return record_update(q, op, o, h);
	};
	peer_update(p);
	EXPECT_EQ(t3->ackmask & bit, bit) << "old method: only where asked";
	EXPECT_EQ(t4->ackmask & bit, 0u);
	EXPECT_EQ(p->pfe_ack_required, 0);
	rts_ifstate_clear_client_ack_mask(&t3->ifs, p->pfe_ifs_client);
}

// A unit of one type-10 message with a 4-byte payload, big-endian.
std::vector<uint8_t>
unit10(uint8_t first)
{
	// Eight bytes of envelope, eight of IPC header and four of payload. The 12 in the envelope
	// covers header and payload, so the whole unit is 8 + 12 = 20 bytes; the header gives type 10,
	// subtype 2 and length 4.
	return {0, 1, 0, 0, 0, 12, 0, 0, 0, 10, 0, 2, 0, 4, IPC_MSG_MARKER, 0, first, 2, 3, 4};
}

TEST_F(ProxyTest, FramingOfEnvelopePeersTable)
{
	pfe_peer *p = peer(16, PFE_PEER_CLASS_PFE, 1, false);
	socket *so = p->pfe_so;
	// False means wait for more bytes. True with length 0 lets the reader run although no unit was
	// framed: a 20-byte unit can never gather under a mark of 19, so waiting for it would not end.
	struct {
		const char *what;
		std::vector<uint8_t> buf;
		u_int hiwat;
		int perr;
		bool want;
		uint32_t len;
	} cases[] = {
		{"whole unit", unit10(9), 65536, 0, true, 20},
		{"short of the header", {0, 1, 0}, 65536, 0, false, 0},
		{"header only", {0, 1, 0, 0, 0, 12, 0, 0}, 65536, 0, false, 0},
		{"not an envelope", {0, 3, 0, 0, 0, 0, 0, 0}, 65536, 0, true, 0},
		{"past the high-water mark", unit10(9), 19, 0, true, 0},
		{"peek error", unit10(9), 65536, EIO, true, 0},
	};
	for (auto &c : cases) {
		rcv = c.buf;
		so->so_rcv.sb_cc = u_int(rcv.size());
		so->so_rcv.sb_hiwat = c.hiwat;
		readable_flag = true;
		peek_error = c.perr;
		EXPECT_EQ(peer_input_pending(p), c.want) << c.what;
		EXPECT_EQ(p->pfe_input_len, c.len) << c.what;
	}
	readable_flag = false;
	EXPECT_FALSE(peer_input_pending(p));
	readable_flag = true;
	// With the sending side finished and nothing buffered no unit can come, but the answer must
	// still be true or the reader would not learn of the end.
	so->so_rcv.sb_state = SBS_CANTRCVMORE;
	so->so_rcv.sb_cc = 0;
	EXPECT_TRUE(peer_input_pending(p)) << "end of input lets the reader meet it";
}

TEST_F(ProxyTest, InputsAreDispatchedByType)
{
	pfe_ipc_handler_register(10, handler10);
	pfe_peer *p = peer(16, PFE_PEER_CLASS_PFE, 1, false);
	auto a = unit10(9), b = unit10(8);
	// Two units back to back in one buffer: the first receive must take exactly 20 bytes, or the
	// second header would be read from the wrong place.
	rcv = a;
	rcv.insert(rcv.end(), b.begin(), b.end());
	p->pfe_so->so_rcv.sb_cc = u_int(rcv.size());
	readable_flag = true;
	peer_inputs(p);
	EXPECT_EQ(log_, (V{"p16 msg 10/2 len 4 first 9", "p16 msg 10/2 len 4 first 8"}));
	EXPECT_EQ(p->pfe_proxy_counters[PFE_PC_MSGS_RCVD], 2u);
	pfe_ipc_handler_register(10, nullptr);
}

TEST_F(ProxyTest, ReceiveErrorsCloseWhatTheStateCalls)
{
	// The last two rows differ only in the commit markers. With them the peer loses its socket and
	// waits for a reconnect; without them it is closed for good reason 5, the socket error. Before
	// the peer is Valid, just the connection attempt is dropped.
	struct {
		uint32_t type;
		uint32_t state;
		uint32_t received;
		bool markers;
		V want;
	} cases[] = {
		{0, PFE_STATE_OPENING, 0, false, {"p0 disconnect"}},
		{1, PFE_STATE_REOPENING, 0, false, {"p0 socket-close"}},
		{1, PFE_STATE_VALID, 3, false, {"p0 close 5"}},
		{1, PFE_STATE_ONLINE, 3, true, {"p0 socket-close", "p0 reconnect"}},
		{1, PFE_STATE_ONLINE, 3, false, {"p0 close 5"}},
	};
	pfe_peer *p = peer(0, PFE_PEER_CLASS_PFE, 1, false);
	p->pfe_by_type = 1;
	rts_ifstate marker = {};
	for (auto &c : cases) {
		log_.clear();
		p->pfe_type = c.type;
		p->pfe_mgmt_state = c.state;
		p->pfe_proxy_counters[PFE_PC_MSGS_RCVD] = c.received;
		// Points at a local record, so both fields are cleared after the loop, before TearDown
		// frees the peer.
		p->pfe_commit_ifstate = p->pfe_commit_proposal_ifstate = c.markers ? &marker : nullptr;
		readable_flag = true;
		receive_error = ECONNRESET;
		peer_inputs(p);
		EXPECT_EQ(log_, c.want) << "type " << c.type << " state " << c.state;
	}
	p->pfe_commit_ifstate = p->pfe_commit_proposal_ifstate = nullptr;
}

TEST_F(ProxyTest, MasterLoopSleepsThenHonoursCloseMarks)
{
	pfe_peer *p = peer(0);
	// Nothing is queued yet, so the loop sleeps the default hz and then meets the mark. The reason
	// logged is 0 because nobody set one.
	during_sleep = [](pfe_peer *q) { q->pfe_mark_flags |= PFE_MARK_CLOSE_REQUEST; };
	peer_master_work(p);
	EXPECT_EQ(log_, (V{"p0 sleep " + std::to_string(hz), "p0 close 0"}));
	p->pfe_mark_flags = 0;
	log_.clear();
	make(T_TABLE);
	p->pfe_commit_ifstate = nullptr;
	during_sleep = [](pfe_peer *q) { q->pfe_mark_flags |= PFE_MARK_SOCKET_CLOSE; };
	// The pause sets the length of the sleep and also holds back the record made above: no "a1"
	// shows up until the pause is cleared in the next step.
	peer_set_pause_retry(p, 33);
	peer_master_work(p);
	EXPECT_EQ(log_, (V{"p0 sleep 33", "p0 socket-close", "p0 reconnect"}));
	EXPECT_EQ(p->pfe_mark_flags, 0);
	log_.clear();
	during_sleep = [](pfe_peer *q) { q->pfe_mark_flags |= PFE_MARK_CLOSE_REQUEST; };
	peer_clear_pause(p);
	peer_master_work(p);
	EXPECT_EQ(log_, (V{"p0 a1", "p0 sleep " + std::to_string(hz), "p0 close 0"}))
	    << "delivers what it may, then sleeps";
	log_.clear();
	p->pfe_mark_flags = 0;
	// Checked before sleeping, so the log has the close and no sleep entry.
	pfe_re_is_master = 0;
	peer_master_work(p);
	EXPECT_EQ(log_, (V{"p0 close 1"})) << "transition to slave";
}

// At namespace scope because the sleep callback is a plain function pointer, and a lambda that
// captures cannot be converted to one.
int drain_sleeps;

TEST_F(ProxyTest, ResyncWhoseLastRecordFilledTheSocketIsAcknowledgedWhenItDrains)
{
	pfe_peer *p = peer(0);
	const std::string sleep = "p0 sleep " + std::to_string(hz);
	struct row {
		int ack_result;
		V want;
		uint32_t state;
	};
	const row rows[] = {
	    // The socket takes data again in the first sleep: the empty queue
	    // ends the resync, once.
	    {0, {"replay", sleep, "p0 resync-ack", sleep, sleep, "p0 close 0"}, PFE_STATE_ONLINE},
	    // A failed acknowledgement is tried again after each sleep, never
	    // in a busy loop.
	    {EAGAIN, {"replay", sleep, "p0 resync-ack", sleep, "p0 resync-ack", sleep, "p0 close 0"},
	     PFE_STATE_RESYNC},
	};
	for (const row &r : rows) {
		// The replay's last record: its delivery fills the socket.
		const std::string replay = "p0 a" + std::to_string(make(T_TABLE)->id);
		log_.clear();
		p->pfe_mgmt_state = PFE_STATE_RESYNC;
		p->pfe_mark_flags = 0;
		resync_result = r.ack_result;
		writable = true;
		fills_socket = true;
		drain_sleeps = 0;
		during_sleep = [](pfe_peer *q) {
			fills_socket = false;
			writable = true;
			// The third sleep requests the close, which bounds the loop and leaves room to see
			// whether the acknowledgement is repeated.
			if (++drain_sleeps == 3)
				q->pfe_mark_flags |= PFE_MARK_CLOSE_REQUEST;
		};
		peer_master_work(p);
		V want = r.want;
		want[0] = replay;
		EXPECT_EQ(log_, want) << r.ack_result;
		EXPECT_EQ(p->pfe_mgmt_state, r.state) << r.ack_result;
	}
}

int stall_sleeps;
int stall_step;

TEST_F(ProxyTest, PeerThatTakesNoDataIsResetOnceDeletedRecordsPileUp)
{
	pfe_peer *p = peer(0);
	make(T_TABLE);
	writable = false;
	// Not zero, because pfe_stall_since holds the tick at which a stall began and uses 0 for no
	// stall.
	ticks = 1000;
	uint32_t saved = rts_ifs_stats.queued_orphan;
	struct row {
		uint32_t orphans;
		int step;	// ticks that pass in each sleep
		V want;
	};
	const std::string sleep = "p0 sleep " + std::to_string(hz);
	const int stall = PFE_STALL_SECONDS * hz;
	const row rows[] = {
	    // At the bound the peer is only slow: it sleeps on until closed.
	    {pfe_stall_orphans, stall, {sleep, sleep, "p0 close 0"}},
	    // Past it, a full socket for the stall time resets it (socket
	    // error); for less, the peer is only slow.
	    {pfe_stall_orphans + 1, stall, {sleep, "p0 close 5"}},
	    {pfe_stall_orphans + 1, stall / 2 - 1, {sleep, sleep, "p0 close 0"}},
	};
	for (const row &r : rows) {
		rts_ifs_stats.queued_orphan = r.orphans;
		stall_sleeps = 0;
		stall_step = r.step;
		p->pfe_mark_flags = 0;
		// Without these two resets a row would inherit the earlier stall's start, and its plain
		// close would be logged with the old reason 5.
		p->pfe_stall_since = 0;
		p->pfe_close_reason = PFE_CLOSE_NONE;
		log_.clear();
		during_sleep = [](pfe_peer *q) {
			ticks = ticks + stall_step;
			if (++stall_sleeps == 2)
				q->pfe_mark_flags |= PFE_MARK_CLOSE_REQUEST;
		};
		peer_master_work(p);
		EXPECT_EQ(log_, r.want) << r.orphans << " " << r.step;
	}
	// A socket that takes data again ends the stall.
	rts_ifs_stats.queued_orphan = pfe_stall_orphans + 1;
	p->pfe_mark_flags = 0;
	// The probe itself starts the stall clock when it finds the socket full, and stops it when the
	// socket takes data.
	EXPECT_FALSE(peer_updatable_probe(p));
	EXPECT_NE(p->pfe_stall_since, 0);
	writable = true;
	EXPECT_TRUE(peer_updatable_probe(p));
	EXPECT_EQ(p->pfe_stall_since, 0);
	EXPECT_FALSE(peer_stalled(p));
	rts_ifs_stats.queued_orphan = saved;
}

} // namespace
} // namespace ifstest

namespace ifstest {
namespace {

TEST_F(ProxyTest, ClientOfAPeerTypeWithoutAPeerIsWokenByNobody)
{
	pfe_peer *p = peer(0);
	// Has the type of an engine client but belongs to no peer, so a wake-up that assumed a peer
	// behind it would fail here.
	rts_ifstate_client *loose = nullptr;
	ASSERT_EQ(rts_ifstate_client_open(&loose, IFSTATE_CLIENT_PFE, ALL_TYPES, 0, 0, 0, "loose"), 0);
	// The lookup takes the address of the variable holding the client: inside a peer it leads to
	// that peer, for this local it gives null.
	EXPECT_EQ(peer_from_ifs_client(&loose), nullptr);
	EXPECT_EQ(peer_from_ifs_client(&p->pfe_ifs_client), p);
	rts_msghdr add = {};
	add.rtm_op = 1;
	rts_mark_update(&add);
	make(T_TABLE);	// wakes both clients
	EXPECT_EQ(p->pfe_sync_pending, 1);
	// Closed by hand, since TearDown closes only the clients of peers in made.
	rts_ifstate_client_close(loose);
}

} // namespace
} // namespace ifstest
