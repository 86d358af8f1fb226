// The class-of-service relay to an engine: each CoS record becomes one
// type-15 message with its big-endian payload; bindings pick the fixed
// classification, deletes use the record's snapshot without any device
// check, policies on aggregate devices never go out, and invalid
// operations are dropped after a log line.

#include <gtest/gtest.h>
#include <cstring>
#include <vector>

#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/ifs_cos_records.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "machine/host_mbuf.h"
#include "machine/host_sched.h"
#include "net/cos/cos_engines.h"
#include "net/cos/cos_fqstats.h"
#include "idl/cosfq_idl.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "netrtsock/rtsock_cos_fqstats.h"
#include "netrtsock/rtsock_idl.h"
#include "rtsmsg/rtsock_decoded.h"
#include "vlx/vlx_prodinfo.h"
#include "net/cos/cos_store.h"
#include "netpfe/families/if_pfe_rx_families.h"
#include "net/if_var.h"
#include "netpfe/cos/pfe_cos_msg.h"
#include "netpfe/cos/pfe_cos_readback.h"
#include "netrtsock/rtsock_cos_remote.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_listener.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/socketvar.h"
#include "pfe_wire.h"
#include "slot_engine_test.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);

namespace {

using namespace pfetest;

// Reads a big-endian 64-bit value as two 32-bit halves, high half first. The cast comes before the
// shift, so the high half is not lost in 32-bit arithmetic.
uint64_t rd64(const uint8_t *p) { return uint64_t(rd32(p)) << 32 | rd32(p + 4); }

// Fixture for the relay tests. It adds one device and one logical interface to the engine peer p
// that the base class sets up. Tests build records by hand, pass them to an update function, then
// read what p would have put on the wire through flushed().
struct PfeCos : SlotEngineTest {
	ifd dev{};
	ifl unit{};

	void SetUp() override
	{
		// A fatal assertion in the base setup only returns from that function, so the failure has
		// to be checked here before p is touched.
		SlotEngineTest::SetUp();
		if (HasFatalFailure())
			return;
		// Opens subtypes 0 to 40 of the class-of-service type on p. An empty flush in a test then
		// means the relay dropped the message, not that the peer refused the subtype.
		for (int st = 0; st < 41; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_COS].stype_mode[st] = 4;
		strcpy(dev.ifd_name, "cp-2/1/0");
		dev.ifd_fpc = 2;
		dev.ifd_picslot = 1;
		dev.ifd_type = 5;
		ASSERT_EQ(ifd_attach(&dev), 0);
		// The device must be attached before its unit, because the unit is attached to it. Tests
		// rely on the unit's index being registered from here on.
		unit.ifl_unit = 0;
		ASSERT_EQ(ifl_attach(&dev, &unit, 0), 0);
	}

	void TearDown() override
	{
		// Stored class-of-service state goes first, while the unit and device it was created for
		// still exist. The unit is then detached only if its index still leads to this object, and
		// the device last.
		rts_cos_clear(0);
		if (ifl_by_index(unit.ifl_index) == &unit)
			ifl_detach(&unit);
		ifd_detach(&dev);
		pfe_peer_free(p);
		pfe_listener_init();
		// The captured messages outlive a single test, so they are emptied to keep the next one
		// from counting them.
		sent.clear();
	}

	// A line-card chassis' routing engine online on listener 2, taking
	// the class-of-service subtypes given; the request table fresh. Null
	// when the peer could not be made.
	static pfe_peer *line_card_chassis(std::initializer_list<uint16_t> subtypes)
	{
		malloc_init(M_PFESTAT);
		pfestat_init();
		// Registration returns the type number it was asked for on success, so any other result
		// means failure.
		if (peertype_register(12, pfe_init, &pfe_attr) != 12)
			return nullptr;
		// The peer sits in listener slot 2, away from p. TearDown frees only p, so a test that
		// calls this must clear pfe_listeners[2] and free the returned peer itself.
		pfe_peer *lcc = online_peer(PFE_PEER_CLASS_RE, 12, 0, 2);
		if (lcc == nullptr)
			return nullptr;
		for (uint16_t st : subtypes)
			lcc->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_COS].stype_mode[st] = 4;
		return lcc;
	}

	// Takes the messages queued for p since the last call and for no other peer. Tests with more
	// peers flush those separately with peer_flush and read them from sent.
	std::vector<wire_msg> flushed()
	{
		return flushed_from(p);
	}
};

// A record whose owner slot is the object's ifstate member.
struct record {
	rts_cos_ifstate r{};
	// Keeps a pointer to the object's ifstate slot, not to the object, and owns nothing. Tests
	// later set rts_ifs_ptr to null to play an object that is already gone, so that only the
	// record's own fields and its del snapshot remain.
	record(int type, rts_ifstate **owner)
	{
		r.ifs.ifs_ident.type = uint8_t(type);
		r.ifs.rts_ifs_ptr = owner;
	}
	// The update functions get the address of the embedded ifs member, while fields such as
	// number, type, ifl_index and del sit beside it in the same rts_cos_ifstate. The record must
	// therefore stay alive across the call.
	void *obj() { return &r.ifs; }
};

// A zero-filled routing-socket request, written field by field at byte offsets in host order.
// Nothing checks the offsets, so each offset plus the field size must fit the size given to the
// constructor. The setters return the buffer so that writes can be chained.
struct msgbuf {
	std::vector<uint8_t> b;
	explicit msgbuf(size_t n) : b(n, 0) {}
	msgbuf &u16(size_t o, uint16_t v) { memcpy(&b[o], &v, 2); return *this; }
	msgbuf &u32(size_t o, uint32_t v) { memcpy(&b[o], &v, 4); return *this; }
	msgbuf &u64(size_t o, uint64_t v) { memcpy(&b[o], &v, 8); return *this; }
	// Points into the vector without copying, so the view is good only while this buffer lives and
	// keeps its size.
	cos_msg view() const { return {b.data(), uint32_t(b.size())}; }
};

TEST_F(PfeCos, OperationsMapToActionsAndInvalidOnesAreDropped)
{
	// Add, change and delete are operations 1, 2 and 3 but actions 0, 2 and 1: change keeps its
	// number while delete does not. Operations on either side of that range give -1.
	struct {
		int op, action;
	} cases[] = {{1, 0}, {2, 2}, {3, 1}, {0, -1}, {4, -1}};
	for (auto &c : cases)
		EXPECT_EQ(rtm_op_to_pfe_cos_action(c.op), c.action) << c.op;
	cos_red_table t{};
	record rec(IFS_TYPE_COS_RED, &t.ifstate);
	// Returning 1 counts the record as handled even when it is dropped, so the return value alone
	// cannot show whether a message went out. The empty flush does.
	EXPECT_EQ(cos_red_pfe_update(p, 4, rec.obj(), nullptr), 1) << "delivered, nothing sent";
	EXPECT_TRUE(flushed().empty());
	EXPECT_STREQ(cos_ipc_get_subtype_string(10), "Undefined");
	EXPECT_STREQ(cos_ipc_get_subtype_string(4), "CLASS TO IFL");
}

