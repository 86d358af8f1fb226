// The PFE listener over real RDP sockets on the loopback path: accepting,
// identifying a peer by its first unit (whole or in pieces), refusing
// wrong first units, second connections and connections on a backup
// outside the upgrade window, the open timeout and both teardowns; the
// three peer-type modules and the resync request.

// The peer manager's headers name struct socket plainly: they come before
// the socket fixture, whose system-call wrappers hide it.
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_peer_life.h"
#include "netpfe/peer/pfe_peertype_mods.h"
#include "netpfe/peer/pfe_proxy.h"
#include "ifjournal/rtsock_ifstate.h"
#include "netrtsock/rtsock_ksync.h"
#include "sys/module.h"
#include "tnp_fixture.h"

namespace kernel {
namespace tnptest {
namespace {

using bytes = std::vector<uint8_t>;

// Writes in network byte order whatever the host's: 0x1234 becomes 12 34. `put32` writes the high
// half first through this.
void put16(uint8_t *p, uint16_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
void put32(uint8_t *p, uint32_t v) { put16(p, uint16_t(v >> 16)); put16(p + 2, uint16_t(v)); }

// The first unit a forwarding engine sends: envelope, control message
// header (type 10, subtype 1) and the 1592-byte peer information.
bytes
first_unit(uint32_t type, uint32_t index, uint16_t envelope = 1, uint16_t subtype = 1)
{
	// Offsets: envelope at 0 with its length at 4, control header at 8, peer information at 16.
	// That makes 8 + 8 + 1592 = 1608 bytes, and the envelope's length, 1600, leaves out its own 8.
	// Fields not set below stay zero.
	bytes u(PFE_PEER_INFO_UNIT, 0);
	put16(u.data(), envelope);
	put16(u.data() + 4, uint16_t(8 + PFE_PEER_INFO_LEN));
	put16(u.data() + 8, 10);
	put16(u.data() + 10, subtype);
	put16(u.data() + 12, uint16_t(PFE_PEER_INFO_LEN));
	u[14] = 0xA1;
	// Type and index sit 16 and 20 bytes into the peer information, at 32 and 36 of the unit. They
	// are what the listener files the connection under.
	put32(u.data() + 16 + 16, type);
	put32(u.data() + 16 + 20, index);
	return u;
}

// Put into a peer so that it appears to have a proxy, though no thread runs. Nothing then reads
// the peer's socket, and tests can check what the listener left in it.
thread fake_proxy;
int
spawn_fake(pfe_peer *p)
{
	p->pfe_proxy = &fake_proxy;
	return 0;
}

// Runs the listener by hand: the test opens engine connections, moves the packets with `pump` and
// calls one listener pass at a time, so each step can be checked before the next.
struct ListenerTest : TnpTest {
	int lfd = -1;

	void SetUp() override
	{
		TnpTest::SetUp();
		pfe_listener_init();
		pfe_peer_init();
		// The type has to be registered before a first unit naming it arrives. The call returns
		// the type's number on success.
		ASSERT_EQ(pfpc_module_init(), int(PEER_TYPE_PFPC));
		pfe_proxy_spawn = spawn_fake;
		// These are globals that outlive a test, so each test starts from a master outside the
		// upgrade window with zero counters.
		pfe_re_is_master = 1;
		sysctl_issu_state = 0;
		memset(if_pfe_listener_stats, 0, sizeof(if_pfe_listener_stats));
		lfd = rsock();
		ASSERT_EQ(bind_tnp(lfd, 0, PFE_MGMT_PORT), 0);
		ASSERT_EQ(do_listen(lfd, 16), 0);
	}

	// Waiting connections go first, then the peers. The loop variable is a reference into
	// `pfe_listeners`, so setting it to null empties the slot itself. Socket and address are
	// released before the peer, as they are reached only through it. Tests may therefore leave
	// peers in the slots and need not free them.
	void TearDown() override
	{
		pfe_listener_flush_pending();
		for (pfe_peer *&peer : pfe_listeners) {
			if (peer == nullptr)
				continue;
			if (peer->pfe_so != nullptr)
				(void)soclose(peer->pfe_so);
			if (peer->pfe_peer_addr != nullptr)
				free(peer->pfe_peer_addr, M_SONAME);
			pfe_peer_free(peer);
			peer = nullptr;
		}
		pfe_re_is_master = 1;
		TnpTest::TearDown();
	}

	// Non-blocking, because the test thread also has to move the packets: a connect that slept
	// would wait for a `pump` that never comes.
	int rsock()
	{
		int s = sock(AF_TNP, SOCK_SEQPACKET, TNPPROTO_RDP);
		if (s >= 0)
			nbio(s);
		return s;
	}
	// A forwarding engine's connection to port 1020, Open once the loopback
	// path has run.
	int engine()
	{
		int c = rsock();
		// EINPROGRESS is the ordinary answer for a non-blocking connect; the `pump` that follows
		// completes the handshake.
		int e = connect_tnp(c, LOCAL, PFE_MGMT_PORT);
		EXPECT_TRUE(e == 0 || e == EINPROGRESS) << e;
		pump();
		return c;
	}
	// Packets are moved first, so connections and data sent just before are visible to this pass.
	// What the pass itself sends, such as a close, needs another `pump` before the engine's side
	// shows it.
	int pass()
	{
		pump();
		return pfe_listener_pass(so_of(lfd));
	}
	// Counts connections accepted but not yet identified. One leaves the list when it becomes a
	// peer, is refused or is dropped.
	int pending()
	{
		int n = 0;
		for (auto *e = if_pfe_socket_list_head.head; e != nullptr; e = e->next)
			n++;
		return n;
	}
	// A failed ASSERT returns from this helper only; the calling test goes on.
	void send_unit(int c, const bytes &u) { ASSERT_EQ(send_bytes(c, u.data(), u.size()), int(u.size())); }
};

MALLOC_DECLARE(M_SONAME);

TEST_F(ListenerTest, FirstUnitMakesAPeerAndStaysForItsProxy)
{
	int c = engine();
	// Accepting and identifying take separate passes here: the connection waits on the list until
	// its unit has arrived.
	ASSERT_EQ(pass(), 0);
	ASSERT_EQ(pending(), 1) << "accepted and waiting for its first unit";
	send_unit(c, first_unit(PEER_TYPE_PFPC, 2));
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 0);
	pfe_peer *peer = pfe_peer_lookup(PEER_TYPE_PFPC, 2);
	ASSERT_EQ(peer, nullptr) << "attached only by the proxy's peer information";
	// The listener's slots and the table of attached peers are separate. A peer that is still
	// opening is found here but not by `pfe_peer_lookup`.
	pfe_peer **slot = pfe_listener_find_by_type(PEER_TYPE_PFPC, 2);
	ASSERT_NE(slot, nullptr);
	peer = *slot;
	ASSERT_NE(peer, nullptr);
	EXPECT_EQ(peer->pfe_mgmt_state, PFE_STATE_OPENING);
	EXPECT_EQ(peer->pfe_tnpaddr, LOCAL);
	ASSERT_NE(peer->pfe_so, nullptr);
	EXPECT_EQ(peer->pfe_so->so_rcv.sb_cc, PFE_PEER_INFO_UNIT) << "peeked, not consumed";
	ASSERT_NE(peer->pfe_peer_addr, nullptr);
	EXPECT_EQ(reinterpret_cast<sockaddr_tnp *>(peer->pfe_peer_addr)->stnp_addr, LOCAL);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_REJECTED], 0u);
	do_close(c);
}

TEST_F(ListenerTest, UnitInPiecesIsIdentifiedOnlyWhenWhole)
{
	int c = engine();
	ASSERT_EQ(pass(), 0);
	bytes u = first_unit(PEER_TYPE_PFPC, 1);
	// Splits the 1608 bytes into 800 and 808. The first piece must stay in the socket buffer,
	// since the whole unit is expected there once the second arrives.
	bytes a(u.begin(), u.begin() + 800), b(u.begin() + 800, u.end());
	send_unit(c, a);
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 1) << "800 of 1608 bytes";
	EXPECT_EQ(pfe_listener_find_by_type(PEER_TYPE_PFPC, 1), nullptr);
	send_unit(c, b);
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 0);
	pfe_peer **slot = pfe_listener_find_by_type(PEER_TYPE_PFPC, 1);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ((*slot)->pfe_so->so_rcv.sb_cc, PFE_PEER_INFO_UNIT);
	do_close(c);
}