TEST_F(PfeCos, TablesCarryTheirEntriesBigEndian)
{
	cos_class_entry ce[2] = {{0x1234, 5, 6}, {0x789a, 7, 8}};
	cos_class_table ct{};
	ct.number = 21;
	ct.type = 3;
	ct.count = 2;
	ct.entries = ce;
	record crec(IFS_TYPE_COS_CLASS_TABLE, &ct.ifstate);
	ASSERT_EQ(cos_class_table_pfe_update(p, 1, crec.obj(), nullptr), 1);
	// The fifth value does not fit 16 bits. The message carries each value as 16 bits, so 0x10005
	// must arrive as 5.
	cos_fragmap_entry fe[3] = {{{1, 2, 3, 4, 0x10005}}, {}, {}};
	cos_fragmap_table ft{};
	ft.number = 9;
	ft.count = 3;
	ft.entries = fe;
	record frec(IFS_TYPE_COS_FRAGMAP_TABLE, &ft.ifstate);
	ASSERT_EQ(cos_fragmap_table_pfe_update(p, 2, frec.obj(), nullptr), 1);
	// The same record is sent again with two entries to show the padding. The head takes 6 bytes
	// and each entry 10, so three entries give 36, already a multiple of 4, while two give 26 and
	// are padded to 28.
	ft.count = 2;
	ASSERT_EQ(cos_fragmap_table_pfe_update(p, 2, frec.obj(), nullptr), 1);
	auto w = flushed();
	// A fatal check, because the lines below index w; with too few messages they would read past
	// its end.
	ASSERT_EQ(w.size(), 3u);
	EXPECT_EQ(w[0].type, IPC_MSG_TYPE_COS);
	EXPECT_EQ(w[0].subtype, COS_IPC_CLASS_TABLE_UPDATE);
	ASSERT_EQ(w[0].length, 272 + 8);
	const uint8_t *c = w[0].payload.data();
	EXPECT_EQ(rd16(c), 21);
	EXPECT_EQ(rd16(c + 2), 3);
	EXPECT_EQ(rd16(c + 4), 0) << "add";
	EXPECT_EQ(rd16(c + 6), 2);
	// Looking at the second entry rather than the first also catches a wrong distance between
	// entries.
	EXPECT_EQ(rd16(c + 20), 0x789a);
	EXPECT_EQ(c[22], 7);
	EXPECT_EQ(w[1].subtype, COS_IPC_FRAGMAP_TABLE_UPDATE);
	EXPECT_EQ(w[1].length, 36);
	EXPECT_EQ(rd16(w[1].payload.data() + 2), 2) << "change";
	EXPECT_EQ(rd16(w[1].payload.data() + 6 + 8), 5) << "the low 16 bits of the fifth value";
	EXPECT_EQ(w[2].length, 28) << "26 rounded up to 4";

	// A deleted table's message comes from its snapshot.
	rts_cos_ifstate_snap snap{};
	snap.number = 21;
	snap.type = 3;
	// The table ct still exists and still counts two entries, but the record no longer leads to
	// it. The entry count of 0 expected below therefore shows that the message was built from the
	// snapshot alone.
	crec.r.del = &snap;
	crec.r.ifs.rts_ifs_ptr = nullptr;
	ASSERT_EQ(cos_class_table_pfe_update(p, 3, crec.obj(), nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(rd16(w[0].payload.data()), 21);
	EXPECT_EQ(rd16(w[0].payload.data() + 4), 1) << "delete";
	EXPECT_EQ(rd16(w[0].payload.data() + 6), 0);
}

TEST_F(PfeCos, BindingsAndTheFixedClassification)
{
	// Class table number 4 of type 2, which the first binding below refers to by number and type.
	msgbuf table(48);
	table.u16(32, 4).u16(34, 2).u16(40, 1);
	ASSERT_EQ(rts_cos_create_class_table(table.view(), nullptr), 0);
	msgbuf bind(48);
	bind.u16(34, 2).u16(36, 0x55);
	ASSERT_EQ(rts_cos_class_map_ifl(&unit, 4, bind.view()), 0);
	msgbuf fixed(48);
	// Type 5 selects the fixed classification. No class table numbered 6 is created, because here
	// the number is itself the value sent to the engine, not a reference to a table.
	fixed.u16(34, 5);
	ASSERT_EQ(rts_cos_class_map_ifl(&unit, 6, fixed.view()), 0);
	// The interface's bindings sit in cls, indexed by type, so the type 2 and type 5 bindings
	// coexist and each has its own ifstate slot for a record to point at.
	cos_info *ci = rts_cos_get_cosinfo(unit.ifl_index);
	ASSERT_NE(ci, nullptr);
	record b(IFS_TYPE_COS_CLASS_IFLMAP, &ci->cls[2].ifstate);
	b.r.ifl_index = unit.ifl_index;
	b.r.number = 4;
	b.r.type = 2;
	record f(IFS_TYPE_COS_CLASS_IFLMAP, &ci->cls[5].ifstate);
	f.r.ifl_index = unit.ifl_index;
	f.r.number = 6;
	f.r.type = 5;
	ASSERT_EQ(cos_class_iflmap_pfe_update(p, 1, b.obj(), nullptr), 1);
	ASSERT_EQ(cos_class_iflmap_pfe_update(p, 1, f.obj(), nullptr), 1);
	auto w = flushed();
	ASSERT_EQ(w.size(), 2u);
	EXPECT_EQ(w[0].subtype, COS_IPC_CLASS_TO_IFL);
	// A table binding takes 12 bytes: the interface index, then type, table number, binding value
	// and action as 16-bit fields. The fixed form has its own subtype and only 8 bytes, with the
	// number directly after the index and no type or binding value.
	ASSERT_EQ(w[0].length, 12);
	EXPECT_EQ(rd32(w[0].payload.data()), unit.ifl_index);
	EXPECT_EQ(rd16(w[0].payload.data() + 4), 2);
	EXPECT_EQ(rd16(w[0].payload.data() + 6), 4);
	EXPECT_EQ(rd16(w[0].payload.data() + 8), 0x55) << "the binding value";
	EXPECT_EQ(w[1].subtype, COS_IPC_FIXED_CLASSIFICATION);
	ASSERT_EQ(w[1].length, 8);
	EXPECT_EQ(rd16(w[1].payload.data() + 4), 6);

	// The delete of a binding whose interface is gone: the saved
	// placement, no device check.
	rts_cos_ifstate_snap snap{};
	// Neither device 999 nor interface 5000 was attached by this test, so a lookup of either would
	// drop the message. That it still goes out, carrying 5000, shows the delete relies on the
	// record and its snapshot.
	snap.devindex = 999;
	snap.fpc = 2;
	b.r.del = &snap;
	b.r.ifs.rts_ifs_ptr = nullptr;
	b.r.ifl_index = 5000;
	ASSERT_EQ(cos_class_iflmap_pfe_update(p, 3, b.obj(), nullptr), 1);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(rd32(w[0].payload.data()), 5000u);
	EXPECT_EQ(rd16(w[0].payload.data() + 8), 0) << "no binding value in a delete";
	EXPECT_EQ(rd16(w[0].payload.data() + 10), 1);
	// An add for an interface that does not exist is dropped.
	record gone(IFS_TYPE_COS_CLASS_IFLMAP, &ci->cls[2].ifstate);
	gone.r.ifl_index = 5000;
	gone.r.type = 2;
	EXPECT_EQ(cos_class_iflmap_pfe_update(p, 1, gone.obj(), nullptr), 1);
	EXPECT_TRUE(flushed().empty());
}

TEST_F(PfeCos, PoliciesByKindAndDevice)
{
	// Builds a policy request with a 172-byte head and one 56-byte queue, then stores it. An index
	// of -1 means none. The check is non-fatal because gtest's fatal assertions cannot be used in
	// a function that returns a value.
	auto policy = [&](uint32_t id, int32_t ifd_index, int32_t ifl_index, uint32_t type) {
		msgbuf m(172 + 56);
		m.u32(28, id).u32(36, uint32_t(ifd_index)).u32(40, uint32_t(ifl_index));
		m.u32(44, uint32_t(-1)).u32(48, type).u32(144, 1).u64(60, 0x0102030405060708ull);
		// The 64-bit value at 136 holds two fields, 77 in its low half and rate type 2 in its high
		// half. They leave separately: 77 as a 32-bit value at byte 40 of the message and 2 as a
		// single byte at 44.
		m.u64(128, 0x1111).u64(136, uint64_t(2) << 32 | 77).u16(124, 0x3c);
		m.u64(172, 0xaabbccdd00112233ull).u16(172 + 34, 3);
		cos_policy_table *pt = nullptr;
		EXPECT_EQ(rts_cos_create_policy_table(m.view(), &pt), 0);
		return pt;
	};
	cos_policy_table *final_dev = policy(1, dev.ifd_index, -1, 0);
	record r1(IFS_TYPE_COS_POLICY, &final_dev->ifstate);
	ASSERT_EQ(cos_policy_pfe_update(p, 1, r1.obj(), nullptr), 1);
	auto w = flushed();
	ASSERT_EQ(w.size(), 1u) << "a final policy with only a device index is sent";
	EXPECT_EQ(w[0].subtype, COS_IPC_SCHED_POLICY_DEF);
	// The engine's head is 144 bytes against the request's 172, and fields move within it and
	// within the queue. The flags go from 124 to 62, the value at 60 goes to 72, and the queue's
	// drop profile goes from offset 34 to 40.
	ASSERT_EQ(w[0].length, 144 + 56);
	const uint8_t *q = w[0].payload.data();
	EXPECT_EQ(rd32(q), 1u);
	EXPECT_EQ(rd32(q + 8), dev.ifd_index);
	EXPECT_EQ(rd32(q + 12), 0xffffffffu);
	EXPECT_EQ(rd32(q + 24), 1u);
	EXPECT_EQ(rd64(q + 32), 0x1111u) << "rate type 2: swapped";
	EXPECT_EQ(rd32(q + 40), 77u);
	EXPECT_EQ(q[44], 2);
	EXPECT_EQ(rd16(q + 62), 0x3c);
	EXPECT_EQ(rd64(q + 72), 0x0102030405060708ull);
	EXPECT_EQ(rd32(q + 136), 5u) << "the kind, 5 when not 1 or 2";
	EXPECT_EQ(rd64(q + 144), 0xaabbccdd00112233ull);
	EXPECT_EQ(rd16(q + 144 + 40), 3) << "the first drop profile";

	// Chassis policy with an interface: refused; device of port type 104:
	// never sent, add or delete.
	cos_policy_table *chassis = policy(2, -1, int32_t(unit.ifl_index), 1);
	record r2(IFS_TYPE_COS_POLICY, &chassis->ifstate);
	EXPECT_EQ(cos_policy_pfe_update(p, 1, r2.obj(), nullptr), 1);
	// The type is switched before the policy is created, so both creation and add see an aggregate
	// device. It is put back below once the delete has been tried.
	dev.ifd_type = 104;
	cos_policy_table *agg = policy(3, dev.ifd_index, -1, 1);
	record r3(IFS_TYPE_COS_POLICY, &agg->ifstate);
	EXPECT_EQ(cos_policy_pfe_update(p, 1, r3.obj(), nullptr), 1);
	rts_cos_ifstate_snap snap{};
	// With the owner slot cleared, the delete can learn that the device was an aggregate only from
	// this flag, which has to be saved while the object still exists.
	snap.aggregate = 1;
	snap.ifd = dev.ifd_index;
	snap.ifl = -1;
	r3.r.del = &snap;
	r3.r.ifs.rts_ifs_ptr = nullptr;
	EXPECT_EQ(cos_policy_pfe_update(p, 3, r3.obj(), nullptr), 1);
	dev.ifd_type = 5;
	EXPECT_TRUE(flushed().empty());

	// A policy with device index 0 carries none in both index fields.
	cos_policy_args zero = {};
	zero.ifdidx = 0;
	zero.iflidx = 0xffffffffu;
	zero.policy_id = 4;
	zero.isfabric = COS_POLICY_FABRIC;
	ASSERT_EQ(cos_msg_sched_policy_def(zero, 0, 0, p), 0);
	w = flushed();
	ASSERT_EQ(w.size(), 1u);
	EXPECT_EQ(rd32(w[0].payload.data() + 8), 0xffffffffu);
	EXPECT_EQ(rd32(w[0].payload.data() + 12), 0xffffffffu);
}

TEST_F(PfeCos, GlobalSettingsAndLimiters)
{
	// The request has a 40-byte head and 8 bytes for each entry, 56 for the two counted at offset
	// 36. In the engine's message the head is 16 bytes, so the same two entries make 32 and a
	// delete without entries makes 16.
	msgbuf g(56);
	g.u32(28, 20).u16(36, 2).u32(40, 0x01020304).u16(44, 5).u16(46, 6);
	g.b[32] = 1;
	g.b[33] = 1;
	ASSERT_EQ(rts_cos_create_global(g.view()), 0);
	// Must follow the creation above, since the record takes the address of a member of the stored
	// global object.
	record gr(IFS_TYPE_COS_GLOBAL, &cos_global_cont->ifstate);
	ASSERT_EQ(cos_global_pfe_update(p, 1, gr.obj(), nullptr), 1);
	// Unlike the table and binding deletes, this one needs no snapshot: there is a single global
	// object, so the action alone tells the engine what to remove.
	gr.r.ifs.rts_ifs_ptr = nullptr;
	ASSERT_EQ(cos_global_pfe_update(p, 3, gr.obj(), nullptr), 1);
	msgbuf lim(40);
	// The request names only the interface. The device index expected at offset 4 of the message
	// is filled in from the unit's device.
	lim.u32(28, unit.ifl_index).u32(32, 1000).u32(36, 64);
	cos_shaper_table *s;
	ASSERT_EQ(rts_cos_create_shaper_table(&unit, lim.view(), &s), 0);
	record sr(IFS_TYPE_COS_SHAPER, &s->ifstate);
	ASSERT_EQ(cos_shaper_pfe_update(p, 1, sr.obj(), nullptr), 1);
	auto w = flushed();
	ASSERT_EQ(w.size(), 3u);
	EXPECT_EQ(w[0].subtype, COS_IPC_GLOBAL_CONFIG);
	ASSERT_EQ(w[0].length, 32);
	EXPECT_EQ(rd32(w[0].payload.data() + 4), 2u);
	EXPECT_EQ(rd16(w[0].payload.data() + 8), 1);
	EXPECT_EQ(rd32(w[0].payload.data() + 16), 0x01020304u);
	EXPECT_EQ(w[1].length, 16) << "a delete carries no table";
	EXPECT_EQ(rd32(w[1].payload.data()), 1u);
	EXPECT_EQ(w[2].subtype, COS_IPC_SHAPER);
	ASSERT_EQ(w[2].length, 20);
	EXPECT_EQ(rd32(w[2].payload.data() + 4), dev.ifd_index);
	EXPECT_EQ(rd32(w[2].payload.data() + 8), 1000u);
}

TEST_F(PfeCos, TheBackupGetsTheRoutingSocketFormWithTheCookie)
{
	rts_msg_builders_install();
	ASSERT_EQ(peertype_register(7, pfe_init, &pfe_attr), 7);
	pfe_peer *re = pfe_peer_alloc(PFE_PEER_CLASS_RE, 7, 0);
	ASSERT_NE(re, nullptr);
	ASSERT_EQ(peertype_init(re), 0);
	// The peer needs a socket and the online state to be sent anything. It is linked with slot 1
	// in both directions, and the slot is cleared again before the peer is freed so that the table
	// keeps no dangling pointer.
	re->pfe_so = reinterpret_cast<socket *>(fake_socket);
	re->pfe_mgmt_state = PFE_STATE_ONLINE;
	pfe_listeners[1] = re;
	re->pfe_listener_slot = &pfe_listeners[1];
	for (int st = 0; st < 41; st++)
		re->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_COS].stype_mode[st] = 4;
	msgbuf g(48);
	g.u32(28, 12).u16(36, 1).u32(40, 0xabcd);
	ASSERT_EQ(rts_cos_create_global(g.view()), 0);
	record gr(IFS_TYPE_COS_GLOBAL, &cos_global_cont->ifstate);
	ASSERT_EQ(cos_global_re_update(re, 1, gr.obj(), nullptr), 1);
	// From here the object counts as gone. A change has nothing left to describe and is skipped,
	// though it still returns 1, while a delete can be written from the record. Three calls
	// therefore leave two messages.
	gr.r.ifs.rts_ifs_ptr = nullptr;
	ASSERT_EQ(cos_global_re_update(re, 2, gr.obj(), nullptr), 1) << "gone: not sent";
	ASSERT_EQ(cos_global_re_update(re, 3, gr.obj(), nullptr), 1);
	ASSERT_EQ(peer_flush(re), 0);
	std::vector<wire_msg> w = sent;
	sent.clear();
	ASSERT_EQ(w.size(), 2u);
	// The record's opaque cookie, not its address.
	uint32_t cookie = rts_ifstate_cookie(&gr.r.ifs);
	// The cookie must differ from the low 32 bits of the record's address, yet still lead back to
	// the record through the lookup.
	EXPECT_NE(cookie, uint32_t(uintptr_t(&gr.r.ifs)));
	EXPECT_EQ(rts_ifstate_cookie_lookup(cookie), &gr.r.ifs);
	for (const wire_msg &m : w) {
		EXPECT_EQ(m.type, IPC_MSG_TYPE_COS);
		EXPECT_EQ(m.subtype, 23);
		// The deletion form is the shorter of the two at 36 bytes, so this bound covers the header
		// fields read in the loop for both messages.
		ASSERT_GE(m.payload.size(), 16u + 36);
		const uint8_t *r = m.payload.data() + 16;	// after the shim
		EXPECT_EQ(r[5], 55);
		uint32_t c;
		memcpy(&c, r + 24, 4);
		EXPECT_EQ(c, cookie);
	}
	const uint8_t *add = w[0].payload.data() + 16;
	// This form keeps the routing-socket operation instead of the engine's action code: the add is
	// 1 and the delete below is 3, where an engine would be sent 0 and 1.
	EXPECT_EQ(add[6], 1);
	uint32_t e;
	memcpy(&e, add + 40, 4);
	EXPECT_EQ(e, 0xabcdu) << "host order, as the routing socket reports it";
	EXPECT_EQ(w[1].payload.data()[16 + 6], 3);
	EXPECT_EQ(w[1].payload.data()[16 + 8], 36) << "the deletion form";
	pfe_listeners[1] = nullptr;
	pfe_peer_free(re);
}

// Kept at namespace scope so that the answer callback, a lambda without captures, can reach it.
// The test empties it before use.
std::vector<std::pair<uint32_t, uint32_t>> answers;

TEST_F(PfeCos, TheSmallestCapabilityIsAnsweredOnceEveryEngineAnswered)
{
	pfe_cos_query_install(nullptr);
	cos_capabilities_answer = [](uint32_t token, uint32_t value) {
		answers.push_back({token, value});
	};
	answers.clear();
	pfe_peer *more[2];
	// Two more engines go online in slots 1 and 2 beside p, each accepting only subtype 1 of the
	// class-of-service type.
	for (int i = 0; i < 2; i++) {
		more[i] = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, uint32_t(i + 1));
		ASSERT_NE(more[i], nullptr);
		ASSERT_EQ(peertype_init(more[i]), 0);
		more[i]->pfe_so = reinterpret_cast<socket *>(fake_socket);
		more[i]->pfe_mgmt_state = PFE_STATE_ONLINE;
		pfe_listeners[i + 1] = more[i];
		more[i]->pfe_listener_slot = &pfe_listeners[i + 1];
		more[i]->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_COS].stype_mode[1] = 4;
	}
	ASSERT_EQ(cos_engines->get_capabilities(41), 0);
	std::vector<wire_msg> asked = flushed();
	// flushed() covered p alone, so the other peers are flushed here. Their messages are moved out
	// of sent each time so that none is counted twice.
	for (pfe_peer *q : more) {
		EXPECT_EQ(peer_flush(q), 0);
		for (const wire_msg &w : sent)
			asked.push_back(w);
		sent.clear();
	}
	EXPECT_EQ(asked.size(), 3u) << "every engine is asked";
	pfe_peer *engines[3] = {p, more[0], more[1]};
	// The smallest value comes from the middle engine, so keeping just the first or the last
	// answer would fail. With 8, 4 and 16 the callback stays silent for two answers and then
	// reports 4 with the token 41 that was passed in.
	const uint32_t values[3] = {8, 4, 16};
	for (int i = 0; i < 3; i++) {
		uint8_t pl[4] = {0, 0, 0, uint8_t(values[i])};
		ipc_msg_hdr h = {IPC_MSG_TYPE_COS, COS_IPC_GET_CAPABILITIES, 4, 0xA1, 0};
		EXPECT_EQ(rt_pfe_cos_msg_handler(engines[i], &h, pl, 4), 0);
		EXPECT_EQ(answers.size(), i == 2 ? 1u : 0u) << "after " << i + 1;
	}
	ASSERT_EQ(answers.size(), 1u);
	EXPECT_EQ(answers[0], std::make_pair(41u, 4u));
	// A late answer of 1 is lower than the 4 already reported. It is accepted without error but
	// must not reopen the finished question.
	uint8_t again[4] = {0, 0, 0, 1};
	ipc_msg_hdr h = {IPC_MSG_TYPE_COS, COS_IPC_GET_CAPABILITIES, 4, 0xA1, 0};
	EXPECT_EQ(rt_pfe_cos_msg_handler(p, &h, again, 4), 0);
	EXPECT_EQ(answers.size(), 1u) << "never a second answer";
	ipc_msg_hdr other = {9, 1, 4, 0xA1, 0};
	EXPECT_EQ(rt_pfe_cos_msg_handler(p, &other, again, 4), EOPNOTSUPP);
	// The callback is global, so it is cleared to keep later tests from adding to answers.
	cos_capabilities_answer = nullptr;
	for (int i = 0; i < 2; i++) {
		pfe_listeners[i + 1] = nullptr;
		pfe_peer_free(more[i]);
	}
}