// Wrong first units are refused, counted and their connection closed.
TEST_F(ListenerTest, WrongFirstUnitsAreRejected)
{
	struct {
		uint16_t envelope, subtype;
	} cases[] = {{2, 1}, {1, 9}, {0, 1}};
	uint32_t rejected = 0;
	for (auto &k : cases) {
		int c = engine();
		ASSERT_EQ(pass(), 0);
		send_unit(c, first_unit(PEER_TYPE_PFPC, 0, k.envelope, k.subtype));
		ASSERT_EQ(pass(), 0);
		EXPECT_EQ(pending(), 0) << k.envelope << "/" << k.subtype;
		// The counter is cleared only in `SetUp`, so the expected value grows by one per case.
		EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_REJECTED], ++rejected);
		EXPECT_EQ(pfe_listener_find_by_type(PEER_TYPE_PFPC, 0), nullptr);
		pump();
		EXPECT_FALSE(so_of(c)->so_state & SS_ISCONNECTED) << "the engine's side is closed";
		do_close(c);
	}
}

TEST_F(ListenerTest, SecondConnectionForTheSamePeerIsRefused)
{
	// The first connection is identified and holds the slot before the second is opened. The
	// second is accepted like any other and refused only when its unit names type and index 3
	// again.
	int c1 = engine();
	ASSERT_EQ(pass(), 0);
	send_unit(c1, first_unit(PEER_TYPE_PFPC, 3));
	ASSERT_EQ(pass(), 0);
	int c2 = engine();
	ASSERT_EQ(pass(), 0);
	send_unit(c2, first_unit(PEER_TYPE_PFPC, 3));
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 0);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_REJECTED], 1u) << "too many open connections";
	pfe_peer *peer = *pfe_listener_find_by_type(PEER_TYPE_PFPC, 3);
	EXPECT_EQ(peer->pfe_so->so_rcv.sb_cc, PFE_PEER_INFO_UNIT) << "the first keeps its socket";
	do_close(c1);
	do_close(c2);
}

TEST_F(ListenerTest, BackupOutsideTheUpgradeWindowRefusesEveryConnection)
{
	// The refusal comes at accept time, before any unit, so it counts as a connection error and
	// not as a rejected unit.
	pfe_re_is_master = 0;
	int c = engine();
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 0);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS], 1u);
	// With this state set the same backup accepts. The peer made from the connection is marked as
	// an upgrade peer, which is checked below.
	sysctl_issu_state = 5;
	int c2 = engine();
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 1) << "inside the window it is accepted";
	send_unit(c2, first_unit(PEER_TYPE_PFPC, 0));
	ASSERT_EQ(pass(), 0);
	pfe_peer **slot = pfe_listener_find_by_type(PEER_TYPE_PFPC, 0);
	ASSERT_NE(slot, nullptr);
	EXPECT_EQ((*slot)->pfe_issu_peer, 1);
	do_close(c);
	do_close(c2);
}

TEST_F(ListenerTest, SilentConnectionTimesOutAndIsClosed)
{
	int c = engine();
	ASSERT_EQ(pass(), 0);
	ASSERT_EQ(pending(), 1);
	// The list holds one entry, so its head is this connection. Marking it by hand spares the
	// wait; the next pass closes marked entries.
	if_pfe_socket_list_head.head->timed_out = 1;	// what the 300 s callout marks
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 0);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS], 1u);
	pump();
	EXPECT_FALSE(so_of(c)->so_state & SS_ISCONNECTED);
	do_close(c);
}