TEST_F(PfeCos, ReadBackRepliesForNoRequestOrCutShortAreRefused)
{
	// The second and third payloads are both 18 bytes long. The second counts three entries where
	// there is room for one. The third counts one entry and is well formed, so only its request id
	// can get it refused.
	struct {
		const char *what;
		std::vector<uint8_t> payload;
		bool refused;
	} cases[] = {
	    {"shorter than its head", std::vector<uint8_t>(12, 0), true},
	    {"entries past its end", {0x05, 0xdc, 0, 4, 0, 3, 0, 0, 0, 0, 0, 1, 0, 7, 0, 0, 9, 9}, true},
	    {"a request id that is not asked", {0x05, 0xdc, 0, 4, 0, 1, 0, 0, 0, 0, 0, 1, 0x3f, 0xff,
	                                           0, 0, 9, 9}, true},
	};
	for (auto &c : cases) {
		ipc_msg_hdr h = {IPC_MSG_TYPE_COS, 29, uint16_t(c.payload.size()), 0xA1, 0};
		int r = rt_pfe_cos_msg_handler(p, &h, c.payload.data(), uint32_t(c.payload.size()));
		EXPECT_EQ(r != 0, c.refused) << c.what;
	}
	// Policy definitions: shorter than the head, or than the queues they count.
	std::vector<uint8_t> head(100, 0), one_queue(144, 0);
	one_queue[27] = 1;
	ipc_msg_hdr h = {IPC_MSG_TYPE_COS, 27, 144, 0xA1, 0};
	EXPECT_NE(rt_pfe_cos_msg_handler(p, &h, head.data(), uint32_t(head.size())), 0);
	EXPECT_NE(rt_pfe_cos_msg_handler(p, &h, one_queue.data(), uint32_t(one_queue.size())), 0);
}

} // namespace
} // namespace kernel

namespace kernel {

namespace pfecos_fq_test {

// The fabric queue statistics: a question to the engines that take 15/11,
// their answers (two PFEs' counters each) stored in the cache in host
// order, only an engine's last message completing its share; out-of-range
// answers dropped; the routing socket answering from a fresh cache.
TEST_F(PfeCos, FabricQueueAnswersFillTheCache)
{
	pfe_cos_query_install(nullptr);
	malloc_init(M_PFESTAT);
	pfestat_init();
	const uint32_t saved_slots = vlx_router_max_fpc_slots;
	const int32_t saved_pfes = vlx_router_max_pfe_per_fpc;
	// With both limits at 2, the valid slots and PFEs are 0 and 1, which makes 2 the first value
	// to be refused. Both limits are global, so the saved values are put back at the end.
	vlx_router_max_fpc_slots = 2;
	vlx_router_max_pfe_per_fpc = 2;
	// Zero marks the cache as never filled. The test later uses this value to tell whether the
	// request has completed.
	fqstats_last_update = 0;
	EXPECT_EQ(rts_cos_get_fqstats(2, 0, 0), nullptr) << "past the platform's slots";
	EXPECT_EQ(rts_cos_get_fqstats(0, 0, 2), nullptr) << "past its PFEs";
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_COS].stype_mode[COS_IPC_FQSTATS] = 4;
	// A request that does not wait: the answers complete it by themselves.
	rt_cos_fqstats_msg asked{};
	asked.hdr.rtm_type = 33;
	asked.hdr.rtm_op = 4;
	EXPECT_EQ(cos_engines->fqstats_refresh(1, 0, nullptr), EINVAL) << "no request to relay";
	EXPECT_EQ(pfestat_stats.in_table, 0u) << "the failed request is gone";
	(void)flushed();
	// For a request that does not wait, EWOULDBLOCK is the good outcome: the question is out and
	// the answers will finish it.
	EXPECT_EQ(cos_engines->fqstats_refresh(1, 0, &asked), EWOULDBLOCK);
	std::vector<wire_msg> q = flushed();
	ASSERT_EQ(q.size(), 1u) << "no line-card chassis: no relay";
	EXPECT_EQ(q[0].subtype, COS_IPC_FQSTATS);
	// The question starts with its request id in big-endian. Each answer has to repeat it at byte
	// 396 to be matched with the request.
	const uint16_t id = rd16(q[0].payload.data());
	// Builds a 400-byte answer: destination and source slot, 48 big-endian 64-bit counters from
	// byte 8 to 391, the first PFE and the number of PFEs, then the request id. Counter c holds
	// base + c, so each one shows where it came from.
	auto reply = [&](uint32_t dst, uint32_t src, uint16_t first, uint16_t n, uint64_t base) {
		std::vector<uint8_t> b(400, 0);
		auto be32 = [&](size_t o, uint32_t v) {
			for (int i = 0; i < 4; i++)
				b[o + i] = uint8_t(v >> (24 - 8 * i));
		};
		be32(0, dst);
		be32(4, src);
		for (uint32_t c = 0; c < 48; c++) {
			uint64_t v = base + c;
			for (int i = 0; i < 8; i++)
				b[8 + 8 * c + i] = uint8_t(v >> (56 - 8 * i));
		}
		b[392] = uint8_t(first >> 8), b[393] = uint8_t(first);
		b[394] = uint8_t(n >> 8), b[395] = uint8_t(n);
		b[396] = uint8_t(id >> 8), b[397] = uint8_t(id);
		return b;
	};
	ipc_msg_hdr h = {IPC_MSG_TYPE_COS, COS_IPC_FQSTATS, 400, 0xA1, 0};
	std::vector<uint8_t> early = reply(0, 1, 0, 2, 100), bad = reply(2, 0, 0, 2, 5),
	    last = reply(1, 0, 0, 2, 1000);
	// Destination 2 is past the two slots. The answer is dropped without an error and the request
	// stays open, so the good answers after it still count.
	EXPECT_EQ(rt_pfe_cos_msg_handler(p, &h, bad.data(), 400), 0) << "dropped";
	EXPECT_EQ(rt_pfe_cos_msg_handler(p, &h, early.data(), 400), 0);
	EXPECT_EQ(fqstats_last_update, 0u) << "not the engine's last message";
	EXPECT_EQ(rt_pfe_cos_msg_handler(p, &h, last.data(), 400), 0);
	EXPECT_NE(fqstats_last_update, 0u) << "the last message completed the request";
	const cos_fqstats_block *b = rts_cos_get_fqstats(0, 1, 1);
	ASSERT_NE(b, nullptr);
	// Each PFE has 24 counters, so PFE 1 starts at the 25th: 100 + 24 = 124. In the other answer,
	// the last counter of PFE 0 is 1000 + 23 = 1023.
	EXPECT_EQ(b->counter[0], 124u) << "the second PFE's block, host order";
	EXPECT_EQ(rts_cos_get_fqstats(1, 0, 0)->counter[23], 1023u);
	EXPECT_EQ(rt_pfe_cos_msg_handler(p, &h, last.data(), 400), 2) << "finished and gone";