// Silent connections cannot pile up for the open timeout: one source
// keeps its newest few waiting, and the list as a whole is bounded.
TEST_F(ListenerTest, PendingConnectionsAreBoundedPerSourceAndInAll)
{
	std::vector<int> one;
	// The `<=` opens one connection more than a source may keep waiting. A pass after each one
	// keeps the list in the order of arrival, so `one.front()` is the oldest.
	for (int n = 0; n <= PFE_LISTENER_PENDING_PER_SOURCE; n++) {
		one.push_back(engine());
		ASSERT_EQ(pass(), 0);
	}
	EXPECT_EQ(pending(), PFE_LISTENER_PENDING_PER_SOURCE);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS], 1u);
	pump();
	EXPECT_FALSE(so_of(one.front())->so_state & SS_ISCONNECTED) << "the oldest gives way";
	for (size_t n = 1; n < one.size(); n++)
		EXPECT_TRUE(so_of(one[n])->so_state & SS_ISCONNECTED) << n;
	send_unit(one.back(), first_unit(PEER_TYPE_PFPC, 0));
	ASSERT_EQ(pass(), 0);
	EXPECT_NE(pfe_listener_find_by_type(PEER_TYPE_PFPC, 0), nullptr) << "the newest is served";
	// Empties the list, so that the second half counts from zero.
	pfe_listener_flush_pending();
	for (int fd : one)
		do_close(fd);

	std::vector<int> fds;
	for (int n = 0; n < PFE_LISTENER_PENDING_MAX; n++) {
		fds.push_back(engine());
		ASSERT_EQ(pass(), 0);
		// The entry just accepted is at the tail. Giving each a different address, 0x100, 0x101
		// and so on, keeps the per-source limit out of play, so only the overall limit is tested.
		if_pfe_socket_list_head.tail->tnpaddr = 0x100u + uint32_t(n);	// as many engines
	}
	EXPECT_EQ(pending(), PFE_LISTENER_PENDING_MAX);
	// The first half already raised this counter, so the check compares against its present value.
	// At the overall limit the newcomer is refused, whereas at the per-source limit the oldest
	// waiting one is dropped.
	uint32_t errors = if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS];
	int extra = engine();
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), PFE_LISTENER_PENDING_MAX);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS], errors + 1);
	pump();
	EXPECT_FALSE(so_of(extra)->so_state & SS_ISCONNECTED) << "refused";
	pfe_listener_flush_pending();
	fds.push_back(extra);
	for (int fd : fds)
		do_close(fd);
}

TEST_F(ListenerTest, EngineThatClosesBeforeIdentifyingIsDropped)
{
	int c = engine();
	ASSERT_EQ(pass(), 0);
	// The close reaches the listener's side through the `pump` at the start of the next pass.
	do_close(c);
	ASSERT_EQ(pass(), 0);
	EXPECT_EQ(pending(), 0);
	EXPECT_EQ(if_pfe_listener_stats[PFE_LSTAT_CONN_ERRORS], 1u);
}

// Teardown: hard closes every peer; soft keeps Online peers for a
// reconnect, closes the others as "no global master" and leaves the
// backup routing engine's peer alone.
TEST_F(ListenerTest, TeardownMarksPeersByState)
{
	pfe_peer *online = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_PFPC, 0);
	pfe_peer *opening = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_PFPC, 1);
	pfe_peer *backup = pfe_peer_alloc(PFE_PEER_CLASS_RE, PEER_TYPE_RE, 0);
	pfe_peer *peers[] = {online, opening, backup};
	// Builds by hand what the listener would have set up: a proxy, a slot, and the peer's pointer
	// back to that slot. Being in `pfe_listeners`, the three are freed by `TearDown`; their
	// sockets are null, so none is closed.
	for (int i = 0; i < 3; i++) {
		peers[i]->pfe_proxy = &fake_proxy;
		pfe_listeners[i] = peers[i];
		peers[i]->pfe_listener_slot = &pfe_listeners[i];
	}
	online->pfe_mgmt_state = PFE_STATE_ONLINE;
	opening->pfe_mgmt_state = PFE_STATE_OPENING;
	backup->pfe_mgmt_state = PFE_STATE_OPENING;
	slave_peer = backup;
	// No listening socket is open for the teardown to close, so only the marks on the peers
	// matter.
	pfe_mgmt_bind = nullptr;
	// True asks for the soft teardown and false, further down, for the hard one.
	if_pfe_close(true);
	EXPECT_EQ(online->pfe_mark_flags, PFE_MARK_SOCKET_CLOSE);
	EXPECT_EQ(opening->pfe_mark_flags, PFE_MARK_CLOSE_REQUEST);
	EXPECT_EQ(opening->pfe_close_reason, PFE_CLOSE_NO_MASTER);
	EXPECT_EQ(backup->pfe_mark_flags, 0);
	// Clears the marks of the soft pass, so those found after the hard one are its own. The peers
	// keep their states, which shows that the hard teardown ignores them.
	for (pfe_peer *p : peers)
		p->pfe_mark_flags = 0;
	if_pfe_close(false);
	for (pfe_peer *p : peers) {
		EXPECT_EQ(p->pfe_mark_flags, PFE_MARK_CLOSE_REQUEST);
		EXPECT_EQ(p->pfe_close_reason, PFE_CLOSE_SOCKET_ERROR);
	}
	// `TearDown` frees this peer, so the global must not go on pointing at it.
	slave_peer = nullptr;
}