	// The routing socket answers from the fresh cache without asking.
	rt_cos_fqstats_msg m{};
	m.hdr.rtm_op = 4;
	m.hdr.rtm_seq = 12;
	// Asks for the block checked above, slots 0 and 1 with PFE 1, so the reply has to show 124
	// again. The sequence number is copied into the reply.
	m.fq_fpc_a = 0;
	m.fq_fpc_b = 1;
	m.fq_pfe = 1;
	mbuf *out = nullptr;
	EXPECT_EQ(rts_cosfqstatsmproc(&m, &out, nullptr), 0);
	EXPECT_TRUE(flushed().empty()) << "no question within the second";
	ASSERT_NE(out, nullptr);
	auto *r = reinterpret_cast<rt_cos_fqstats_msg *>(rtsm_hdr(out));
	EXPECT_EQ(r->hdr.rtm_type, 33);
	EXPECT_EQ(r->hdr.rtm_seq, 12u);
	ASSERT_EQ(r->fq_stats_count, 1u);
	EXPECT_EQ(r->fq_stats->fq_counter[0], 124u);
	// The reply list belongs to the caller. The counters read above lie behind it, so it is freed
	// only after the checks.
	rts_free_mbuf_pktlist(out);
	m.hdr.rtm_op = 5;
	EXPECT_EQ(rts_cosfqstatsmproc(&m, &out, nullptr), EOPNOTSUPP);
	vlx_router_max_fpc_slots = saved_slots;
	vlx_router_max_pfe_per_fpc = saved_pfes;
}

// A line-card chassis' routing engine taking 15/24 is relayed the
// request, marked relayed and non-blocking under the master's id, and the
// request waits for its close message; the request itself is unchanged.
TEST_F(PfeCos, AFabricQueueQuestionIsRelayedToLineCardChassis)
{
	pfe_cos_query_install(nullptr);
	pfe_peer *lcc = line_card_chassis({COS_IPC_FQSTATS_RELAY});
	ASSERT_NE(lcc, nullptr);
	rt_cos_fqstats_msg m{};
	m.hdr.rtm_type = 33;
	m.hdr.rtm_op = 4;
	m.fq_fpc_a = 1;
	m.cflags = 1;
	m.relay_id = 0;
	fqstats_last_update = 0;
	EXPECT_EQ(cos_engines->fqstats_refresh(1, 0, &m), EWOULDBLOCK);
	EXPECT_EQ(m.cflags, 1) << "the request is left as it was";
	EXPECT_EQ(peer_flush(lcc), 0);
	bool relayed = false;
	for (const wire_msg &w : sent)
		relayed |= w.type == IPC_MSG_TYPE_COS && w.subtype == COS_IPC_FQSTATS_RELAY;
	EXPECT_TRUE(relayed) << "the chassis got the question";
	sent.clear();
	// The test has no direct handle on the request that the refresh created, so it searches the
	// table for the one left waiting.
	pfestat_req *req = nullptr;
	for (pfestat_req *r : pfestat_table)
		if (r != nullptr)
			req = r;
	ASSERT_NE(req, nullptr);
	EXPECT_TRUE(pfestat_req_expects(req, 20, 7, 0, 2)) << "its close message is awaited";
	// The slot is cleared before the peer is freed. The chassis never closes its part here, so the
	// table is reset to drop the request still waiting in it.
	pfe_listeners[2] = nullptr;
	pfe_peer_free(lcc);
	pfestat_init();
}

// The read-back questions are relayed to a line-card chassis' routing
// engine as the routing-socket request written, with the master's request
// id as relay id and the flags of a relayed non-blocking request, and the
// chassis' close message is awaited; without a request or a raw request
// nothing is sent.
TEST_F(PfeCos, ReadBackQuestionsAreRelayedToLineCardChassis)
{
	pfe_peer *lcc = line_card_chassis({COS_IPC_POLICY_RELAY, COS_IPC_RED_RELAY});
	ASSERT_NE(lcc, nullptr);
	const struct {
		const char *what;
		uint16_t subtype;
		// The relay id and the flags are adjacent 16-bit fields whose place depends on the kind of
		// request: 160 and 162 in a policy request, 34 and 36 in a drop profile request.
		uint32_t len, relay_at, cflags_at;
	} cases[] = {
	    {"scheduler policy", COS_IPC_POLICY_RELAY, 172, 160, 162},
	    {"drop profile", COS_IPC_RED_RELAY, 40, 34, 36},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		sent.clear();
		// Every byte holds its own offset, so a byte that was moved or overwritten on the way
		// shows up in the comparison.
		std::vector<uint8_t> written(c.len);
		for (uint32_t i = 0; i < c.len; i++)
			written[i] = uint8_t(i);
		mbuf *raw = m_gethdr(M_DONTWAIT, MT_DATA);
		ASSERT_NE(raw, nullptr);
		ASSERT_TRUE(m_append(raw, int(c.len), written.data()));
		const bool policy = c.subtype == COS_IPC_POLICY_RELAY;
		pfestat_req *req = policy ? cos_policy_pfestat_req_create(0, 0)
		                          : cos_red_drop_pfestat_req_create(0, 0);
		ASSERT_NE(req, nullptr);
		// Each argument is left out in turn. The flush afterwards checks that the refused calls
		// queued nothing, so the single message counted later comes from the complete call.
		EXPECT_EQ(policy ? cos_msg_policy_req_to_lcc(req, uint16_t(dev.ifd_index), nullptr)
		                 : cos_msg_red_drop_req_to_lcc(req, nullptr), EINVAL);
		EXPECT_EQ(policy ? cos_msg_policy_req_to_lcc(nullptr, uint16_t(dev.ifd_index), raw)
		                 : cos_msg_red_drop_req_to_lcc(nullptr, raw), EINVAL);
		EXPECT_EQ(peer_flush(lcc), 0);
		EXPECT_TRUE(sent.empty()) << "nothing relayed without both";
		ASSERT_EQ(policy ? cos_msg_policy_req_to_lcc(req, uint16_t(dev.ifd_index), raw)
		                 : cos_msg_red_drop_req_to_lcc(req, raw), 0);
		EXPECT_EQ(peer_flush(lcc), 0);
		ASSERT_EQ(sent.size(), 1u);
		EXPECT_EQ(sent[0].type, IPC_MSG_TYPE_COS);
		EXPECT_EQ(sent[0].subtype, c.subtype);
		// The expected message is the written request with just four bytes replaced, the relay id
		// and the flags. Everything else must pass through untouched.
		std::vector<uint8_t> want = written;
		memcpy(&want[c.relay_at], &req->id, 2);		// host order
		const uint16_t relayed = PFESTAT_CF_NONBLOCKING | PFESTAT_CF_RELAY;
		memcpy(&want[c.cflags_at], &relayed, 2);
		// Routing-engine peers take their messages in pieces, each behind
		// a piece header: the request follows it whole.
		const std::vector<uint8_t> &got = sent[0].payload;
		// Needed before the comparison below, which steps back from the end of the payload by the
		// request's length.
		ASSERT_GE(got.size(), want.size());
		EXPECT_EQ(std::vector<uint8_t>(got.end() - long(want.size()), got.end()), want);
		EXPECT_TRUE(pfestat_req_expects(req, 20, 7, 0, 2)) << "the chassis' close message";
		if (policy)
			cos_policy_pfestat_req_destroy(req);
		else
			cos_red_drop_pfestat_req_destroy(req);
		// The relay does not take over the raw request; it is still the caller's to free, after a
		// successful call as well.
		m_freem(raw);
	}
	EXPECT_EQ(pfestat_stats.in_table, 0u);
	pfe_listeners[2] = nullptr;
	pfe_peer_free(lcc);
	sent.clear();
}

// A read-back answer is kept only from a peer the question went to: an
// engine that guesses the request's id is refused before its answer is
// kept or relayed, and the request still waits for the engine asked.
TEST_F(PfeCos, ReadBackAnswersOnlyFromThePeersAsked)
{
	malloc_init(M_PFESTAT);
	pfestat_init();
	pfe_peer *stranger = online_engine(1, 1);
	ASSERT_NE(stranger, nullptr);
	pfestat_req *req = cos_red_drop_pfestat_req_create(0, 0);
	ASSERT_NE(req, nullptr);
	ASSERT_EQ(cos_msg_red_drop_req_to_pfe(req, 1500, 1), 0);
	// The last argument is the listener slot. The question went to p in slot 0 and not to the
	// stranger in slot 1.
	EXPECT_TRUE(pfestat_req_expects(req, IPC_MSG_TYPE_COS, COS_IPC_RED_GET, 0, 0));
	EXPECT_FALSE(pfestat_req_expects(req, IPC_MSG_TYPE_COS, COS_IPC_RED_GET, 0, 1));
	// Both peers answer with the request's real id and the same profile. Only the sender and the
	// mark in byte 16 differ, so the mark tells whose answer was kept.
	auto answer = [&](pfe_peer *from, uint8_t mark) {
		std::vector<uint8_t> a(18, 0);
		a[0] = 0x05, a[1] = 0xdc;	// profile 1500
		a[5] = 1;			// one entry
		a[12] = uint8_t(req->id >> 8), a[13] = uint8_t(req->id);
		a[16] = mark;
		ipc_msg_hdr h = {IPC_MSG_TYPE_COS, COS_IPC_RED_GET, uint16_t(a.size()), 0xA1, 0};
		(void)rt_pfe_cos_msg_handler(from, &h, a.data(), uint32_t(a.size()));
	};
	uint32_t len = 0;
	// The stranger answers first, while nothing is stored yet, so its answer would be visible at
	// once if it were kept.
	answer(stranger, 0x66);
	EXPECT_EQ(cos_red_drop_get_msg_from_pfestat(req, &len), nullptr) << "the stranger's answer";
	EXPECT_TRUE(pfestat_req_expects(req, IPC_MSG_TYPE_COS, COS_IPC_RED_GET, 0, 0));
	answer(p, 0x11);
	const uint8_t *kept = cos_red_drop_get_msg_from_pfestat(req, &len);
	ASSERT_NE(kept, nullptr);
	ASSERT_EQ(len, 18u);
	EXPECT_EQ(kept[16], 0x11) << "the asked engine's answer";
	cos_red_drop_pfestat_req_destroy(req);
	pfe_listeners[1] = nullptr;
	pfe_peer_free(stranger);
	flushed();
}

// Of several engines' drop profiles the lowest is kept, of equal ones
// the first; a policy answer replaces the one kept.
TEST_F(PfeCos, TheLowestDropProfileAnswerIsKept)
{
	malloc_init(M_PFESTAT);
	pfestat_init();
	pfestat_req *req = cos_red_drop_pfestat_req_create(0, 0);
	ASSERT_NE(req, nullptr);
	// These answers go straight to the storing function in host order, unlike the big-endian ones
	// from an engine. On a little-endian host the entry count is therefore in byte 4, not byte 5.
	auto answer = [](uint16_t profile, uint8_t mark) {
		std::vector<uint8_t> a(18, 0);
		memcpy(&a[0], &profile, 2);
		a[4] = 1;
		a[16] = mark;
		return a;
	};
	const struct {
		uint16_t profile;
		uint8_t mark;
		uint16_t kept;
		uint8_t kept_mark;
	} steps[] = {{1500, 1, 1500, 1}, {1600, 2, 1500, 1}, {1500, 3, 1500, 1}, {1200, 4, 1200, 4}};
	for (const auto &st : steps) {
		std::vector<uint8_t> a = answer(st.profile, st.mark);
		cos_msg_red_drop_save_to_stream(req, a.data(), uint32_t(a.size()));
		uint32_t len = 0;
		const uint8_t *k = cos_red_drop_get_msg_from_pfestat(req, &len);
		ASSERT_NE(k, nullptr);
		uint16_t kept;
		memcpy(&kept, k, 2);
		EXPECT_EQ(kept, st.kept) << "after " << st.profile;
		EXPECT_EQ(k[16], st.kept_mark) << "after " << st.profile;
	}
	cos_msg_red_drop_save_to_stream(req, nullptr, 0);	// logged, nothing kept
	cos_red_drop_pfestat_req_destroy(req);
	EXPECT_EQ(pfestat_stats.in_table, 0u);
}

// An engine's policy with three queues and two adaptive shapers answers
// a routing-socket get with its queues alone: 340 bytes, no shapers,
// policy and shaper ids zero, every queue marked at byte 54, the drop
// profiles and the flags carried over.
TEST_F(PfeCos, AnEnginesPolicyIsRepliedWithItsQueuesAlone)
{
	// The engine's answer is 144 + 3 * 56 + 2 * 24 = 360 bytes. The reply has a 172-byte head and
	// the queues alone, 172 + 168 = 340.
	std::vector<uint8_t> e(144 + 3 * 56 + 2 * 24, 0);
	auto be32 = [&](size_t o, uint32_t v) {
		for (int i = 0; i < 4; i++)
			e[o + i] = uint8_t(v >> (24 - 8 * i));
	};
	auto be16 = [&](size_t o, uint16_t v) {
		e[o] = uint8_t(v >> 8);
		e[o + 1] = uint8_t(v);
	};
	be32(0, 77);		// the engine's policy id
	be32(8, 8);
	be32(12, 0xffffffff);
	be32(16, 0xffffffff);
	be32(20, 1);
	be32(24, 3);
	be32(28, 2);
	be16(62, 0x21);
	// Gives each queue different values so that mixed-up queues are noticed. Offsets 8 and 40 of
	// an engine queue become 12 and 34 in the reply, the reverse of the move made when a policy is
	// sent out.
	for (uint32_t i = 0; i < 3; i++) {
		be32(144 + 56 * i + 8, 100 + i);
		be16(144 + 56 * i + 40, uint16_t(5 + i));
	}
	mbuf *out = nullptr;
	// The 8 and the 44 passed here come back in the reply, as the device index at offset 36 and as
	// the value at offset 12.
	ASSERT_EQ(cos_msg_policy_format_mput(e.data(), uint32_t(e.size()), 8, 44, 4, &out), 0);
	ASSERT_NE(out, nullptr);
	ASSERT_EQ(m_pkthdr(out).len, 340);
	std::vector<uint8_t> r(340);
	m_copydata(out, 0, 340, r.data());
	m_freem(out);
	auto h32 = [&](size_t o) {
		uint32_t v;
		memcpy(&v, &r[o], 4);
		return v;
	};
	auto h16 = [&](size_t o) {
		uint16_t v;
		memcpy(&v, &r[o], 2);
		return v;
	};
	EXPECT_EQ(r[4], 89);
	EXPECT_EQ(r[5], 35);
	EXPECT_EQ(h32(8), 340u);
	EXPECT_EQ(h32(12), 44u);
	EXPECT_EQ(h32(28), 0u) << "policy id";
	EXPECT_EQ(h32(36), 8u);
	EXPECT_EQ(h32(144), 3u);
	EXPECT_EQ(h32(148), 0u) << "no adaptive shapers";
	EXPECT_EQ(h32(152), 3u * 56);
	EXPECT_EQ(h32(156), 0u);
	EXPECT_EQ(h16(124), 0x21) << "the flags";
	for (uint32_t i = 0; i < 3; i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(r[172 + 56 * i + 54], 1);
		EXPECT_EQ(h32(172 + 56 * i + 12), 100 + i);
		EXPECT_EQ(h16(172 + 56 * i + 34), 5 + i);
	}
	EXPECT_EQ(cos_msg_policy_format_mput(nullptr, 0, 8, 44, 4, &out), ENOENT);
	// Nine queues would need 144 + 9 * 56 = 648 bytes and the answer has 360, so the count must be
	// checked against the length before any queue is read.
	be32(24, 9);	// more queues than the answer holds
	EXPECT_EQ(cos_msg_policy_format_mput(e.data(), uint32_t(e.size()), 8, 44, 4, &out), ENOENT);
}

} // namespace pfecos_fq_test

} // namespace kernel