TEST_F(ListenerTest, ResetClosesTheListeningSocket)
{
	struct socket *so = nullptr;
	ASSERT_EQ(socreate(AF_TNP, &so, SOCK_SEQPACKET, TNPPROTO_RDP, td->td_ucred, td), 0);
	// The socket now belongs to `pfe_mgmt_bind`, and the reset closes it; the test must not close
	// it too.
	pfe_mgmt_bind = so;
	if_pfe_reset();
	EXPECT_EQ(pfe_mgmt_bind, nullptr);
	if_pfe_reset();	// nothing left to close
	EXPECT_EQ(pfe_mgmt_bind, nullptr);
}

// The kernel-synchronisation gate: open from start-up on a single
// chassis, closed on a multichassis member until its daemon opens it.
TEST(KsyncGate, SingleChassisLetsEnginesConnectFromStartUp)
{
	int saved = pfe_multi_chassis;
	for (int multi : {0, 1}) {
		pfe_multi_chassis = multi;
		// A non-zero value put in beforehand, so that the zero found afterwards proves the
		// initialisation cleared it.
		ksync_state.seqno = 9;
		rts_ksync_init(nullptr);
		EXPECT_EQ(rts_pfe_ok_to_connect(), multi ? 0 : 1) << "multichassis " << multi;
		EXPECT_EQ(ksync_state.seqno, 0u) << "the state starts zeroed";
	}
	pfe_multi_chassis = saved;
	// Runs again under the restored setting, so later tests find a gate that matches it.
	rts_ksync_init(nullptr);
}

// ----- peer-type modules

struct ModuleTest : TnpTest {
	// Registers no peer type; each test calls the init functions of the types it needs.
	void SetUp() override
	{
		TnpTest::SetUp();
		pfe_listener_init();
		pfe_peer_init();
	}
};

TEST_F(ModuleTest, LoadRegistersAndUnloadIsRefused)
{
	struct {
		int (*modevent)(module *, int, void *);
		int (*init)();
		uint32_t type, capab, max_index;
	} cases[] = {
		{pfpc_module_modevent, pfpc_module_init, PEER_TYPE_PFPC, 0x1c, 12},
		{hrmd_module_modevent, hrmd_module_init, PEER_TYPE_HRMD, 0x12, 1},
		{slavere_module_modevent, slavere_module_init, PEER_TYPE_RE, 0x10, 4},
	};
	for (auto &k : cases) {
		(void)peertype_unregister(k.type);
		// The load event gets the type's init function as its argument and registers the type
		// through it. The type is unregistered first, because an earlier test may have left it
		// registered.
		void *arg = reinterpret_cast<void *>(k.init);
		EXPECT_EQ(k.modevent(nullptr, MOD_LOAD, arg), 0);
		EXPECT_EQ(pfe_type_max_index(k.type), k.max_index);
		// The mask 0xff asks about all eight low bits at once, so the answer is the type's full
		// set: 0x1c is bits 2, 3 and 4.
		EXPECT_EQ(peertype_is_capab(k.type, 0xff), k.capab);
		EXPECT_EQ(k.modevent(nullptr, MOD_UNLOAD, arg), EINVAL);
		EXPECT_EQ(pfe_type_max_index(k.type), k.max_index) << "the registration stays";
		EXPECT_EQ(k.modevent(nullptr, MOD_SHUTDOWN, arg), EOPNOTSUPP);
	}
}

TEST_F(ModuleTest, DescriptorsAreSharedFilledAndOverridden)
{
	ASSERT_GE(hrmd_module_init(), 0);
	ASSERT_GE(pfpc_module_init(), 0);
	pfe_peer *a = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_HRMD, 0);
	pfe_peer *b = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_HRMD, 0);
	ASSERT_EQ(peertype_init(a), 0);
	ASSERT_EQ(peertype_init(b), 0);
	ASSERT_NE(a->pfe_peertype, nullptr);
	EXPECT_EQ(a->pfe_peertype, b->pfe_peertype) << "the second shares the first's";
	EXPECT_STREQ(a->pfe_peertype->name, "HRMD");
	EXPECT_EQ(a->pfe_peertype->max_msg, 65271u);
	EXPECT_EQ(a->pfe_peertype->sndbuf, 131072u);
	EXPECT_EQ(a->pfe_peertype->stats_flags, 2);
	EXPECT_EQ(a->pfe_peertype->fw_families, 253);
	EXPECT_EQ(a->pfe_peertype->flags, 1);
	EXPECT_EQ(a->pfe_peertype->deliver_hook, hrmd_ifstate_msg_handler);
	// A peer that already holds a descriptor gets it rewritten.
	peertype_t own{};
	// A value put in beforehand, to show that filling a descriptor the peer already has changes
	// only the fields its type writes.
	own.sndbuf = 777;
	pfe_peer *c = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_PFPC, 0);
	c->pfe_peertype = &own;
	ASSERT_EQ(peertype_init(c), 0);
	EXPECT_EQ(c->pfe_peertype, &own);
	EXPECT_STREQ(own.name, "PFPC");
	EXPECT_EQ(own.max_msg, 16376u);
	EXPECT_EQ(own.sndbuf, 777u) << "a field the type does not write keeps its value";
	EXPECT_EQ(own.attributes, &pfpc_attrib);
	for (pfe_peer *p : {a, b, c})
		pfe_peer_free(p);
}

std::vector<bytes> kelvad_sent;
// Takes the place of the unit sender. It flattens the chain into one buffer and frees it, because
// the sender owns the mbuf it is given. Returning 0 reports the unit as sent.
int
capture_unit(pfe_peer *, mbuf *m)
{
	bytes u(m_pkthdr(m).len);
	m_copydata(m, 0, int(u.size()), u.data());
	m_freem(m);
	kelvad_sent.push_back(u);
	return 0;
}

TEST_F(ModuleTest, KelvadBlobsReachTheDaemonInOneMessage)
{
	ASSERT_GE(hrmd_module_init(), 0);
	pfe_peer *d = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_HRMD, 0);
	ASSERT_EQ(peertype_init(d), 0);
	// The daemon takes every kelvad subtype.
	memset(d->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_TYPE_KELVAD_CFG].stype_mode, 4, 41);
	d->pfe_mgmt_state = PFE_STATE_ONLINE;
	// Static, so zero-filled, and aligned for the structure it poses as. It only gives the peer a
	// non-null socket; units go to `capture_unit` instead.
	alignas(8) static uint8_t fake_so[sizeof(struct socket)];
	d->pfe_so = reinterpret_cast<struct socket *>(fake_so);
	pfe_unit_send_t saved = pfe_unit_send;
	pfe_unit_send = capture_unit;
	const uint8_t blob[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
	kelvad_cfg_node node{sizeof(blob), blob, 0, 7, 9};
	kelvad_sent.clear();
	// The update queues the message and returns 1 for a node dealt with. The flush after it pushes
	// the unit out to the capture function.
	EXPECT_EQ(kelvad_cfg_hrmd_update(d, 1, &node), 1);
	(void)peer_flush(d);
	ASSERT_EQ(kelvad_sent.size(), 1u);
	const bytes &u = kelvad_sent[0];
	// Envelope 8, message header 8, blob header 16 and blob 10: at least 42 bytes. `m` below skips
	// the envelope and `p` the message header.
	ASSERT_GE(u.size(), 8u + 8u + 16u + 10u);
	const uint8_t *m = u.data() + 8;
	EXPECT_EQ(m[0] << 8 | m[1], IPC_TYPE_KELVAD_CFG);
	EXPECT_EQ(m[2] << 8 | m[3], 0) << "add";
	// 16 + 10 = 26, rounded up to a multiple of four. The total length inside the blob header
	// stays at the unrounded 10.
	EXPECT_EQ(m[4] << 8 | m[5], 28) << "16-byte header and 10 bytes, rounded";
	const uint8_t *p = m + 8;
	EXPECT_EQ(p[0] << 8 | p[1], 7);
	EXPECT_EQ(p[2] << 8 | p[3], 9);
	EXPECT_EQ(p[7], 10) << "total length";
	EXPECT_EQ(memcmp(p + 16, blob, sizeof(blob)), 0);
	// A node for another slot is dealt with and not sent.
	node.kc_slot = 1;
	kelvad_sent.clear();
	// The return value is 1 here as well, so only the empty capture list shows that nothing was
	// sent.
	EXPECT_EQ(kelvad_cfg_hrmd_update(d, 1, &node), 1);
	(void)peer_flush(d);
	EXPECT_TRUE(kelvad_sent.empty());
	// Other ifstate types go to the class's slot.
	rts_ifstate rec{};
	rec.ifs_ident.type = 27;
	// The 2 differs from the 1 of a handled blob and passes the record on.
	EXPECT_EQ(hrmd_ifstate_msg_handler(d, &rec), 2);
	pfe_unit_send = saved;
	// The pointer refers to static bytes and not to a real socket, so it is cleared before the
	// peer is freed.
	d->pfe_so = nullptr;
	pfe_peer_free(d);
}

TEST_F(ModuleTest, KelvadLengthsAndSubtypes)
{
	// Operations 1 and 2 carry the 16-byte header and the piece, 100 + 16 = 116; operation 3
	// carries the header alone. The raw kind has no header and uses subtype 3 whatever the
	// operation.
	struct {
		int op;
		uint16_t kind;
		uint32_t piece, len;
		uint16_t subtype;
	} cases[] = {
		{1, 4, 100, 116, 0}, {2, 4, 100, 116, 1}, {3, 4, 100, 16, 2},
		{1, KELVAD_KIND_RAW, 100, 100, 3}, {3, KELVAD_KIND_RAW, 40, 40, 3},
	};
	for (auto &k : cases) {
		uint32_t len = 0;
		// 99 is none of the expected subtypes, so a subtype left unwritten would show.
		uint16_t st = 99;
		kelvad_cfg_get_msglen_and_subtype(k.op, k.kind, &len, &st, k.piece);
		EXPECT_EQ(len, k.len) << k.op << " " << k.kind;
		EXPECT_EQ(st, k.subtype) << k.op << " " << k.kind;
	}
}

TEST_F(ModuleTest, ResyncRequestMovesThePeerToResync)
{
	ASSERT_GE(pfpc_module_init(), 0);
	pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_PFPC, 2);
	// The handler needs both: the attached peer, found by type and index, and its listener slot.
	// The checks below take away one at a time.
	pfe_listeners[0] = p;
	p->pfe_listener_slot = &pfe_listeners[0];
	ASSERT_EQ(pfe_peer_attach(p, PEER_TYPE_PFPC, 2, nullptr), 0);
	p->pfe_mgmt_state = PFE_STATE_OPENING;
	uint8_t msg[8];
	put32(msg, PEER_TYPE_PFPC);
	put32(msg + 4, 2);
	ipc_msg_hdr h{10, PFE_MSG_RESYNC, 8, 0xA1, 0};
	EXPECT_EQ(pfe_msg_handler(p, &h, msg, 8), 0);
	EXPECT_EQ(p->pfe_mgmt_state, PFE_STATE_RESYNC);
	put32(msg + 4, 5);
	EXPECT_EQ(pfe_msg_handler(p, &h, msg, 8), ENOENT) << "no such peer";
	// The message still names the absent index 5, so EINVAL and not ENOENT shows that the length
	// is checked before the lookup.
	EXPECT_EQ(pfe_msg_handler(p, &h, msg, 4), EINVAL) << "short";
	// Names the attached peer again, so the lookup succeeds and the ENOENT that follows comes from
	// the missing slot.
	put32(msg + 4, 2);
	p->pfe_listener_slot = nullptr;
	EXPECT_EQ(pfe_msg_handler(p, &h, msg, 8), ENOENT) << "no listener entry";
	// Both tables still point at the peer and are cleared before it is freed; otherwise `TearDown`
	// or a later lookup would use freed memory.
	pfe_listeners[0] = nullptr;
	pfe_peers[PEER_TYPE_PFPC][2] = nullptr;
	pfe_peer_free(p);
}

// ----- accessors for routing-socket replies and the ifstate queue

TEST_F(ModuleTest, StatisticsFillsStopAtTheirBlock)
{
	pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PFE, PEER_TYPE_PFPC, 0);
	// Different patterns in two of the blocks show that each function copies its own. The other
	// two blocks are left as allocated and are expected to read zero.
	memset(p->pfe_traffic_stats, 0x11, sizeof(p->pfe_traffic_stats));
	memset(p->pfe_icmp6_stats, 0x66, sizeof(p->pfe_icmp6_stats));
	struct {
		void (*fill)(const pfe_peer *, void *, size_t);
		size_t block;
		uint8_t byte;
	} cases[] = {
		{pfe_peer_fill_traffic_stats, 320, 0x11},
		{pfe_peer_fill_option_stats, 128, 0},
		{pfe_peer_fill_icmp_stats, 168, 0},
		{pfe_peer_fill_icmp6_stats, 176, 0x66},
	};
	for (auto &k : cases) {
		// 400 bytes are more than the largest block, 320, and 0xEE is none of the expected bytes,
		// so an untouched byte can be told from a written one.
		bytes dst(400, 0xEE);
		k.fill(p, dst.data(), 16);
		EXPECT_EQ(dst[15], k.byte);
		EXPECT_EQ(dst[16], 0xEE) << "exactly len bytes";
		dst.assign(400, 0xEE);
		// A buffer larger than the block: the copy must stop at the block's size and not run on
		// into the peer's next fields.
		k.fill(p, dst.data(), dst.size());
		EXPECT_EQ(dst[k.block - 1], k.byte);
		EXPECT_EQ(dst[k.block], 0xEE) << "never past the block of " << k.block;
	}
	pfe_peer_free(p);
}

TEST_F(ModuleTest, IfstateClientLeadsToItsPeer)
{
	pfe_peer *p = pfe_peer_alloc(PFE_PEER_CLASS_PIC, PEER_TYPE_PFPC, 0);
	rts_ifstate_client client{};
	pfe_listeners[2] = p;
	p->pfe_ifs_client = &client;
	// The owner is the address of the client pointer inside the peer, and that address leads from
	// a client back to its peer.
	client.owner = &p->pfe_ifs_client;
	p->pfe_issu_peer = 1;
	EXPECT_EQ(pfe_get_peer_class_from_ifstate_client(&client), PFE_PEER_CLASS_PIC);
	EXPECT_EQ(pfe_get_peer_type_from_ifstate_client(&client), PEER_TYPE_PFPC);
	EXPECT_EQ(pfe_get_is_issu_peer_from_ifstate_client(&client), 1u);
	rts_ifstate_client other{};
	// Here the owner is the address of a local variable, inside no peer, so the accessors must
	// answer with the invalid class and zero.
	rts_ifstate_client *field = &other;
	other.owner = &field;	// a client whose owner is no peer
	EXPECT_EQ(pfe_get_peer_class_from_ifstate_client(&other), PFE_PEER_CLASS_INVALID);
	EXPECT_EQ(pfe_get_peer_type_from_ifstate_client(&other), 0u);
	EXPECT_EQ(pfe_get_is_issu_peer_from_ifstate_client(nullptr), 0u);
	pfe_listeners[2] = nullptr;
	p->pfe_ifs_client = nullptr;
	pfe_peer_free(p);
}

} // namespace
} // namespace tnptest
} // namespace kernel
