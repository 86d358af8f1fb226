// Route propagation to the forwarding engines: the family and next-hop
// filters, the reported flag, the routing-socket write veto under each
// pressure condition, every route message of IPC type 9 as it leaves on
// the wire, and the update routines of the table-level records.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "machine/host_mbuf.h"
#include "machine/early_alloc.h"
#include "machine/host_sched.h"
#include "netpfe/peer/pfe_ctrl.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/peer/pfe_peer.h"
#include "netpfe/peer/pfe_proxy.h"
#include "netpfe/peer/pfe_update.h"
#include "netpfe/rt/rt_pfe.h"
#include "netpfe/rt/rt_pfe_msg.h"
#include "netpfe/if/if_pfe_vpls.h"
#include "netpfe/rt/rt_pfe_nh.h"
#include "netinet/ipsec/in_ipsec.h"
#include "netpfe/commit/pfe_commit.h"
#include "net/rnh/rnh_comp.h"
#include "net/rnh/rnh_flood.h"
#include "net/rnh/rnh_kinds.h"
#include "net/rnh/rnh_resolve.h"
#include "netpfe/rt/rt_pfe_prefix.h"
#include "netpfe/stats/rt_re_stats.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "net/rnh/nhid.h"
#include "net/route/radix.h"
#include "net/if_var.h"
#include "net/if_fr_dlci.h"
#include "net/if_vc.h"
#include "netpfe/if/if_pfe_chan.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "net/rnh/rnh.h"
#include "net/route/route.h"
#include "net/route/rt_cos.h"
#include "net/cos/cos_store.h"
#include "net/route/route_stats.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "rtsmsg/rtsock_msg.h"
#include "ifjournal/rtsock_ifstate_cookie.h"
#include "ifjournal/ifs_rtsock_report.h"
#include "ifjournal/rtsock_rnh_resolve_ident.h"
#include "netrtsock/rtsock_nh.h"
#include "netrtsock/rtsock_rt_ifstate.h"
#include "netrtsock/rtsock_var.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/module.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/socketvar.h"
#include "sys/vmmeter.h"
#include "../idl/idl_test_util.h"
#include "idl/envelope_idl.h"
#include "idl/rtb_idl.h"
#include "idl/rt_idl.h"
#include "idl/mgr_idl.h"
#include "idl/rnhc_idl.h"
#include "netpfe/peer/pfe_update_slots.h"
#include "netpfe/pic/pic_module.h"
#include "netpfe/commit/pfe_commit_relay.h"
#include "ifjournal/rtsock_ifstate_slave_ack.h"
#include "pfe_wire.h"
#include "pfe_suite_boot.h"

namespace kernel {

MALLOC_DECLARE(M_PFEIPC);
MALLOC_DECLARE(M_PFEPEER);
extern int vlx_product_type;

namespace {

using namespace pfetest;

// One online forwarding engine that takes the route messages, with listener 0. Update routines and
// message builders queue on it, peer_flush() pushes the queue out, and the messages land in the
// shared vector sent, where one() or the test picks them up.
struct RtPfeTest : ::testing::Test {
	pfe_peer *p = nullptr;

	static void SetUpTestSuite()
	{
		// The update vectors and the routing-socket builders are global registrations that the
		// tests look up by class and record type, so they are made once for the suite and not for
		// each test.
		pfe_suite_boot([] {
			malloc_init(M_IFSTATE);
			malloc_init(M_RTNEXTHOP);
			resync_class_pfe_init();
			resync_class_re_init();
			peer_update_pic_register();
			// The routing socket's builders, as its record registrations
			// install them.
			rts_msg_builders_install();
		});
	}

	void SetUp() override
	{
		ASSERT_TRUE(fresh_engines());
		p = online_engine(0, 0);
		ASSERT_NE(p, nullptr);
		take_all(4);
	}

	void TearDown() override
	{
		// The peer goes before the listener table is reset. sent is shared by all tests of the
		// file, so a message left in it would be counted by the next one.
		pfe_peer_free(p);
		pfe_listener_init();
		sent.clear();
	}

	// Sets how the peer treats route messages: 4 means it takes a subtype, 0 that it does not.
	void take_all(uint8_t rule)
	{
		// Covers subtypes 0 to 13. A higher one has to be set by itself, as the route statistics
		// test does for RT_IPC_RE_PREFIX_STATS.
		for (int st = 0; st < 14; st++)
			p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_ROUTE].stype_mode[st] = rule;
	}

	// Flushes the peer and returns the one message it sent.
	wire_msg one()
	{
		// Messages wait in a batch until the flush, so without it sent would still be empty. When
		// nothing came an empty message is returned, so a caller must check the payload size
		// before it reads bytes. Clearing sent lets the next call count only its own message.
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_EQ(sent.size(), 1u);
		wire_msg w = sent.empty() ? wire_msg{} : sent[0];
		sent.clear();
		return w;
	}
};

// ----- filters

TEST(RtPfeFilters, FamiliesProtocolsAndNames)
{
	struct row {
		int family;
		bool interesting;	// on a product without ISO forwarding
		uint8_t proto;
		const char *name;
	};
	const row rows[] = {
	    {2, true, 2, "IPv4"}, {7, false, 10, "ISO"}, {28, true, 6, "IPv6"},
	    {37, true, 5, "MPLS"}, {38, false, 1, "TNP"}, {40, true, 14, "Unknown"},
	    {43, false, 1, "MLPPP"}, {44, false, 1, "MLFR"}, {45, false, 1, "AENET"},
	    {47, true, 23, "Unknown"}, {50, true, 27, "VPLS"}, {51, false, 36, "Unknown"},
	    {52, false, 1, "RLSQ"}, {54, false, 39, "Unknown"}, {0, false, 1, "Unknown"},
	    {1, false, 1, "Unknown"}, {58, false, 1, "Unknown"}, {200, false, 1, "Unknown"},
	};
	// Product 5 lies outside the ranges for which ISO is of interest, so family 7 is expected to
	// be refused in this table; the rows below try the products on either side of each limit.
	vlx_product_type = 5;
	for (const row &r : rows) {
		EXPECT_EQ(rt_pfe_af_interesting(r.family), r.interesting) << r.family;
		EXPECT_EQ(rt_pfe_af_to_proto(r.family), r.proto) << r.family;
		EXPECT_STREQ(rt_pfe_af_to_string(r.family), r.name) << r.family;
	}
	struct iso_row {
		int product;
		bool want;
	};
	// The pairs stand at the edges of two ranges: 16 to 18 and 22 to 32 forward ISO, while 15, 19,
	// 21 and 33 do not.
	const iso_row iso[] = {{15, false}, {16, true}, {18, true}, {19, false}, {21, false},
	    {22, true}, {32, true}, {33, false}};
	for (const iso_row &r : iso) {
		vlx_product_type = r.product;
		EXPECT_EQ(rt_pfe_af_interesting(7), r.want) << "product " << r.product;
	}
	vlx_product_type = 0;
	for (int t = 0; t < RNH_NTYPES; t++)
		EXPECT_EQ(rt_pfe_nhtype_interesting(t), t != 16) << t;
}

TEST(RtPfeFilters, NextHopOfInterestAndTheReportedFlag)
{
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	unit.ifl_ifd = &dev;
	fam.iff_ifl = &unit;
	struct row {
		const char *name;
		uint8_t type, af, iff_af, encaps;
		uint32_t unitno;
		int force;
		// Two separate answers. interesting says whether the engines may be told of the next hop
		// at all; reported is the rnh_pfe flag that is set on it at once. A plain IPv4 unicast
		// next hop is of interest yet starts unreported, while the same one over a VPLS interface
		// starts reported.
		bool interesting, reported;
	};
	// The next hop's own family is looked at first and the interface's only when it has none, as
	// the two TNP rows show. With no family on either side the next hop is still of interest.
	// Encapsulation 36 sets the flag for unit 0 but not for unit 1.
	const row rows[] = {
	    {"unicast IPv4", RNH_UNICAST, 2, 2, 0, 0, 0, true, false},
	    {"unicast over VPLS", RNH_UNICAST, 0, 50, 0, 0, 0, true, true},
	    {"encapsulation 24", RNH_UNICAST, 2, 2, 24, 3, 0, true, true},
	    {"encapsulation 27", RNH_UNICAST, 2, 2, 27, 3, 0, true, true},
	    {"encapsulation 36 unit 0", RNH_UNICAST, 2, 2, 36, 0, 0, true, true},
	    {"encapsulation 36 unit 1", RNH_UNICAST, 2, 2, 36, 1, 0, true, false},
	    {"own family TNP", RNH_UNICAST, 38, 2, 0, 0, 0, false, false},
	    {"family from the interface", RNH_DISCARD, 0, 38, 0, 0, 0, false, false},
	    {"no family at all", RNH_REJECT, 0, 0, 0, 0, 0, true, false},
	    {"family above 58", RNH_REJECT, 59, 0, 0, 0, 0, false, false},
	    {"type 16", RNH_PROHIBIT, 2, 2, 0, 0, 0, false, false},
	    {"table", RNH_TABLE, 2, 2, 0, 0, 0, true, true},
	    {"interface list", RNH_IFLIST, 2, 2, 0, 0, 0, true, true},
	    {"sample", RNH_SAMPLE, 2, 2, 0, 0, 0, true, true},
	    {"indirect", RNH_INDIRECT, 2, 2, 0, 0, 0, true, false},
	    {"indirect forced", RNH_INDIRECT, 2, 2, 0, 0, 1, true, true},
	};
	for (const row &r : rows) {
		rnh nh = {};
		nh.rnh_type = r.type;
		nh.rnh_af = r.af;
		// The interface objects are shared by the rows, so each row writes all the fields it
		// depends on; one left over from the row before would change the answer.
		fam.iff_af = r.iff_af;
		unit.ifl_encaps = r.encaps;
		unit.ifl_unit = r.unitno;
		nh.rnh_iff = &fam;
		EXPECT_EQ(rt_pfe_rnh_interesing_for_pfe(&nh), r.interesting) << r.name;
		rt_pfe_set_rnh_interesting(&nh, r.force);
		EXPECT_EQ(nh.rnh_pfe != 0, r.reported) << r.name;
	}
	EXPECT_FALSE(rt_pfe_rnh_interesing_for_pfe(nullptr));
	rnh nh = {};
	nh.rnh_type = RNH_UNICAST;
	nh.rnh_pfe = 1;
	nh.rnh_iff = &fam;
	// With encapsulation 0 and family IPv4 the call has no reason to set the flag, so a flag that
	// is still 1 afterwards shows it was left alone.
	unit.ifl_encaps = 0;
	fam.iff_af = 2;
	rt_pfe_set_rnh_interesting(&nh, 0);
	EXPECT_EQ(nh.rnh_pfe, 1) << "never cleared";

	// Flood next hops by their kind, composites by their function.
	struct kind_row {
		uint8_t type;
		uint16_t value;		// flood kind or composite function; 0xffff: none
		bool reported;
	};
	const kind_row kinds[] = {{RNH_FLOOD, 2, true}, {RNH_FLOOD, 1, false},
	    {RNH_COMPOSITE, 3, true}, {RNH_COMPOSITE, 5, true}, {RNH_COMPOSITE, 2, false},
	    {RNH_COMPOSITE, 6, false}, {RNH_COMPOSITE, 0xffff, false}};
	for (const kind_row &k : kinds) {
		// One zeroed buffer large enough for either kind. Both layouts begin with the common next
		// hop, so rnh_type can be set through x before the view is chosen.
		alignas(8) uint8_t store[sizeof(rnh_flood) + sizeof(rnh_comp)] = {};
		auto *x = reinterpret_cast<rnh *>(store);
		x->rnh_type = k.type;
		uint16_t func = k.value;
		if (k.type == RNH_FLOOD)
			reinterpret_cast<rnh_flood *>(x)->rf_subtype = uint8_t(k.value);
		else if (k.value != 0xffff)
			reinterpret_cast<rnh_comp *>(x)->rnh_comp_func = &func;
		// A composite without a function pointer is accepted and stays unreported. The values that
		// set the flag are 2 for a flood and 3 or 5 for a composite.
		rt_pfe_set_rnh_interesting(x, 0);
		EXPECT_EQ(x->rnh_pfe != 0, k.reported) << int(k.type) << " " << k.value;
	}
}

TEST(RtPfeFilters, SlotAndPseudoDeviceOfAnInterface)
{
	itable32 *saved = iftable[0];
	// A table of its own, so that index 70 is sure to be free and 71 sure to be missing, whatever
	// other tests have put into the global one.
	iftable[0] = itable32_create(0, 0);
	ASSERT_NE(iftable[0], nullptr);
	ifd dev = {};
	ifl unit = {};
	unit.ifl_ifd = &dev;
	ASSERT_EQ(itable32_insert(iftable[0], &unit, 70), 0);
	dev.ifd_fpc = 3;
	struct row {
		uint16_t type;
		uint8_t slot;
		bool pseudo;
	};
	// The slot and the pseudo property are independent. The device keeps FPC 3 throughout, yet
	// type 0 answers 255, the same value as for an interface that does not exist, while the pseudo
	// types still answer 3.
	const row rows[] = {{0, 255, false}, {1, 3, false}, {29, 3, true}, {104, 3, true},
	    {30, 3, true}, {37, 3, true}, {79, 3, true}, {80, 3, true}, {97, 3, true},
	    {98, 3, false}};
	for (const row &r : rows) {
		dev.ifd_type = r.type;
		EXPECT_EQ(rt_pfe_get_slot_from_ifindex(70), r.slot) << r.type;
		EXPECT_EQ(rt_pfe_is_device_from_ifindex_pseudo(70), r.pseudo) << r.type;
	}
	EXPECT_EQ(rt_pfe_get_slot_from_ifindex(71), 255) << "no such interface";
	EXPECT_FALSE(rt_pfe_is_device_from_ifindex_pseudo(71));
	// The unit is on the stack, so it leaves the table before the table is destroyed and the
	// earlier one put back.
	itable32_remove(iftable[0], 70);
	(void)itable32_destroy(iftable[0]);
	iftable[0] = saved;
}

// ----- the write veto

struct VetoTest : ::testing::Test {
	// Record counts by type. The global statistics only hold a pointer to this array, so a row can
	// raise one type's count by writing here.
	uint32_t per_type[IFSTATE_TYPES] = {};
	vmmeter saved_cnt = cnt;
	u_int saved_mt_max = vm_kmem_mt_max;
	void *ifs_block = nullptr;

	void SetUp() override
	{
		// The allocator types are set up once per process, while SetUp runs again for each row of
		// the table test.
		static bool done;
		if (!done) {
			host_kernel_init();
			malloc_init(M_IFSTATE);
			malloc_init(M_RTNEXTHOP);
			done = true;
		}
		// 1000 free pages against a severe mark of 10 is no pressure. Free and cached pages are
		// added and the mark itself still passes: 5 + 5 is enough, 9 + 0 is not.
		cnt.v_free_count = 1000;
		cnt.v_cache_count = 0;
		cnt.v_free_severe = 10;
		rts_ifs_stats = {};
		memset(per_type, 0, sizeof(per_type));
		rts_ifs_stats.per_type_owned = per_type;
		// The share of deleted records is measured against this number. One eighth of 800 is 100,
		// so 100 deleted records pass and 101 do not.
		rts_ifs_stats.queued_owned = 800;
		rts_ifs_unref_stats = {};
		rts_ifsds_stats = {};
		rts_global_stats = {};
		rts_ifs_dump_in_progress = 0;
		malloc_gc_enabled = 0;
		rt_pfe_veto_max_routes = 100;
		rt_nh_max_delayed_unrefs = 10000;
		vm_kmem_mt_max = 1u << 30;
		// Keeps 64 bytes of the record type in use during the test, so that a row which sets the
		// memory limit to 0 puts the type over it.
		ifs_block = malloc(64, M_IFSTATE, M_WAITOK);
	}

	void TearDown() override
	{
		free(ifs_block, M_IFSTATE);
		cnt = saved_cnt;
		vm_kmem_mt_max = saved_mt_max;
		// Must be cleared before the fixture goes away, because the statistics still point to the
		// per_type array inside it.
		rts_ifs_stats = {};
		rts_ifs_unref_stats = {};
	}

	// The decision rests on the message's type and operation and on global state, so a header with
	// those two fields is enough.
	static int veto(uint8_t type, uint8_t op)
	{
		rts_msghdr h = {};
		h.rtm_type = type;
		h.rtm_op = op;
		return rt_pfe_veto(&h);
	}
};

TEST_F(VetoTest, EachConditionAndWhatLiftsIt)
{
	struct row {
		const char *name;
		// Takes the fixture as an argument because the lambdas capture nothing, which lets them be
		// plain function pointers, and some of them write the per-type counts.
		void (*set)(VetoTest *);
		uint8_t type, op;
		int want;
	};
	// Short pages refuse even a read, operation 4. The shortage of record memory, a dump in
	// progress and pending releases let reads through, and the route limit stops only operations
	// that add a route, so a change still passes.
	const row rows[] = {
	    {"no pressure", [](VetoTest *) {}, 2, 1, 0},
	    {"pages short", [](VetoTest *) { cnt.v_free_count = 9; }, 2, 4, ENOBUFS},
	    {"pages and cache enough", [](VetoTest *) { cnt.v_free_count = 5; cnt.v_cache_count = 5; },
		2, 1, 0},
	    {"ifstate short, many deleted",
		[](VetoTest *) { vm_kmem_mt_max = 0; rts_ifs_stats.queued_orphan = 101; }, 3, 1,
		ENOBUFS},
	    {"ifstate short, deleted one eighth",
		[](VetoTest *) { vm_kmem_mt_max = 0; rts_ifs_stats.queued_orphan = 100; }, 3, 1, 0},
	    {"ifstate short, a read",
		[](VetoTest *) { vm_kmem_mt_max = 0; rts_ifs_stats.queued_orphan = 101; }, 3, 4, 0},
	    {"dump in progress", [](VetoTest *) { rts_ifs_dump_in_progress = 1; }, 3, 2, ENOBUFS},
	    {"dump in progress, a read", [](VetoTest *) { rts_ifs_dump_in_progress = 1; }, 2, 5, 0},
	    {"routes at the limit", [](VetoTest *t) { t->per_type[IFS_TYPE_RT] = 100; }, 2, 1, 0},
	    {"routes past the limit", [](VetoTest *t) { t->per_type[IFS_TYPE_RT] = 101; }, 2, 1,
		ENOMEM},
	    {"routes past the limit, op 8", [](VetoTest *t) { t->per_type[IFS_TYPE_RT] = 101; }, 2,
		8, ENOMEM},
	    {"routes past the limit, a change", [](VetoTest *t) { t->per_type[IFS_TYPE_RT] = 101; },
		2, 2, 0},
	    {"routes past the limit, reclaiming",
		[](VetoTest *t) { t->per_type[IFS_TYPE_RT] = 101; malloc_gc_enabled = 1; }, 2, 1, 0},
	    {"releases at the limit",
		[](VetoTest *) { rts_ifs_unref_stats.queued[0] = 6000; rts_ifs_unref_stats.queued[1] = 4000; },
		10, 9, ENOBUFS},
	    {"releases one short",
		[](VetoTest *) { rts_ifs_unref_stats.queued[0] = 6000; rts_ifs_unref_stats.queued[1] = 4001;
		    // Pending releases are those queued less those completed, summed over both words: 6000
		    // + 4001 - 2 = 9999, one below the limit of 10000.
		    rts_ifs_unref_stats.completed[1] = 2; }, 2, 1, 0},
	    {"releases at the limit, check off",
		[](VetoTest *) { rts_ifs_unref_stats.queued[0] = 20000; rt_nh_max_delayed_unrefs = 0; },
		2, 1, 0},
	    {"releases at the limit, another type",
		[](VetoTest *) { rts_ifs_unref_stats.queued[0] = 20000; }, 3, 1, 0},
	    {"releases at the limit, a read",
		[](VetoTest *) { rts_ifs_unref_stats.queued[0] = 20000; }, 2, 4, 0},
	    {"next-hop memory short", [](VetoTest *) { vm_kmem_mt_max = 0; }, 10, 1, ENOMEM},
	};
	for (const row &r : rows) {
		// The framework has already run SetUp once. Tearing down first releases that block, and
		// the new SetUp clears what the row before changed. The framework's own TearDown then
		// matches the SetUp of the last row.
		TearDown();
		SetUp();
		// Keeps next-hop memory in use for the row that lowers the limit to 0. It is taken before
		// the row's setting is applied, while the limit is still high.
		void *nh_block = malloc(64, M_RTNEXTHOP, M_WAITOK);
		r.set(this);
		EXPECT_EQ(veto(r.type, r.op), r.want) << r.name;
		free(nh_block, M_RTNEXTHOP);
	}
}

TEST_F(VetoTest, CountsWhatItRefuses)
{
	// Each cause has its own counter: a refusal during a dump is counted with the dump statistics,
	// one for pending releases with the global ones. The dump flag is cleared in between so that
	// the second refusal has only one cause.
	rts_ifs_dump_in_progress = 1;
	EXPECT_EQ(veto(2, 1), ENOBUFS);
	EXPECT_EQ(rts_ifsds_stats.vetoed, 1u);
	rts_ifs_dump_in_progress = 0;
	// The limit itself already refuses: 10000 queued and none completed is a veto, and one
	// completion brings it to 9999 and lifts it.
	rts_ifs_unref_stats.queued[0] = 10000;
	EXPECT_EQ(veto(2, 1), ENOBUFS);
	EXPECT_EQ(rts_global_stats.spare, 1u) << "pending releases, the third word";
	rts_ifs_unref_stats.completed[0] = 1;
	EXPECT_EQ(veto(2, 1), 0) << "lifts once a release completes";
}

TEST(RtPfeVetoInit, RouteLimitFromTheAllocatorBuckets)
{
	host_kernel_init();
	u_int saved = vm_kmem_size;
	vm_kmem_size = 64u << 20;
	unsigned long s = malloc_size_in_bucket(20) + malloc_size_in_bucket(56) +
	    malloc_size_in_bucket(64) + malloc_size_in_bucket(28);
	// Checked on its own so that a change of the allocator's bucket sizes fails here and not in
	// the division below.
	EXPECT_EQ(s, 192u);
	rt_pfe_veto_init();
	// 8 MB are held back from the kernel memory and the rest is divided by what one route takes:
	// (64 MB - 8 MB) / 192 = 305834, rounded down.
	EXPECT_EQ(rt_pfe_veto_max_routes, ((64u << 20) - (8u << 20)) / 192u);
	vm_kmem_size = saved;
}

// Until the PIC module is loaded a PIC peer is offered no record; its load
// gives the class its vector, and it cannot be unloaded.
TEST(PeerPicModule, LoadRegistersThePicClassVectorUnloadIsRefused)
{
	// Another suite's setup may already have registered this class's vector, so it is taken out
	// first; otherwise the load would not be shown to install it.
	ASSERT_EQ(peer_update_vector_register(PFE_PEER_CLASS_PIC, nullptr), 0);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 0), nullptr);
	EXPECT_EQ(peer_pic_modevent(nullptr, MOD_LOAD, nullptr), 0);
	// The listed record types are those a PIC peer is offered, followed by a few it is not, for
	// which the lookup answers null.
	const struct {
		int type;
		peer_update_fn fn;
	} rows[] = {
		{0, &ifd_pic_update}, {3, &ifa_pic_update}, {4, &rtb_pfe_update},
		{27, &commit_proposal_pic_update}, {28, &kelvad_cfg_pic_update},
		{9, nullptr}, {16, nullptr}, {18, nullptr}, {34, nullptr},
	};
	for (const auto &r : rows)
		EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, r.type), r.fn) << "type " << r.type;
	EXPECT_EQ(peer_pic_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 28), &kelvad_cfg_pic_update)
	    << "the vector stays";
	// An event that is neither load nor unload is told apart from a refused unload by its error.
	EXPECT_EQ(peer_pic_modevent(nullptr, 7, nullptr), EOPNOTSUPP);
}

TEST(RtPfeModule, LoadInstallsTheVetoUnloadIsRefused)
{
	resync_class_pfe_init();
	resync_class_re_init();
	peer_update_pic_register();
	// Cleared first so that the pointer found after the load can only have come from the load.
	rts_veto = nullptr;
	EXPECT_EQ(rt_pfe_modevent(nullptr, MOD_LOAD, reinterpret_cast<void *>(rt_pfe_attach)), 0);
	EXPECT_EQ(rts_veto, &rt_pfe_veto);
	EXPECT_EQ(rt_pfe_modevent(nullptr, MOD_UNLOAD, nullptr), EINVAL);
	EXPECT_EQ(rt_pfe_modevent(nullptr, 7, nullptr), EOPNOTSUPP);
	// The veto is a global hook, so it is taken out again and does not act on the routing-socket
	// writes of later tests.
	rts_veto = nullptr;
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PFE, 4), &rtb_pfe_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PFE, 8), &rt_class_pfe_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PFE, 20), &rtcos_pfe_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_RE, 20), &rtcos_re_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 4), &rtb_pfe_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 8), nullptr) << "PICs take no classes";
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 6), &rt_pfe_nh_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 7), &dfw_pfe_update);
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PIC, 27), &commit_proposal_pic_update);
	EXPECT_EQ(peer_get_slave_update_vector(5), &rt_slave_re_update);
}

// ----- route messages

TEST(RtPfeMsg, SubtypeNames)
{
	// The table has a gap between two defaults: subtype 0 is "Unknown", while numbers past the
	// named ones are "Undefined".
	const char *want[] = {"Unknown", "PREFIX ADD", "PREFIX DELETE", "PREFIX CHANGE",
	    "GET PREFIX STATS", "PREFIX STATS REPLY", "DISCARD SAMPLE CMD", "COS ADD", "COS DELETE",
	    "Undefined", "Undefined", "Undefined", "Undefined", "Undefined", "Undefined"};
	for (uint32_t i = 0; i < 15; i++)
		EXPECT_STREQ(rt_ipc_get_subtype_string(i), want[i]) << i;
}

// A route record with room for its key and an opaque data block.
struct route_fixture {
	// The key bytes follow the route structure itself, so the storage is 16 bytes larger than the
	// type. That holds any prefix up to 128 bits; both blocks start out zeroed.
	alignas(8) uint8_t mem[sizeof(rt) + 16] = {};
	alignas(8) uint8_t data_mem[sizeof(rtdata) + 16] = {};
	rt *r = reinterpret_cast<rt *>(mem);
	rtdata *d = reinterpret_cast<rtdata *>(data_mem);
};

TEST_F(RtPfeTest, PrefixAddLayoutsAndVariableData)
{
	rnh nh = {};
	nh.rnh_type = RNH_UNICAST;
	nh.rnh_index = 0x1234;
	rt_cos_data cos = {};
	cos.index = 77;
	struct row {
		const char *name;
		uint16_t plen;
		int data_len;	// -1: no route data; -2: data not for the engines
		// 32 fixed bytes, then the key rounded up to 4, then the block, again rounded. A block has
		// 4 bytes of header, so 5 bytes of data make 9 and take 12: a /25 with such a block comes
		// to 32 + 4 + 12 = 48.
		uint32_t total;
		uint32_t block_at;
	};
	const row rows[] = {
	    {"/0 has no key", 0, -1, 32, 0},
	    {"/0 with a block", 0, 5, 32 + 12, 32},
	    {"/25 key of 4", 25, -1, 36, 0},
	    {"/25 with a block of 5", 25, 5, 32 + 4 + 12, 36},
	    {"/17 key of 3, block padded", 17, 8, 32 + 4 + 12, 36},
	    {"/32 data not sent", 32, -2, 36, 0},
	};
	for (const row &c : rows) {
		route_fixture f;
		f.r->rt_plen = c.plen;
		f.r->rt_key[0] = 10;
		f.r->rt_key[1] = 1;
		f.r->rt_key[2] = 2;
		f.r->rt_key[3] = 0x80;
		f.r->rt_ifindex = 9;
		f.r->rt_word1 = 0x2222;
		f.r->rt_word2 = 0x3333;
		f.r->rt_value = 0xdeadbeef;
		f.r->rt_flags = 0xffff;
		f.r->rt_type = RT_DAEMON;
		f.r->rt_pfeproto = 2;
		f.r->rt_cosinfo = &cos;
		f.r->rt_nh = &nh;
		if (c.data_len != -1) {
			f.d->rtd_kind = 9;
			// The high bits of the subtype decide whether the data goes to the engines. 0xf123 is
			// sent, and arrives as 0x123; 0x0123 stays home and the message has no block.
			f.d->rtd_subtype = c.data_len == -2 ? 0x0123 : 0xf123;
			f.d->rtd_word = c.data_len < 0 ? 4 : uint32_t(c.data_len);
			memset(f.d->rtd_payload, 0xab, 16);
			f.r->rt_data = f.d;
		}
		// The protocol argument 99 differs on purpose from the route's own 2, so the byte in the
		// message shows which of the two was used.
		ASSERT_EQ(rt_msg_prefix_add(p, 99, f.r, &nh, 5), 0) << c.name;
		wire_msg w = one();
		ASSERT_EQ(w.payload.size(), ipc_round4(c.total)) << c.name;
		const uint8_t *m = w.payload.data();
		EXPECT_EQ(w.subtype, RT_IPC_PREFIX_ADD);
		EXPECT_EQ(rd32(m), 0x1234u) << c.name;
		EXPECT_EQ(rd32(m + 4), 9u);
		EXPECT_EQ(rd32(m + 8), 0u);
		EXPECT_EQ(rd16(m + 12), 77);
		EXPECT_EQ(rd16(m + 14), c.plen);
		EXPECT_EQ(rd16(m + 16), 5);
		EXPECT_EQ(rd16(m + 18), 0x2222);
		EXPECT_EQ(rd16(m + 20), 0x3333);
		// All sixteen flags are set on the route, so the result is the mask of what may leave:
		// 0xffff without 0x4000, 0x1000, 0x100 and 0x80 is 0xae7f.
		EXPECT_EQ(rd16(m + 22), 0xae7f) << "RTF_PFE, 0x100, 0x1000 and 0x4000 stay home";
		EXPECT_EQ(m[24], 0);
		EXPECT_EQ(m[25], RT_DAEMON);
		EXPECT_EQ(m[26], 2) << "the route's own protocol, not the argument";
		EXPECT_EQ(rd32(m + 28), 0xdeadbeefu);
		// Whole bytes needed for the prefix length: 0 for /0, 3 for /17 and 4 for /25 and /32. The
		// bytes between this and the block must be zero.
		uint32_t keylen = (c.plen + 7u) / 8;
		EXPECT_EQ(memcmp(m + 32, f.r->rt_key, keylen), 0) << c.name;
		if (c.block_at != 0) {
			// This byte tells the engine whether a data block follows the key; it is the only sign
			// of it, since a message with a 4-byte key looks the same up to there.
			EXPECT_EQ(m[27], 1) << c.name;
			for (uint32_t i = 32 + keylen; i < c.block_at; i++)
				EXPECT_EQ(m[i], 0) << c.name << " pad " << i;
			EXPECT_EQ(rd16(m + c.block_at), 0x123) << "high bits of the type not sent";
			EXPECT_EQ(rd16(m + c.block_at + 2), c.data_len);
			for (int i = 0; i < c.data_len; i++)
				EXPECT_EQ(m[c.block_at + 4 + i], 0xab);
			for (uint32_t i = c.block_at + 4 + c.data_len; i < w.payload.size(); i++)
				EXPECT_EQ(m[i], 0) << c.name << " tail " << i;
		} else {
			EXPECT_EQ(m[27], 0) << c.name;
		}
	}
}

TEST_F(RtPfeTest, PrefixSecondNextHopChangeAndDelete)
{
	rnh nh = {}, ind = {}, list = {};
	nh.rnh_type = RNH_INDIRECT;
	nh.rnh_index = 40;
	ind.rnh_type = RNH_INDIRECT;
	ind.rnh_index = 41;
	list.rnh_type = RNH_IFLIST;
	route_fixture f;
	f.r->rt_plen = 8;
	f.r->rt_key[0] = 10;
	f.r->rt_ifindex = 3;
	f.r->rt_pfeproto = 2;
	f.r->rt_value = 7;
	f.r->rt_rpfnh = &ind;
	// Zeroed by hand because the mark is what tells a message that waits for the batch from one
	// that asks to be flushed at once.
	p->pfe_flush_mark = 0;
	ASSERT_EQ(rt_msg_prefix_add(p, 2, f.r, &nh, 1), 0);
	EXPECT_EQ(p->pfe_flush_mark, 0) << "an add waits for the batch";
	EXPECT_EQ(peer_flush(p), 0);
	sent.clear();
	ASSERT_EQ(rt_msg_prefix_change(p, 2, f.r, &nh, 1), 0);
	EXPECT_EQ(p->pfe_flush_mark, 1) << "a change over an indirect next hop goes at once";
	EXPECT_EQ(peer_flush(p), 0);
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].subtype, RT_IPC_PREFIX_CHANGE);
	// In a plain add the first word is the next hop's own index. With an indirect second next hop
	// it is that one's, 41 here and not 40.
	EXPECT_EQ(rd32(sent[0].payload.data()), 41u) << "the indirect second next hop's index";
	sent.clear();
	// A second next hop of the interface-list kind is refused, as is a unicast one below. The
	// error comes before anything is queued, so the good add that follows is the only message out.
	f.r->rt_rpfnh = &list;
	EXPECT_EQ(rt_msg_prefix_add(p, 2, f.r, &nh, 1), EINVAL);
	f.r->rt_rpfnh = &nh;
	nh.rnh_type = RNH_UNICAST;
	EXPECT_EQ(rt_msg_prefix_add(p, 2, f.r, &nh, 1), EINVAL) << "a unicast second next hop";
	f.r->rt_rpfnh = nullptr;
	EXPECT_EQ(rt_msg_prefix_add(p, 2, f.r, &nh, 1), 0);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, RT_IPC_PREFIX_ADD) << "only the refused message went missing";
	// The protocol argument 9 is not used here either: the message carries the route's own 2.
	ASSERT_EQ(rt_msg_prefix_delete(p, 9, f.r, 1), 0);
	w = one();
	ASSERT_EQ(w.payload.size(), 20u);
	const uint8_t *m = w.payload.data();
	EXPECT_EQ(w.subtype, RT_IPC_PREFIX_DELETE);
	EXPECT_EQ(rd32(m), 3u);
	EXPECT_EQ(rd16(m + 4), 8);
	EXPECT_EQ(rd16(m + 6), 1);
	EXPECT_EQ(m[8], 2);
	EXPECT_EQ(rd32(m + 12), 7u);
	EXPECT_EQ(m[16], 10);

	// From the deletion identity of a detached record.
	alignas(8) uint8_t idmem[sizeof(rts_rt_del_ident) + 4] = {};
	auto *id = reinterpret_cast<rts_rt_del_ident *>(idmem);
	id->rt_pfeproto = 6;
	id->rt_ifindex = 12;
	id->rt_plen = 16;
	id->rt_tableid = 4;
	id->rt_value = 5;
	id->prefix[0] = 0x20;
	id->prefix[1] = 0x01;
	rts_rt_ifstate rec = {};
	rec.del = id;
	// With the route gone, all the fields come from the record's deletion identity, the table
	// number and protocol included. The layout is the same as for a live route's delete.
	ASSERT_EQ(rt_msg_prefix_delete_with_ifstate(p, &rec.ifs), 0);
	w = one();
	m = w.payload.data();
	EXPECT_EQ(rd32(m), 12u);
	EXPECT_EQ(rd16(m + 6), 4);
	EXPECT_EQ(m[8], 6);
	EXPECT_EQ(rd16(m + 16), 0x2001);
	// The mark makes the call succeed without a message, so the record can be finished with
	// although the engine hears nothing.
	id->rt_flags = RTF_DELETE_MARK;
	ASSERT_EQ(rt_msg_prefix_delete_with_ifstate(p, &rec.ifs), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "a delete-marked route is never sent";
}

TEST_F(RtPfeTest, TablesWithLongNamesAndTheLocalInterface)
{
	rtb t = {};
	t.rtb_index = 3;
	t.rtb_af = 2;
	t.rtb_flags = 0x102;
	t.rtb_options = 0x55;
	for (int i = 0; i < 4; i++)
		t.rtb_filters[i] = uint16_t(0x100 + i);
	for (int i = 0; i < 3; i++)
		t.rtb_filters2[i] = uint16_t(0x200 + i);
	struct row {
		size_t namelen;
		uint8_t sent_len;
		char last;	// the byte after the sent name
	};
	// At most 127 characters are counted as the name. A name of 128 has no NUL; its length byte
	// says 127, but its last character still travels as the byte after the name, which is what the
	// 'x' is there to show.
	const row rows[] = {{5, 5, 0}, {126, 126, 0}, {127, 127, 0}, {128, 127, 'x'}};
	for (const row &r : rows) {
		memset(t.rtb_name, 0, sizeof(t.rtb_name));
		memset(t.rtb_name, 'n', r.namelen < RTB_NAMELEN ? r.namelen : RTB_NAMELEN);
		if (r.namelen == 128)
			t.rtb_name[127] = 'x';
		ASSERT_EQ(rt_msg_table_add(p, 2, &t), 0);
		wire_msg w = one();
		const uint8_t *m = w.payload.data();
		// The name starts at byte 61 and has a field of 128, which makes 189 bytes and 192 after
		// rounding up to 4.
		ASSERT_EQ(w.payload.size(), 192u);
		EXPECT_EQ(w.subtype, RT_IPC_TABLE_ADD);
		EXPECT_EQ(rd32(m), 0u) << "no local interface";
		EXPECT_EQ(rd16(m + 12), 3);
		EXPECT_EQ(rd16(m + 14), 0x102);
		EXPECT_EQ(rd16(m + 16), 0x55);
		EXPECT_EQ(rd16(m + 18), 0x100);
		EXPECT_EQ(rd16(m + 24), 0x103);
		EXPECT_EQ(rd16(m + 52), 0x200);
		EXPECT_EQ(rd16(m + 56), 0x202);
		EXPECT_EQ(m[58], r.sent_len) << r.namelen;
		EXPECT_EQ(m[59], 2);
		EXPECT_EQ(m[61 + r.sent_len - 1], 'n');
		EXPECT_EQ(m[61 + r.sent_len], uint8_t(r.last)) << r.namelen;
		for (size_t i = 61 + r.sent_len + 1; i < 192; i++)
			ASSERT_EQ(m[i], 0) << i;

		ASSERT_EQ(rt_msg_table_change(p, 2, &t), 0);
		w = one();
		m = w.payload.data();
		EXPECT_EQ(w.subtype, RT_IPC_TABLE_CHANGE);
		// A change has no word for the local interface, so its fields begin 4 bytes earlier: the
		// table number is at 8 and not 12, the filters at 14 and not 18. Later fields move
		// further, with the name length at 30 instead of 58.
		EXPECT_EQ(rd16(m + 8), 3);
		EXPECT_EQ(rd16(m + 14), 0x100);
		EXPECT_EQ(rd16(m + 24), 0x200);
		EXPECT_EQ(m[30], r.sent_len);
		EXPECT_EQ(m[31], 2);
		EXPECT_EQ(m[33 + r.sent_len], uint8_t(r.last));
	}
	// A delete needs no table object, only the protocol and the table number, so it can also be
	// sent when the table has gone.
	ASSERT_EQ(rt_msg_table_delete(p, 27, 300), 0);
	wire_msg w = one();
	ASSERT_EQ(w.payload.size(), 8u);
	EXPECT_EQ(rd16(w.payload.data()), 300);
	EXPECT_EQ(w.payload[2], 27);
}

void
fake_table_words(const rtb *, rt_pfe_vpls_table_words *w)
{
	// Each word gets a different value, so that an entry sent in the wrong place or left out can
	// be told from the right one.
	w->attr = 5000;
	w->flags = 7;
	for (uint32_t i = 0; i < 4; i++) {
		w->params[i] = 0x10000 + i;
		w->tags[i] = uint16_t(0x8100 + i);
	}
}

// Only the last hook is filled in; the others are null, so this set serves for table messages and
// nothing else.
const if_pfe_vpls_procs fake_vpls = {nullptr, nullptr, nullptr, nullptr, fake_table_words};

TEST_F(RtPfeTest, AVplsTableCarriesItsAttributesParametersAndTags)
{
	if_pfe_vpls = &fake_vpls;
	rtb t = {};
	t.rtb_index = 9;
	t.rtb_af = 50;
	strcpy(t.rtb_name, "vpls-a");
	struct row {
		uint8_t proto;
		// The protocol passed in decides this, not the table's family, which is 50 in both rows.
		// The attributes and flags are sent either way.
		bool params;	// only VPLS tables carry parameters and tags
	};
	for (const row r : {row{27, true}, row{2, false}}) {
		ASSERT_EQ(rt_msg_table_add(p, r.proto, &t), 0);
		wire_msg w = one();
		const uint8_t *m = w.payload.data();
		EXPECT_EQ(rd32(m + 8), 5000u);
		EXPECT_EQ(rd16(m + 28), 7);
		// The parameters do not travel in array order: entry 1 comes first, then entry 0, then
		// entry 3. The tags below are sent in order, all four.
		EXPECT_EQ(rd32(m + 32), r.params ? 0x10001u : 0u) << "entry 1";
		EXPECT_EQ(rd32(m + 36), r.params ? 0x10000u : 0u) << "entry 0";
		EXPECT_EQ(rd32(m + 40), r.params ? 0x10003u : 0u) << "entry 3; entry 2 is not sent";
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(rd16(m + 44 + 2 * i), r.params ? 0x8100 + i : 0) << i;
		EXPECT_EQ(rd16(m + 12), 9) << "the table id stays where it was";
		ASSERT_EQ(rt_msg_table_change(p, r.proto, &t), 0);
		w = one();
		m = w.payload.data();
		EXPECT_EQ(rd32(m + 4), 5000u);
		EXPECT_EQ(rd16(m + 22), 7);
		EXPECT_EQ(rd16(m + 8), 9);
	}
	// Without the VPLS hooks the same table still goes out, with zeros where their words would be.
	// This also takes the fake out before the next test.
	if_pfe_vpls = nullptr;
	ASSERT_EQ(rt_msg_table_add(p, 27, &t), 0);
	wire_msg w = one();
	for (size_t at : {8u, 32u, 36u, 40u, 44u})
		EXPECT_EQ(rd32(w.payload.data() + at), 0u) << at;
}

TEST_F(RtPfeTest, CosAndClassMessages)
{
	rt_cos_data cos = {};
	cos.index = 9;
	cos.key.value = 0x4142;
	for (int c = 0; c < 4; c++)
		for (int l = 0; l < 2; l++)
			cos.key.queue[c][l] = uint8_t(c * 10 + l);
	// The queues are numbered class * 10 + level, so the wire order 0, 1, 10, 11, 20, 21, 30 shows
	// class by class. The last one is replaced by the no-queue value and travels as 0xff.
	cos.key.queue[3][1] = RT_COS_NOQUEUE;
	ASSERT_EQ(rt_msg_cos_add(p, &cos), 0);
	wire_msg w = one();
	ASSERT_EQ(w.payload.size(), 12u);
	const uint8_t want_q[8] = {0, 1, 10, 11, 20, 21, 30, 0xff};
	EXPECT_EQ(rd16(w.payload.data()), 9);
	EXPECT_EQ(rd16(w.payload.data() + 2), 0x4142);
	EXPECT_EQ(memcmp(w.payload.data() + 4, want_q, 8), 0);
	ASSERT_EQ(rt_msg_cos_delete(p, 9), 0);
	w = one();
	ASSERT_EQ(w.payload.size(), 4u);
	EXPECT_EQ(w.subtype, RT_IPC_COS_DELETE);
	EXPECT_EQ(rd16(w.payload.data()), 9);

	std::string full(64, 'c');
	ASSERT_EQ(rt_msg_class_add(p, 2, full.c_str(), 513), 0);
	w = one();
	// One byte of table, 64 of name, a NUL and two bytes of index make 68. A full name uses the
	// whole field and is ended only by the byte at 65.
	ASSERT_EQ(w.payload.size(), 68u);
	EXPECT_EQ(w.payload[0], 2);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(&w.payload[1]), 64), full)
	    << "a 64-byte name has no NUL";
	EXPECT_EQ(w.payload[65], 0);
	EXPECT_EQ(rd16(&w.payload[66]), 513);
	ASSERT_EQ(rt_msg_class_add(p, 1, "gold", 1), 0);
	w = one();
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(&w.payload[1])), "gold");
	ASSERT_EQ(rt_msg_class_delete(p, 1, 513), 0);
	w = one();
	ASSERT_EQ(w.payload.size(), 4u);
	EXPECT_EQ(w.payload[0], 1);
	EXPECT_EQ(rd16(&w.payload[2]), 513);
}

TEST_F(RtPfeTest, PeerThatDoesNotTakeASubtypeGetsNothing)
{
	// A subtype the peer does not take counts as success with nothing queued. If it were an error,
	// the record behind the message would be offered to this peer again and again.
	take_all(0);
	rtb t = {};
	rt_cos_data cos = {};
	route_fixture f;
	rnh nh = {};
	EXPECT_EQ(rt_msg_table_add(p, 2, &t), 0);
	EXPECT_EQ(rt_msg_table_change(p, 2, &t), 0);
	EXPECT_EQ(rt_msg_table_delete(p, 2, 1), 0);
	EXPECT_EQ(rt_msg_prefix_add(p, 2, f.r, &nh, 1), 0);
	EXPECT_EQ(rt_msg_prefix_delete(p, 2, f.r, 1), 0);
	EXPECT_EQ(rt_msg_cos_add(p, &cos), 0);
	EXPECT_EQ(rt_msg_class_add(p, 1, "x", 1), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
}

TEST_F(RtPfeTest, MplsProtocolRefinement)
{
	itable32 *saved[3] = {iftable[40], iftable[47], iftable[50]};
	for (int af : {40, 47, 50})
		iftable[af] = itable32_create(0, 0);
	int dummy;
	// The lookup asks only whether an entry exists, so the address of any variable will do.
	ASSERT_EQ(itable32_insert(iftable[40], &dummy, 100), 0);
	ASSERT_EQ(itable32_insert(iftable[50], &dummy, 100), 0);
	ASSERT_EQ(itable32_insert(iftable[50], &dummy, 101), 0);
	ASSERT_EQ(itable32_insert(iftable[47], &dummy, 102), 0);
	ASSERT_EQ(itable32_insert(iftable[40], &dummy, 102), 0);
	struct row {
		uint16_t plen;
		uint8_t proto;
		uint32_t label;
		uint8_t want;
	};
	// A whole 32-bit label of protocol MPLS takes the protocol of the family whose table has it:
	// 40 gives 14, 47 gives 23, 50 gives 27. Label 100 is in 40 and 50 and gives 14, label 102 is
	// in 40 and 47 and gives 23, so 47 goes before 40 and 40 before 50. A /20 or another protocol
	// is left as it is.
	const row rows[] = {{32, 5, 100, 14}, {32, 5, 101, 27}, {32, 5, 102, 23},
	    {32, 5, 103, 5}, {20, 5, 100, 5}, {32, 2, 100, 2}};
	for (const row &r : rows) {
		// The key holds the label with its high byte first.
		uint8_t key[4] = {uint8_t(r.label >> 24), uint8_t(r.label >> 16),
		    uint8_t(r.label >> 8), uint8_t(r.label)};
		EXPECT_EQ(rt_msg_set_proto(r.plen, r.proto, key), r.want) << r.label;
	}
	for (int af : {40, 47, 50}) {
		for (uint32_t i = 100; i <= 102; i++)
			itable32_remove(iftable[af], i);
		(void)itable32_destroy(iftable[af]);
	}
	iftable[40] = saved[0];
	iftable[47] = saved[1];
	iftable[50] = saved[2];
}

// ----- update routines

TEST_F(RtPfeTest, TableRecordsReachTheEngines)
{
	rtb t = {};
	t.rtb_index = 6;
	strcpy(t.rtb_name, "inet.6");
	rts_rtb_ifstate rec = {};
	// The record points to the object's own back-pointer field, not to the start of the object,
	// and the update routines get from there to the table. A null here means that the table has
	// gone and only the deletion identity is left.
	rec.ifs.rts_ifs_ptr = &t.rtb_ifstate;
	t.rtb_ifstate = &rec.ifs;
	struct row {
		const char *name;
		uint8_t af;
		int product, op;
		int subtype;	// 0: nothing sent
	};
	const row rows[] = {
	    {"IPv4 add", 2, 0, IFS_OP_ADD, RT_IPC_TABLE_ADD},
	    {"IPv4 change", 2, 0, IFS_OP_CHG, RT_IPC_TABLE_CHANGE},
	    {"TNP not of interest", 38, 0, IFS_OP_ADD, 0},
	    {"ISO elsewhere", 7, 5, IFS_OP_ADD, 0},
	    {"ISO on product 17", 7, 17, IFS_OP_ADD, RT_IPC_TABLE_ADD},
	    {"unknown op", 2, 0, 7, 0},
	};
	for (const row &r : rows) {
		t.rtb_af = r.af;
		vlx_product_type = r.product;
		// An update routine returns 1 when this peer is done with the record, which includes a
		// family it has no interest in and an operation it does not know. Returning 0 would keep
		// the record queued.
		EXPECT_EQ(rtb_pfe_update(p, r.op, &rec.ifs, rec.ifs.rts_ifs_ptr), 1) << r.name;
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_EQ(sent.size(), r.subtype != 0 ? 1u : 0u) << r.name;
		if (!sent.empty()) {
			EXPECT_EQ(sent[0].subtype, r.subtype) << r.name;
			// The protocol byte sits at 59 in an add and at 31 in a change, 28 bytes earlier.
			EXPECT_EQ(sent[0].payload[r.subtype == RT_IPC_TABLE_ADD ? 59 : 31],
			    rt_pfe_af_to_proto(r.af)) << r.name;
		}
		sent.clear();
	}
	vlx_product_type = 0;
	rts_rtb_del_ident del = {};
	del.index = 6;
	del.af = 28;
	rec.ifs.rts_ifs_ptr = nullptr;
	rec.del = &del;
	EXPECT_EQ(rtb_pfe_update(p, IFS_OP_DEL, &rec.ifs, nullptr), 1);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, RT_IPC_TABLE_DELETE);
	EXPECT_EQ(rd16(w.payload.data()), 6);
	EXPECT_EQ(w.payload[2], 6) << "IPv6";
	// A message the peer cannot take yet stays queued.
	pfe_type.max_msg = 64;
	rec.ifs.rts_ifs_ptr = &t.rtb_ifstate;
	t.rtb_af = 2;
	// A table add has 192 bytes of payload and cannot fit the limit of 64, so 0 comes back and the
	// record stays pending. The limit belongs to the shared engine type and is put back at once.
	EXPECT_EQ(rtb_pfe_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 0);
	pfe_type.max_msg = 16376;
}

TEST_F(RtPfeTest, ClassAndCosRecords)
{
	rt_class_entry e = {};
	e.nt_index = 4;
	strcpy(e.nt_name, "silver");
	rt_class_ifstate crec = {};
	crec.ifs.rts_ifs_ptr = &e.nt_ifstate;
	e.nt_ifstate = &crec.ifs;
	// Classes of tables 1 and 2 go to the engines. One of table 3 is finished with all the same,
	// but without a message.
	for (uint8_t table : {1, 2, 3}) {
		e.nt_table = table;
		EXPECT_EQ(rt_class_pfe_update(p, IFS_OP_ADD, &crec.ifs, nullptr), 1);
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_EQ(sent.size(), table == 3 ? 0u : 1u) << "table " << int(table);
		sent.clear();
	}
	e.nt_table = 1;
	EXPECT_EQ(rt_class_pfe_update(p, IFS_OP_CHG, &crec.ifs, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "a change is an invalid operation";
	crec.ifs.rts_ifs_ptr = nullptr;
	// A class record keeps its table and index itself, without a separate identity structure, so a
	// delete can name them after the entry is gone.
	crec.del_table = 2;
	crec.del_index = 4;
	EXPECT_EQ(rt_class_pfe_update(p, IFS_OP_DEL, &crec.ifs, nullptr), 1);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, RT_IPC_CLASS_DELETE);
	EXPECT_EQ(w.payload[0], 2);

	rt_cos_data cos = {};
	cos.index = 3;
	rt_cos_ifstate rec = {};
	rec.ifs.rts_ifs_ptr = &cos.ifstate;
	EXPECT_EQ(rtcos_pfe_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1);
	EXPECT_EQ(one().subtype, RT_IPC_COS_ADD);
	EXPECT_EQ(rtcos_pfe_update(p, IFS_OP_CHG, &rec.ifs, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "a change sends nothing";
	rec.ifs.rts_ifs_ptr = nullptr;
	// An add can be offered after its entry was deleted. It is finished with silently, because the
	// delete of the same record follows and tells the engine all it needs.
	EXPECT_EQ(rtcos_pfe_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1) << "entry gone";
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	rec.del_index = 3;
	EXPECT_EQ(rtcos_pfe_update(p, IFS_OP_DEL, &rec.ifs, nullptr), 1);
	w = one();
	EXPECT_EQ(w.subtype, RT_IPC_COS_DELETE);
	EXPECT_EQ(rd16(w.payload.data()), 3);
	EXPECT_EQ(rtcos_re_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "nothing to the routing engine";
}

// ----- prefixes

// A prefix of up to three routes, each published, chained in preference
// order under one tree node.
struct prefix_fixture {
	rnode node = {};
	route_fixture f[3];
	rts_rt_ifstate rec[3] = {};
	rnh nh = {};

	prefix_fixture(int n)
	{
		node.rn_flags = RNF_ROUTES;
		node.rn_bit = 24;
		nh.rnh_type = RNH_UNICAST;
		nh.rnh_index = 500;
		for (int i = 0; i < 3; i++) {
			rt *r = f[i].r;
			r->rt_node = &node;
			r->rt_plen = 24;
			r->rt_key[0] = 192;
			r->rt_key[1] = 168;
			// The keys differ only in their third byte; the fixture chains the routes by hand, so
			// they count as one prefix because they share the node.
			r->rt_key[2] = uint8_t(i);
			r->rt_type = RT_DAEMON;
			r->rt_nh = &nh;
			r->rt_ifstate = &rec[i].ifs;
			rec[i].ifs.rts_ifs_ptr = &r->rt_ifstate;
			rec[i].family = 2;
			r->rt_next = i + 1 < n ? f[i + 1].r : nullptr;
		}
		node.rn_routes = f[0].r;
	}
	// A negative number gives null, so a table row can write -1 where there is no route.
	rt *r(int i) { return i < 0 ? nullptr : f[i].r; }
};

TEST(RtPfePrefix, ChoosingTheRouteOfAPrefix)
{
	struct row {
		const char *name;
		int routes, op, route, replaced;
		uint8_t carried;	// bit i: route i carries RTF_PFE
		int want_new, want_old;	// -1: none
	};
	// The result is the pair the engine must hear of: the route it should now have and the one it
	// has. A change lower down the chain gives neither while the head is already carried. A
	// deleted head is followed by the next route, and a deleted only route leaves no new one.
	const row rows[] = {
	    {"add the only route", 1, 1, 0, -1, 0, 0, -1},
	    {"add a new head over a carried route", 2, 1, 0, -1, 2, 0, 1},
	    {"add a new head over an uncarried route", 2, 1, 0, -1, 0, 0, -1},
	    {"add a less preferred route", 2, 1, 1, -1, 1, -1, -1},
	    {"change in place", 1, 2, 0, -1, 1, 0, 0},
	    {"change of the head, next carried", 2, 2, 0, -1, 2, 0, 1},
	    {"change replacing another route", 2, 2, 0, 1, 2, 0, 1},
	    {"change replacing, not the head", 2, 2, 1, 0, 1, -1, -1},
	    {"change behind a carried head", 2, 2, 1, -1, 1, -1, -1},
	    {"change behind an uncarried head", 2, 2, 1, -1, 2, 0, 1},
	    {"delete the head", 2, 3, 0, -1, 1, 1, 0},
	    {"delete the only route", 1, 3, 0, -1, 1, -1, 0},
	    {"delete behind the head", 2, 3, 1, -1, 3, -1, -1},
	    {"unknown op", 1, 9, 0, -1, 1, -1, -1},
	};
	for (const row &c : rows) {
		prefix_fixture p(c.routes);
		for (int i = 0; i < 3; i++)
			if (c.carried & (1 << i))
				p.r(i)->rt_flags |= RTF_PFE;
		// Both start as a value that is neither null nor a route, so the comparison fails unless
		// the function writes both, also when the answer is none.
		rt *nw = reinterpret_cast<rt *>(1), *old = reinterpret_cast<rt *>(1);
		rt_pfe_prefix_proc_compute(c.op, 2, p.r(c.route), p.r(c.replaced), &nw, &old);
		EXPECT_EQ(nw, p.r(c.want_new)) << c.name;
		EXPECT_EQ(old, p.r(c.want_old)) << c.name;
	}
	prefix_fixture p(1);
	rt *nw, *old;
	rt_pfe_prefix_proc_compute(1, 38, p.r(0), nullptr, &nw, &old);
	EXPECT_EQ(nw, nullptr) << "family not of interest";
	// Without its record a route is not published and cannot be chosen. The pointer is put back
	// before the next case, so that the kind is then the only thing in the way.
	p.r(0)->rt_ifstate = nullptr;
	rt_pfe_prefix_proc_compute(1, 2, p.r(0), nullptr, &nw, &old);
	EXPECT_EQ(nw, nullptr) << "not published";
	p.r(0)->rt_ifstate = &p.rec[0].ifs;
	p.r(0)->rt_type = 10;
	rt_pfe_prefix_proc_compute(1, 2, p.r(0), nullptr, &nw, &old);
	EXPECT_EQ(nw, nullptr) << "not a candidate";
}

TEST(RtPfePrefix, Candidates)
{
	itable32 *saved0 = iftable[0], *saved50 = iftable[50];
	iftable[0] = itable32_create(0, 0);
	iftable[50] = itable32_create(0, 0);
	ifd dev = {};
	ifl unit = {};
	unit.ifl_ifd = &dev;
	ASSERT_EQ(itable32_insert(iftable[0], &unit, 30), 0);
	// The same unit is entered in two tables: under 30 as an ordinary interface, and under 31 as a
	// VPLS label. An MPLS route for label 31 is then refused and one for 30 accepted.
	ASSERT_EQ(itable32_insert(iftable[50], &unit, 31), 0);
	struct row {
		const char *name;
		uint8_t kind, nhtype, nhflags;
		uint16_t devtype;
		int family;
		uint32_t label;
		int want;
	};
	// An interface host route needs a device the engines can place. Type 1 has a slot, type 29 is
	// a pseudo device, and type 0 answers slot 255 and is refused. A kind 13 route passes only
	// with a group or a hold next hop.
	const row rows[] = {
	    {"daemon route", 1, RNH_UNICAST, 0, 1, 2, 0, 1},
	    {"kind 2", 2, RNH_UNICAST, 0, 1, 2, 0, 0},
	    {"kind 10", 10, RNH_UNICAST, 0, 1, 2, 0, 0},
	    {"kind 12", 12, RNH_UNICAST, 0, 1, 2, 0, 0},
	    {"kind 14", 14, RNH_UNICAST, 0, 1, 2, 0, 0},
	    {"interface host route on a slot", 9, RNH_UNICAST, 0x08, 1, 2, 0, 1},
	    {"interface host route, no slot", 9, RNH_UNICAST, 0x08, 0, 2, 0, 0},
	    {"interface host route, aggregate", 9, RNH_UNICAST, 0x08, 29, 2, 0, 1},
	    {"multicast group route, group next hop", 13, RNH_MGROUP, 0, 1, 2, 0, 1},
	    {"multicast group route, other", 13, RNH_UNICAST, 0, 1, 2, 0, 0},
	    {"host route of a pending resolution", 13, RNH_HOLD, 0, 1, 2, 0, 1},
	    {"interface clone, hold next hop", 14, RNH_HOLD, 0, 1, 2, 0, 0},
	    {"MPLS label of a VPLS interface", 1, RNH_UNICAST, 0, 1, 37, 31, 0},
	    {"MPLS label of another", 1, RNH_UNICAST, 0, 1, 37, 30, 1},
	};
	for (const row &c : rows) {
		route_fixture f;
		rnh nh = {};
		nh.rnh_type = c.nhtype;
		nh.rnh_flags = c.nhflags;
		dev.ifd_type = c.devtype;
		f.r->rt_type = c.kind;
		f.r->rt_nh = &nh;
		f.r->rt_ifindex = 30;
		f.r->rt_plen = 32;
		// The labels are below 256, so the last key byte is enough; the fixture's key is zero
		// elsewhere.
		f.r->rt_key[3] = uint8_t(c.label);
		EXPECT_EQ(rt_pfe_prefix_is_candidate(f.r, c.family), c.want) << c.name;
	}
	itable32_remove(iftable[0], 30);
	itable32_remove(iftable[50], 31);
	(void)itable32_destroy(iftable[0]);
	(void)itable32_destroy(iftable[50]);
	iftable[0] = saved0;
	iftable[50] = saved50;
}

TEST(RtPfePrefix, WhatTheBackupRoutingEngineKeeps)
{
	struct row {
		const char *name;
		uint8_t kind, nhtype;
		bool private_nh;
		uint16_t flags;
		int family;
		bool want;
	};
	// The answer differs from that for the engines. Routes that do not forward and routes of a
	// family that is down are kept here, while the host route of a pending resolution, which the
	// engines do get, is not. The two flags of a VPLS local route count only together and only in
	// family 50.
	const row rows[] = {
	    {"daemon route", 1, RNH_UNICAST, false, 0, 2, true},
	    {"route that does not forward", 2, RNH_DISCARD, false, 0, 2, true},
	    {"kernel route", 3, RNH_UNICAST, false, 0, 2, true},
	    {"family route", 4, RNH_UNICAST, false, 0, 2, false},
	    {"permanent route", 5, RNH_REJECT, false, 0, 2, true},
	    {"family route 6", 6, RNH_UNICAST, false, 0, 2, false},
	    {"interface route", 7, RNH_RESOLVE, false, 0, 2, true},
	    {"interface route 8", 8, RNH_UNICAST, false, 0, 2, false},
	    {"interface host routes", 9, RNH_UNICAST, false, 0, 2, true},
	    {"interface route, family down", 10, RNH_RESOLVE, false, 0, 2, true},
	    {"interface route 11", 11, RNH_UNICAST, false, 0, 2, false},
	    {"interface host route, family down", 12, RNH_UNICAST, false, 0, 2, true},
	    {"multicast group route", 13, RNH_MGROUP, false, 0, 2, true},
	    {"host route of a pending resolution", 13, RNH_HOLD, false, 0, 2, false},
	    {"interface clone", 14, RNH_UNICAST, false, 0, 2, false},
	    {"private route", 1, RNH_UNICAST, true, 0, 2, false},
	    {"VPLS local route, both flags", 7, RNH_UNICAST, false, 0x2020, 50, false},
	    {"VPLS local route, one flag", 7, RNH_UNICAST, false, 0x2000, 50, true},
	    {"both flags, another family", 7, RNH_UNICAST, false, 0x2020, 2, true},
	};
	for (const row &c : rows) {
		route_fixture f;
		rnh nh = {};
		nh.rnh_type = c.nhtype;
		if (c.private_nh)
			nh.rnh_kflags |= RNHKF_PRIVATE;
		f.r->rt_type = c.kind;
		f.r->rt_nh = &nh;
		f.r->rt_flags = c.flags;
		EXPECT_EQ(rt_re_prefix_is_candidate(f.r, c.family), c.want) << c.name;
	}
	route_fixture bare;
	bare.r->rt_type = 1;
	EXPECT_FALSE(rt_re_prefix_is_candidate(bare.r, 2)) << "no next hop counts as private";
}

TEST_F(RtPfeTest, RouteRecordsReachTheEngine)
{
	prefix_fixture pf(1);
	rt *r = pf.r(0);
	rts_ifstate *rec = &pf.rec[0].ifs;
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PFE, IFS_TYPE_RT), &rt_pfe_prefix_update);
	// The route lacks RTF_PFE at this point, so the record is finished with and nothing goes out.
	// The flag is what makes the same call send an add below.
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_ADD, rec, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "a route the engines do not carry";
	r->rt_flags |= RTF_PFE;
	r->rt_pfeproto = 2;
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_ADD, rec, nullptr), 1);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, RT_IPC_PREFIX_ADD);
	EXPECT_EQ(rd32(w.payload.data()), 500u);
	EXPECT_EQ(w.payload[32], 192);
	EXPECT_EQ(w.payload[33], 168);
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_CHG, rec, nullptr), 1);
	EXPECT_EQ(one().subtype, RT_IPC_PREFIX_CHANGE);
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_DEL, rec, nullptr), 1);
	EXPECT_EQ(one().subtype, RT_IPC_PREFIX_DELETE);
	// The peer cannot take the message yet: offered again later.
	pfe_type.max_msg = 40;
	// A /24 add has 36 bytes of payload, which with its header does not fit the limit of 40. The 0
	// keeps the record queued for another try.
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_ADD, rec, nullptr), 0);
	pfe_type.max_msg = 16376;
	// Once the route is gone, its deletion identity tells whether the
	// engines carried it: only then is a delete sent.
	alignas(8) uint8_t idmem[sizeof(rts_rt_del_ident) + 4] = {};
	auto *id = reinterpret_cast<rts_rt_del_ident *>(idmem);
	id->rt_pfeproto = 2;
	id->rt_plen = 24;
	id->prefix[0] = 192;
	pf.rec[0].del = id;
	// Both directions of the link are cut, as when a route is freed, so the routine has to work
	// from the identity alone.
	r->rt_ifstate = nullptr;
	rec->rts_ifs_ptr = nullptr;
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_DEL, rec, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "a route the engines never carried";
	// The flag is copied into the identity for this case. Without it the engine would be told to
	// delete a route it was never given.
	id->rt_flags = RTF_PFE;
	EXPECT_EQ(rt_pfe_prefix_update(p, IFS_OP_DEL, rec, nullptr), 1);
	EXPECT_EQ(one().subtype, RT_IPC_PREFIX_DELETE);
	pf.rec[0].del = nullptr;
}

TEST_F(RtPfeTest, StatisticsRepliesAreCheckedAndSummed)
{
	pfestat_init();
	pfestat_info info = {};
	pfestat_hooks hooks = {};
	// The request is made with the size of the larger type, whose first member is the common part,
	// so the same memory can be viewed as rtps for its sums.
	pfestat_req *req = pfestat_req_create(sizeof(rtps), &info, &hooks);
	ASSERT_NE(req, nullptr);
	auto *rq = reinterpret_cast<rtps *>(req);
	ASSERT_EQ(pfestat_req_expect(req, 9, 5, 0, 1), 0);
	uint8_t reply[40] = {};
	auto put64 = [&](int off, uint64_t v) {
		// Numbers in a reply have their high byte first, and i = 0 takes bits 56 to 63.
		for (int i = 0; i < 8; i++)
			reply[off + i] = uint8_t(v >> (56 - 8 * i));
	};
	// The reply names the second pair of counters before the first, so offset 0 lands in second[0]
	// and offset 16 in first[0]. The value above 32 bits shows that no half is lost.
	put64(0, 0x100000002ull);	// second counter of entry 0
	put64(8, 3);
	put64(16, 4);		// first counter of entry 0
	put64(24, 5);
	reply[32] = uint8_t(req->id >> 8);
	reply[33] = uint8_t(req->id);
	ipc_msg_hdr h = {9, 5, 40, IPC_MSG_MARKER, 0};
	struct row {
		const char *name;
		uint16_t type, subtype;
		uint8_t error;
		uint32_t len;
		int want;
	};
	// The error byte and the type are looked at before the contents, and both end in 0, as there
	// is nothing the sender could do. A wrong subtype or a reply one byte short of 40 is an error.
	const row rows[] = {
	    {"error byte set: logged only", 9, 5, 3, 40, 0},
	    {"another type", 10, 5, 0, 40, 0},
	    {"another subtype", 9, 4, 0, 40, EOPNOTSUPP},
	    {"short reply", 9, 5, 0, 39, EINVAL},
	};
	for (const row &c : rows) {
		// The header claims 40 bytes in each row while the length argument varies, so the check
		// must rest on what was received and not on what the header says.
		ipc_msg_hdr x = {c.type, c.subtype, 40, IPC_MSG_MARKER, c.error};
		EXPECT_EQ(rt_pfe_prefix_msg_handler(p, &x, reply, c.len), c.want) << c.name;
	}
	EXPECT_EQ(rq->second[0], 0u) << "nothing summed from refused replies";
	EXPECT_EQ(rt_pfe_prefix_msg_handler(p, &h, reply, 40), 0);
	EXPECT_EQ(rq->second[0], 0x100000002ull);
	EXPECT_EQ(rq->second[1], 3u);
	EXPECT_EQ(rq->first[0], 4u);
	EXPECT_EQ(rq->first[1], 5u);
	// One bit of the request id is changed, so the reply belongs to no request that is waiting.
	reply[33] ^= 0x40;
	EXPECT_EQ(rt_pfe_prefix_msg_handler(p, &h, reply, 40), ENOENT) << "unknown request id";
	pfestat_req_destroy(req);
	pfestat_init();
}

// The table the statistics request looks its route up in again.
rt *stats_route;
rt *
stats_find(rtb *, uint16_t, const uint8_t *, uint8_t, uint32_t, uint16_t, uint16_t)
{
	// Ignores the key and returns what the test put in stats_route. A null there plays a route
	// that was deleted while the request was waiting.
	return stats_route;
}

TEST_F(RtPfeTest, RouteStatisticsAskTheEnginesOfTheRoute)
{
	pfestat_init();
	static rn_table_ops ops = {};
	ops.rn_find = stats_find;
	rtb t = {};
	t.rtb_af = 2;
	t.rtb_ops = &ops;
	prefix_fixture pf(1);
	rt *r = pf.r(0);
	rt_stats_reply own = {};
	own.rsr_bytes = 7;
	own.rsr_packets = 9;
	EXPECT_EQ(rt_pfe_prefix_get_stats(nullptr, nullptr, &t, r, 0, 0, &own), EINVAL)
	    << "no routing-socket request being served";
	EXPECT_EQ(pfestat_stats.created, 0u);
	// A user process's request (the host's thread is the kernel's own).
	proc *pp = curthread->td_proc;
	int saved_flags = pp->p_flag;
	// A request from a kernel-only thread is refused, and the host's own thread is one. The flag
	// is taken off so the calls below count as a user process's, and the saved value goes back at
	// the end.
	pp->p_flag &= ~P_SYSTEM;
	rtcb cb = {};
	cb.rtcb_seq = 41;
	cb.rtcb_socket = reinterpret_cast<socket *>(fake_socket);	// not a routing socket
	const net_request *req = rts_request_of(&cb);
	rts_asker asker = {cb.rtcb_socket, cb.rtcb_seq, nullptr, nullptr, nullptr};
	// By now the request and the asker exist, but there is no message to keep for the answer. The
	// empty request table checked next shows that nothing stays behind after this failure.
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), ENOMEM)
	    << "no request message to keep";
	EXPECT_EQ(pfestat_stats.in_table, 0u);
	mbuf *m = m_gethdr(M_WAITOK, MT_DATA);
	ASSERT_NE(m, nullptr);
	// The packet length and the buffer length must agree. A buffer in one piece is needed later,
	// when the whole message is passed on.
	m->len = m_pkthdr(m).len = 48;
	cb.rtcb_curmsg = m;
	asker.msg = m;
	// No engine has the route: the kernel's own counters answer at once,
	// whether the route is still there or has gone.
	for (rt *found : {r, static_cast<rt *>(nullptr)}) {
		// First the route is found again, then it is not; both answer at once with the kernel's
		// counters because no engine takes the question.
		stats_route = found;
		take_all(0);
		uint32_t created = pfestat_stats.created;
		EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), 0);
		EXPECT_EQ(pfestat_stats.created, created + 1);
		EXPECT_EQ(pfestat_stats.in_table, 0u) << "destroyed after its wait";
		EXPECT_TRUE(sent.empty());
	}
	// The engine takes route messages: the question goes out and, with no
	// answer, the request times out and is gone.
	take_all(4);
	int lifetime = pfestat_timo_lifetime;
	// Shortens the wait for an answer that will not come. It is a global setting, so it is put
	// back right after the call.
	pfestat_timo_lifetime = 5;
	stats_route = r;
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), ETIMEDOUT);
	pfestat_timo_lifetime = lifetime;
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].type, IPC_MSG_TYPE_ROUTE);
	EXPECT_EQ(sent[0].subtype, RT_IPC_PREFIX_STATS);
	EXPECT_EQ(pfestat_stats.in_table, 0u);
	// A chassis whose routing engine takes the request (9/20) gets it
	// whole, with the relayed request's id and kind 3; the question then
	// waits for that chassis's close as well.
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_ROUTE].stype_mode[RT_IPC_RE_PREFIX_STATS] = 4;
	uint32_t engine_class = p->pfe_class;
	// The peer plays a routing engine from here on. Both the class and the subtype's mode are
	// needed: the case further down puts the class back and leaves the mode, and the request is
	// then not passed on.
	p->pfe_class = PFE_PEER_CLASS_RE;
	for (int i = 0; i < 48; i++)
		m->data[i] = char(i);
	sent.clear();
	pfestat_timo_lifetime = 5;
	uint16_t next_id = 0;
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), ETIMEDOUT);
	pfestat_timo_lifetime = lifetime;
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[1].type, IPC_MSG_TYPE_ROUTE);
	EXPECT_EQ(sent[1].subtype, RT_IPC_RE_PREFIX_STATS);
	// A routing engine's messages start with their frame shim.
	ASSERT_EQ(sent[1].payload.size(), sizeof(ipc_re_shim) + 48u);
	const uint8_t *fwd = sent[1].payload.data() + sizeof(ipc_re_shim);
	for (int i = 0; i < 42; i++)
		EXPECT_EQ(fwd[i], i) << i;
	// The id must be a new one, not the bytes 42 and 43 that were in the original, because the
	// answer is matched to the relayed request by it.
	memcpy(&next_id, fwd + 42, 2);
	EXPECT_NE(next_id, 0u);
	EXPECT_EQ(fwd[44] | fwd[45] << 8, RE_STATS_RELAYED_KIND);
	// A request in pieces cannot be forwarded whole.
	mbuf *tail = m_get(M_WAITOK, MT_DATA);
	// An empty second buffer is enough to refuse the message with EINVAL. It is unlinked
	// afterwards and freed by itself, as m is used again.
	m->next = tail;
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), EINVAL);
	m->next = nullptr;
	m_freem(tail);
	// An engine that takes the subtype is no routing engine: it is not
	// sent the request.
	p->pfe_class = engine_class;
	sent.clear();
	pfestat_timo_lifetime = 5;
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), ETIMEDOUT);
	pfestat_timo_lifetime = lifetime;
	ASSERT_EQ(sent.size(), 1u);
	EXPECT_EQ(sent[0].subtype, RT_IPC_PREFIX_STATS);
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_ROUTE].stype_mode[RT_IPC_RE_PREFIX_STATS] = 0;
	sent.clear();
	// A route whose key cannot be held is refused before anything is made.
	route_fixture big;
	// 300 bits need 38 bytes of key. The count of created requests must not move, which shows that
	// the length is looked at first.
	big.r->rt_plen = 300;
	uint32_t created = pfestat_stats.created;
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, big.r, 0, 0, &own), EINVAL);
	EXPECT_EQ(pfestat_stats.created, created);
	// The flag is set again with all else as in the calls that worked, so the refusal can only
	// come from the kind of thread.
	pp->p_flag |= P_SYSTEM;
	EXPECT_EQ(rt_pfe_prefix_get_stats(req, &asker, &t, r, 0, 0, &own), EINVAL)
	    << "a kernel-only thread";
	pp->p_flag = saved_flags;
	m_freem(m);
	pfestat_init();
}

TEST(RtPfePrefixStats, RegisteredForTheFamiliesOfInterest)
{
	rt_table_stats_fn saved[RT_NAF];
	memcpy(saved, rt_table_stats, sizeof(saved));
	// Emptied first, so that each entry found afterwards was made by the call. The loop then
	// expects an entry for the families of interest and none for the others.
	memset(rt_table_stats, 0, sizeof(rt_table_stats));
	rt_pfe_prefix_stats_init();
	for (int af = 1; af <= AF_MAX_RT; af++)
		EXPECT_EQ(rt_table_stats[af] == rt_pfe_prefix_get_stats, rt_pfe_af_interesting(af))
		    << af;
	memcpy(rt_table_stats, saved, sizeof(saved));
}

} // namespace
} // namespace kernel

// ----- next hops

namespace kernel {
namespace {

TEST(RtPfeNhProto, ProtocolByFamilyInterfaceFamilyAndTag)
{
	struct row {
		const char *name;
		uint8_t af, iff_af, op, byte1, want;
	};
	// The interface's family counts before the next hop's own: MPLS over VPLS gives 28 with or
	// without a tag, and over family 40 gives 15. Elsewhere the tag's operation decides, as in 5
	// for untagged MPLS, 4 for a push and 19 for a push of kind 2.
	const row rows[] = {
	    {"inet untagged", 2, 2, 0, 0, 2},
	    {"inet push", 2, 2, 2, 0, 4},
	    {"inet operation 5", 2, 2, 5, 0, 1},
	    {"inet operation 1 is untagged", 2, 2, 1, 0, 2},
	    {"iso tagged", 7, 7, 3, 0, 32},
	    {"inet6", 28, 28, 0, 0, 6},
	    {"mpls on vpls untagged", 37, 50, 0, 0, 28},
	    {"mpls on vpls tagged", 37, 50, 3, 0, 28},
	    {"mpls on ccc", 37, 40, 3, 0, 15},
	    {"mpls untagged", 37, 2, 0, 0, 5},
	    {"mpls push kind 2", 37, 2, 2, 0x02, 19},
	    {"mpls push", 37, 2, 3, 0x01, 4},
	    {"mpls operation 6", 37, 2, 6, 0, 5},
	    {"mpls operation 8 without members", 37, 2, 8, 0, 1},
	    {"mpls operation 9", 37, 2, 9, 0, 18},
	    {"vpls operation 8", 50, 50, 8, 0, 28},
	    {"vpls operation 3", 50, 50, 3, 0, 29},
	    {"vpls untagged", 50, 50, 0, 0, 27},
	    {"tcc tagged", 47, 47, 2, 0, 25},
	    {"other family", 38, 0, 2, 0, 1},
	};
	for (const row &r : rows) {
		uint8_t tag[RNH_TAG_BYTES] = {r.op, r.byte1};
		// Operation 0 is passed as no tag at all, so those rows test the null pointer and not a
		// tag full of zeros.
		EXPECT_EQ(rt_pfe_nh_af_to_proto(r.af, r.iff_af, r.op ? tag : nullptr, nullptr), r.want)
		    << r.name;
	}
}

TEST(RtPfeNhProto, LabelWordsAndTagFlags)
{
	// Each input is too wide for its field and must be cut to it: the label to 20 bits, the
	// experimental bits 9 to 3, which leaves 1, and the time to live 0x1ff to 0xff. The true sets
	// the bottom-of-stack bit 0x100.
	EXPECT_EQ(nh_gen_tag_label(0x1fffff, 9, true, 0x1ff), 0xfffff000u | 1u << 9 | 0x100 | 0xff);
	// Builds a tag by hand: operation, kind bits and experimental bits in the first three bytes,
	// and from byte 4 a 64-bit word, low byte first, that holds the labels in 20 bits each.
	auto tag_with = [](uint8_t op, uint8_t byte1, uint8_t exp, uint64_t word,
			    uint8_t out[RNH_TAG_BYTES]) {
		memset(out, 0, RNH_TAG_BYTES);
		out[0] = op;
		out[1] = byte1;
		out[2] = exp;
		for (int i = 0; i < 8; i++)
			out[4 + i] = uint8_t(word >> (8 * i));
	};
	uint8_t tag[RNH_TAG_BYTES];
	uint32_t w[3] = {};
	// Starts at a value no tag gives, so that it is seen to be written even when the answer is 0.
	uint8_t count = 9;
	uint16_t flags = 0;
	// Two labels, 100 in the low 20 bits and 200 above it. They go out from the top of the stack
	// down, so 200 comes first with the experimental bits 5, and 100 comes last with the bottom
	// bit and without them.
	tag_with(3, 0x10, 5, 100 | uint64_t(200) << 20, tag);
	rt_pfe_gen_tags(tag, w, &count, &flags);
	EXPECT_EQ(count, 2);
	EXPECT_EQ(w[0], 200u << 12 | 5u << 9 | 255u);
	EXPECT_EQ(w[1], 100u << 12 | 0x100u | 255u);
	EXPECT_EQ(flags, 0);
	// No explicit exp: flag 0x01 and exp 0; label kind 2 and field 4.
	flags = 0;
	// Three labels and a 4 in the bits above them. Bit 0x10 is missing from the kind byte, so the
	// experimental bits 7 are not used and the words carry none.
	tag_with(4, 0x02, 7, 1 | uint64_t(2) << 20 | uint64_t(3) << 40 | uint64_t(4) << 60, tag);
	rt_pfe_gen_tags(tag, w, &count, &flags);
	EXPECT_EQ(count, 3);
	EXPECT_EQ(w[0], 3u << 12 | 255u);
	EXPECT_EQ(w[1], 2u << 12 | 255u);
	EXPECT_EQ(w[2], 1u << 12 | 0x100u | 255u);
	EXPECT_EQ(flags, 0x01 | 0x04 | 0x40);
	flags = 0;
	// An operation without labels gives a count of 0, not the 3 left by the call before, and is
	// told to the engine through a flag alone.
	tag_with(9, 0x10, 0, 0, tag);
	rt_pfe_gen_tags(tag, w, &count, &flags);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(flags, 0x02);
	flags = 0;
	rt_pfe_gen_tags(nullptr, w, &count, &flags);
	EXPECT_EQ(count, 0);
	EXPECT_EQ(flags, 0);
}

TEST(RtPfeNhMsg, SubtypeNames)
{
	EXPECT_STREQ(nh_ipc_get_subtype_string(1), "ADD NEXTHOP");
	EXPECT_STREQ(nh_ipc_get_subtype_string(11), "DELETE NEXTHOP");
	EXPECT_STREQ(nh_ipc_get_subtype_string(40), "COMPOSITE NEXT HOP");
	for (uint32_t s : {0u, 12u, 21u, 24u, 41u})
		EXPECT_STREQ(nh_ipc_get_subtype_string(s), "Undefined") << s;
}

// A unicast next hop on an interface, with its ifstate record.
struct nh_fixture {
	ifd dev = {};
	ifl unit = {};
	iff fam = {};
	// Space follows the next hop because its tag is stored right behind the structure; a test that
	// needs a tag writes to nh + 1.
	alignas(8) uint8_t store[sizeof(rnh) + RNH_TAG_BYTES + 32] = {};
	rnh *nh = reinterpret_cast<rnh *>(store);
	rts_rnh_ifstate rec = {};
	// A socket address: its length, its family, two unused bytes and then the four bytes of the
	// address, which start at index 4.
	uint8_t gw[8] = {8, 2, 0, 0, 10, 1, 2, 3};

	nh_fixture(uint8_t type = RNH_UNICAST)
	{
		unit.ifl_ifd = &dev;
		unit.ifl_index = 77;
		fam.iff_ifl = &unit;
		fam.iff_af = 2;
		nh->rnh_type = type;
		nh->rnh_index = 1234;
		nh->rnh_af = 2;
		nh->rnh_iff = &fam;
		nh->rnh_addr = gw;
		// Marked as reported from the start, because the update routine passes over a next hop
		// that is not.
		nh->rnh_pfe = 1;
		nh->rnh_ifstate = &rec.ifs;
		// The record points into this very object, so a fixture is used where it was made and not
		// copied.
		rec.ifs.rts_ifs_ptr = &nh->rnh_ifstate;
	}
	rts_ifstate *record() { return &rec.ifs; }
};

struct RtPfeNhTest : RtPfeTest {
	void SetUp() override
	{
		RtPfeTest::SetUp();
		take_nh(p);
	}
	static void take_nh(pfe_peer *q)
	{
		// Next-hop subtypes run up to 40, beyond the 14 that the route tests open, and have their
		// own row in the peer's table.
		for (int st = 0; st < 41; st++)
			q->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode[st] = 4;
	}
};

TEST_F(RtPfeNhTest, UnicastAddLayoutAndTheHasNextHopBit)
{
	nh_fixture f;
	EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PFE, 6), &rt_pfe_nh_update);
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 1);
	wire_msg w = one();
	ASSERT_EQ(w.type, IPC_MSG_TYPE_NHDB);
	EXPECT_EQ(w.subtype, NH_IPC_ADD);
	ASSERT_GE(w.payload.size(), NH_IPC_UNICAST_LEN);
	const uint8_t *m = w.payload.data();
	EXPECT_EQ(rd32(m + 44), 1234u);
	EXPECT_EQ(rd32(m + 52), 77u);
	EXPECT_EQ(rd16(m + 272), 32) << "IPv4 address bits";
	EXPECT_EQ(m[12], 10);
	EXPECT_EQ(m[15], 3);
	EXPECT_EQ(m[16], 0) << "one byte beyond the address, zero";
	EXPECT_EQ(m[274], RNH_UNICAST);
	EXPECT_EQ(m[275], 2) << "inet protocol";
	EXPECT_EQ(m[276], 0);
	// The mask has one bit for each engine that was sent the next hop. This engine has index 0, so
	// its bit is 1.
	EXPECT_EQ(f.rec.has_nh_mask, 1u);
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_CHG, f.record(), nullptr), 1);
	EXPECT_EQ(one().subtype, NH_IPC_CHANGE);
	// A next hop without an address sends none.
	f.nh->rnh_addr = nullptr;
	// The length in bits is what tells the engine that there is no address, since the address
	// bytes are present in any case and are then zero.
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 1);
	w = one();
	EXPECT_EQ(rd16(w.payload.data() + 272), 0);
	EXPECT_EQ(w.payload[12], 0);
}

// The link-layer channel of a frame-relay next hop: the DLCI of its
// header, or, on a device whose channel table has entries, the channel of
// the unit's circuit for that DLCI (none: 0).
ifvc dlci_100_circuit;
const fr_dlci_ops fr_circuits = {
    nullptr, nullptr, nullptr,
    [](ifl *, uint32_t value, int type) {
	    return type == 0 && value == 100 ? &dlci_100_circuit : nullptr;
    },
    [](const ifvc *) { return uint32_t(1100); },
};

TEST_F(RtPfeNhTest, AFrameRelayHeaderNamesItsDlciOrTheCircuitsChannel)
{
	// A static initialiser runs the interface setup only once, however often this test is repeated
	// in one process.
	static const bool tables = (ifinit(nullptr), true);
	(void)tables;
	nh_fixture f;
	strcpy(f.dev.ifd_name, "t1-0/0/9");
	f.dev.ifd_type = 13;
	ASSERT_EQ(ifd_attach(&f.dev), 0);
	// The fixture's 77 is dropped before the unit is attached. The messages below take the index
	// the unit has afterwards, which is why the lambda reads it at each call.
	f.unit.ifl_index = 0;
	f.unit.ifl_encaps = 2;
	ASSERT_EQ(ifl_attach(&f.dev, &f.unit, 0), 0);
	ASSERT_EQ(if_pfe_context_alloc(&f.dev, nullptr, 0), 0);
	ASSERT_EQ(if_pfe_alloc_ifc(&f.dev, IFC_ALLOC_MAP, nullptr), 0);
	const fr_dlci_ops *was = fr_dlci_service;
	fr_dlci_service = &fr_circuits;
	auto channel = [&](const std::vector<uint8_t> &hdr) {
		EXPECT_EQ(rt_msg_nh_internal(p, NH_IPC_ADD, 2, uint8_t(hdr.size()), hdr.data(), f.nh,
		    RNH_UNICAST, f.unit.ifl_index, nullptr, 0, 0, 0, 0, nullptr), 0);
		return rd16(one().payload.data() + 60);
	};
	// A two-byte frame-relay header splits the DLCI: the upper 6 bits of the first byte and the
	// upper 4 of the second. 0x18, 0x41 gives 6 * 16 + 4 = 100 and 0x18, 0x51 gives 101.
	const std::vector<uint8_t> dlci100 = {0x18, 0x41}, dlci101 = {0x18, 0x51};
	EXPECT_EQ(channel(dlci100), 100) << "an empty table: the DLCI";
	// Raising the count is enough to make the table look used, and the channel then comes from the
	// circuit. With a used table a DLCI without a circuit gives 0 and does not fall back to its
	// own number.
	if_pfe_ifc_of(&f.dev)->ifc_nchans = 1;
	EXPECT_EQ(channel(dlci100), 1100) << "the circuit's channel";
	EXPECT_EQ(channel(dlci101), 0) << "a DLCI without a circuit";
	// The count goes back to 0 before the table is released, as it was raised by hand and no
	// channel stands behind it. Unit and device then go in the reverse order of their attaching.
	if_pfe_ifc_of(&f.dev)->ifc_nchans = 0;
	fr_dlci_service = was;
	(void)if_pfe_free_ifc(&f.dev);
	if_pfe_context_free(&f.dev);
	ifl_detach(&f.unit);
	ifd_detach(&f.dev);
}

TEST_F(RtPfeNhTest, SkippedRecordsAndTheDeleteIdentity)
{
	nh_fixture f;
	struct row {
		const char *name;
		uint8_t af, pfe, type;
	};
	const row rows[] = {
	    {"never reported", 2, 0, RNH_UNICAST},
	    {"family 59", 59, 1, RNH_UNICAST},
	    {"type 16", 2, 1, RNH_PROHIBIT},
	};
	// Each of the three reasons is tried alone, with the other two fields valid. The record is
	// finished with in each case, so a next hop the engine cannot use does not hold up those
	// behind it.
	for (const row &r : rows) {
		f.nh->rnh_af = r.af;
		f.nh->rnh_pfe = r.pfe;
		f.nh->rnh_type = r.type;
		EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 1) << r.name;
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_TRUE(sent.empty()) << r.name;
	}
	// A delete of a never-reported next hop asks for an acknowledgement.
	f.rec.ifs.rts_ifs_ptr = nullptr;
	f.rec.deleted = 1;
	f.rec.del = {};
	f.rec.del.rnh_type = RNH_UNICAST;
	f.rec.del.rnh_af = 2;
	f.rec.del.rnh_index = 99;
	// 0xffff means that the next hop has no interface list. With a list number, as in the last
	// case here, the list's delete replaces the next hop's own.
	f.rec.del.listidx = 0xffff;
	p->pfe_ack_required = 0;
	const int saved = pfe_platform_ack_required;
	// Turned on only around the call. The engine was never told of the next hop, so nothing is
	// sent, yet the peer is left marked as owing an acknowledgement.
	pfe_platform_ack_required = 1;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_DEL, f.record(), nullptr), 1);
	pfe_platform_ack_required = saved;
	EXPECT_EQ(p->pfe_ack_required, 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	f.rec.del.rnh_pfe = 1;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_DEL, f.record(), nullptr), 1);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, NH_IPC_DELETE);
	EXPECT_EQ(rd32(w.payload.data()), 99u);
	// An interface-list next hop sends only its list delete.
	f.rec.del.rnh_type = RNH_IFLIST;
	f.rec.del.listidx = 7;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_DEL, f.record(), nullptr), 1);
	w = one();
	EXPECT_EQ(w.subtype, NH_IPC_DELETE_IFL_LIST);
	EXPECT_EQ(rd16(w.payload.data()), 4);
	EXPECT_EQ(rd16(w.payload.data() + 2), 7);
}

TEST_F(RtPfeNhTest, KindsOfOtherLayersAreRefusedWithoutStallingTheQueue)
{
	// A hold next hop goes out as itself; a resolve next hop names no
	// resolve route and a flood next hop no members, so they send nothing.
	struct row {
		uint8_t type;
		uint16_t subtype;	// 0: nothing sent
	};
	// For these kinds a missing resolve route or member list is no error: the update returns 1,
	// and the record does not block the queue. A hold next hop uses the ordinary add with its own
	// type byte.
	const row rows[] = {{RNH_HOLD, NH_IPC_ADD}, {RNH_RESOLVE, 0}, {RNH_FLOOD, 0}};
	for (const row &r : rows) {
		nh_fixture f(r.type);
		EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 1) << int(r.type);
		EXPECT_EQ(peer_flush(p), 0);
		if (r.subtype == 0) {
			EXPECT_TRUE(sent.empty()) << int(r.type);
		} else {
			ASSERT_EQ(sent.size(), 1u) << int(r.type);
			EXPECT_EQ(sent[0].subtype, r.subtype);
			EXPECT_EQ(sent[0].payload[274], r.type);
		}
		sent.clear();
	}
	nh_fixture d(RNH_CRYPTO);
	d.rec.ifs.rts_ifs_ptr = nullptr;
	d.rec.deleted = 1;
	d.rec.del.rnh_type = RNH_CRYPTO;
	d.rec.del.rnh_af = 2;
	d.rec.del.rnh_pfe = 1;
	d.rec.del.listidx = 0xffff;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_DEL, d.record(), nullptr), 1);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, NH_IPC_DELETE) << "a crypto next hop's delete is an ordinary one";
	nh_fixture f(RNH_MCHILD);
	// An unknown type is treated otherwise than a kind that has nothing to send: 0 keeps the
	// record pending, and the change routine reports EINVAL.
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 0) << "unknown type";
	EXPECT_EQ(rt_pfe_nh_update_change(p, f.nh, nullptr, 2), EINVAL);
}

// A crypto next hop goes out as ADD CRYPTO NEXTHOP: its index, the index
// of the encrypting next hop behind it and the security association's
// name with its NUL; it has no change form.
TEST_F(RtPfeNhTest, CryptoNextHopNamesItsEncryptingNextHopAndAssociation)
{
	rnh encrypt = {};
	encrypt.rnh_index = 900;
	struct row {
		const char *name;
		rnh *encrypt;
		uint32_t encrypt_index;
	};
	// 31 characters are the longest name the strncpy below keeps; the zeroed structure supplies
	// the NUL after it.
	const std::string longest(31, 'x');
	const row rows[] = {{"sa-east", &encrypt, 900}, {"", &encrypt, 900},
	    {longest.c_str(), nullptr, 0}};
	for (const row &r : rows) {
		nh_fixture f(RNH_CRYPTO);
		ipsec_crypto_rnh c = {};
		c.nh = *f.nh;
		c.encrypt_nh = r.encrypt;
		std::strncpy(c.sa_name, r.name, sizeof c.sa_name - 1);
		f.nh = &c.nh;
		// The next hop was copied into the larger structure, so the record has to point to the
		// copy. Through the old pointer the routine would find the fixture's storage, which holds
		// no crypto fields.
		f.rec.ifs.rts_ifs_ptr = &c.nh.rnh_ifstate;
		EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 1) << r.name;
		wire_msg w = one();
		// The length byte counts the NUL, so an empty name has length 1 and "sa-east" 8.
		const size_t n = strlen(r.name) + 1;
		EXPECT_EQ(w.type, IPC_MSG_TYPE_NHDB);
		EXPECT_EQ(w.subtype, NH_IPC_ADD_CRYPTO);
		ASSERT_GE(w.payload.size(), 12 + n) << r.name;
		const uint8_t *m = w.payload.data();
		EXPECT_EQ(rd32(m), 1234u);
		EXPECT_EQ(rd32(m + 4), r.encrypt_index);
		EXPECT_EQ(m[8], n);
		EXPECT_EQ(m[9] | m[10] | m[11], 0);
		EXPECT_EQ(std::string(reinterpret_cast<const char *>(m + 12)), r.name);
		EXPECT_EQ(m[12 + n - 1], 0) << "the name's NUL travels";
		// A change is refused with EINVAL for each of the rows, since a crypto next hop is told to
		// an engine only by an add or a delete.
		EXPECT_EQ(rt_pfe_nh_update_change(p, &c.nh, nullptr, 2), EINVAL);
	}
	// Only a crypto next hop has an association to name.
	nh_fixture u;
	EXPECT_EQ(rt_msg_add_crypto_nh(p, 1, u.nh), EINVAL);
	// An engine that does not take the subtype is sent nothing.
	nh_fixture f(RNH_CRYPTO);
	ipsec_crypto_rnh c = {};
	c.nh = *f.nh;
	// Only this subtype is closed. The call still returns 0, so a record for an engine that knows
	// no crypto next hops counts as done.
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode[NH_IPC_ADD_CRYPTO] = 0;
	EXPECT_EQ(rt_msg_add_crypto_nh(p, 1, &c.nh), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
}

// A service next hop marks its members and itself for the engines and
// goes out as ADD SERVICE NH; it has no change form.
TEST_F(RtPfeNhTest, ServiceNextHopMembersAndMessage)
{
	nh_fixture m1, m2;
	// The members start unmarked, so the marks seen after the call were made through the service
	// next hop.
	m1.nh->rnh_pfe = 0;
	m2.nh->rnh_pfe = 0;
	m1.nh->rnh_ifstate = nullptr;
	m2.nh->rnh_ifstate = nullptr;
	rnh_service sv = {};
	rts_rnh_ifstate rec = {};
	rnh *nh = &sv.base;
	nh->rnh_type = RNH_SERVICE;
	nh->rnh_index = 4321;
	nh->rnh_af = 2;
	sv.sv_cookie = 0xa1b2c3d4;
	sv.sv_key.sk_kind = 3;
	sv.sv_key.sk_flags = 0x41;
	strcpy(sv.sv_key.sk_name, "nat-pool");
	sv.sv_members[0] = m1.nh;
	sv.sv_members[1] = m2.nh;
	sv.sv_count = 2;
	rt_pfe_set_rnh_interesting(nh, 0);
	EXPECT_EQ(nh->rnh_pfe, 1);
	EXPECT_EQ(m1.nh->rnh_pfe, 1) << "every member of a service of several";
	EXPECT_EQ(m2.nh->rnh_pfe, 1);
	// A service of one member leaves its member alone.
	m1.nh->rnh_pfe = 0;
	nh->rnh_pfe = 0;
	// With one member the service marks only itself, although the second pointer is still in the
	// array: the count decides, not the pointers.
	sv.sv_count = 1;
	rt_pfe_set_rnh_interesting(nh, 0);
	EXPECT_EQ(nh->rnh_pfe, 1);
	EXPECT_EQ(m1.nh->rnh_pfe, 0);

	nh->rnh_ifstate = &rec.ifs;
	rec.ifs.rts_ifs_ptr = &nh->rnh_ifstate;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, NH_IPC_ADD_SERVICE);
	ASSERT_EQ(w.payload.size(), 28u) << "16 bytes, the name and its NUL, padded to 4";
	const uint8_t *b = w.payload.data();
	EXPECT_EQ(rd32(b), 4321u);
	EXPECT_EQ(rd32(b + 4), 0u) << "no table next hop";
	EXPECT_EQ(rd32(b + 8), 0xa1b2c3d4u);
	EXPECT_EQ(b[12], 2) << "inet protocol";
	EXPECT_EQ(b[13], 3);
	EXPECT_EQ(b[14], 0x41);
	EXPECT_EQ(std::string(reinterpret_cast<const char *>(b + 15)), "nat-pool");
	EXPECT_EQ(b[23], 0);
	// A name of the longest kind still ends in its NUL within one byte.
	memset(sv.sv_key.sk_name, 'x', sizeof(sv.sv_key.sk_name) - 1);
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1);
	w = one();
	ASSERT_GE(w.payload.size(), 15u + 65u);
	EXPECT_EQ(w.payload[15 + 64], 0);
	// No change form: the record stays pending with the error.
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_CHG, &rec.ifs, nullptr), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	// A peer that does not take the subtype is sent nothing, and done.
	p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_NHDB].stype_mode[NH_IPC_ADD_SERVICE] = 0;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, &rec.ifs, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
}

// The resolution exchange, aggregate and flood messages, field by field.
TEST_F(RtPfeNhTest, ResolveAggregateAndFloodLayouts)
{
	nh_fixture f(RNH_RESOLVE);
	f.nh->rnh_token = 0x1234;
	f.nh->rnh_afword0 = 0xbeef;
	ifa a = {};
	a.ifa_iff = &f.fam;
	// The resolve message names the interface, 77, and this address links the next hop to the
	// fixture's interface family and so to the unit.
	f.nh->rnh_ifa = &a;
	rt r = {};
	r.rt_plen = 20;
	r.rt_key[0] = 10;
	r.rt_key[1] = 20;
	r.rt_key[2] = 0x30;
	rnh hold = {};
	hold.rnh_index = 4321;
	const uint32_t members[3] = {11, 12, 13};
	const uint16_t p1[3] = {1, 2, 3}, p2[3] = {7, 8, 9};
	alignas(8) uint8_t fstore[sizeof(rnh_flood)] = {};
	auto *fl = reinterpret_cast<rnh_flood *>(fstore);
	uint32_t comps[2] = {51, 52};
	fl->base.rnh_type = RNH_FLOOD;
	fl->base.rnh_index = 50;
	fl->base.rnh_afword2 = 0x77;
	fl->rf_count = 2;
	fl->rf_members = comps;
	// The last of eight policers. They start at byte 8 and take 8 bytes each, so this one lies at
	// 8 + 7 * 8 = 64, and the member indexes follow at 72.
	fl->rf_policers[7] = {0xabcdef, 5, 6};

	struct row {
		const char *name;
		// Each sender gets all the objects and uses the ones it needs. The lambdas then capture
		// nothing and fit a plain function pointer.
		int (*send)(pfe_peer *, nh_fixture &, rt &, rnh &, rnh_flood &, const uint32_t *,
		    const uint16_t *, const uint16_t *);
		uint16_t subtype;
		// The sizes include the rounding. A /20 has 3 key bytes, so resolve is 16 + 3, sent as 20,
		// and resolve to forward 6 + 3, sent as 12. An aggregate has 12 bytes and 8 for each
		// member: 36 for three, 20 for one.
		uint32_t size;
		std::vector<std::pair<uint32_t, uint32_t>> u32s;	// offset, value
		std::vector<std::pair<uint32_t, uint16_t>> u16s;
		std::vector<std::pair<uint32_t, uint8_t>> u8s;
	};
	const row rows[] = {
	    {"resolve",
		[](pfe_peer *q, nh_fixture &x, rt &rr, rnh &, rnh_flood &, const uint32_t *,
		    const uint16_t *, const uint16_t *) {
			return rt_msg_add_resolve_nh(q, 2, &rr, x.nh);
		},
		NH_IPC_ADD_RESOLVE, 20, {{0, 1234}, {4, 77}}, {{8, 0xbeef}, {10, 20}, {12, 0x1234}},
		{{14, 2}, {16, 10}, {17, 20}, {18, 0x30}, {19, 0}}},
	    {"resolve to forward",
		[](pfe_peer *q, nh_fixture &, rt &rr, rnh &, rnh_flood &, const uint32_t *,
		    const uint16_t *, const uint16_t *) {
			return rt_msg_resolve_to_forward(q, &rr, 99);
		},
		NH_IPC_RESOLVE_FWD, 12, {{0, 99}}, {{4, 20}}, {{6, 10}, {8, 0x30}}},
	    {"resolve to hold",
		[](pfe_peer *q, nh_fixture &, rt &rr, rnh &h, rnh_flood &, const uint32_t *,
		    const uint16_t *, const uint16_t *) {
			return rt_msg_resolve_to_hold(q, &rr, &h, 98);
		},
		NH_IPC_RESOLVE_TO_HOLD, 16, {{0, 98}, {4, 4321}}, {{8, 0}, {10, 20}},
		{{12, 10}, {14, 0x30}}},
	    {"aggregate add",
		[](pfe_peer *q, nh_fixture &, rt &, rnh &, rnh_flood &, const uint32_t *m,
		    const uint16_t *a1, const uint16_t *a2) {
			return rt_msg_add_aggregate_nh(q, 60, 3, 88, 6, m, a1, a2);
		},
		NH_IPC_ADD_AGGREGATE, 36, {{0, 88}, {4, 60}, {12, 11}, {28, 13}}, {{8, 3}, {32, 3},
		    {34, 9}}, {{10, 6}}},
	    {"aggregate change",
		[](pfe_peer *q, nh_fixture &, rt &, rnh &, rnh_flood &, const uint32_t *m,
		    const uint16_t *a1, const uint16_t *a2) {
			return rt_msg_change_aggregate_nh(q, 60, 1, 88, 2, m, a1, a2);
		},
		NH_IPC_CHANGE_AGGREGATE, 20, {{4, 60}, {12, 11}}, {{16, 1}, {18, 7}}, {}},
	    {"aggregate delete",
		[](pfe_peer *q, nh_fixture &, rt &, rnh &, rnh_flood &, const uint32_t *m,
		    const uint16_t *, const uint16_t *) {
			return rt_msg_delete_agg_nh(q, 60, 3, m);
		},
		NH_IPC_DELETE_AGGREGATE, 20, {{0, 60}, {8, 11}, {16, 13}}, {{4, 3}}, {}},
	    {"flood add",
		[](pfe_peer *q, nh_fixture &, rt &, rnh &, rnh_flood &x, const uint32_t *,
		    const uint16_t *, const uint16_t *) {
			return rt_pfe_nh_update_add(q, &x.base, nullptr, 50);
		},
		NH_IPC_ADD_FLOOD, 80, {{0, 50}, {64, 0xabcdef}, {72, 51}, {76, 52}},
		{{4, 2}, {6, 0x77}}, {{68, 5}, {69, 6}}},
	    {"flood change",
		[](pfe_peer *q, nh_fixture &, rt &, rnh &, rnh_flood &x, const uint32_t *,
		    const uint16_t *, const uint16_t *) {
			return rt_pfe_nh_update_change(q, &x.base, nullptr, 50);
		},
		NH_IPC_CHANGE_FLOOD, 80, {{0, 50}}, {{4, 2}}, {}},
	};
	for (const row &c : rows) {
		// The objects are shared and not changed by the senders, so the rows do not depend on
		// their order. Each offset is checked in the bytes that left, after the flush.
		ASSERT_EQ(c.send(p, f, r, hold, *fl, members, p1, p2), 0) << c.name;
		wire_msg w = one();
		EXPECT_EQ(w.subtype, c.subtype) << c.name;
		ASSERT_EQ(w.payload.size(), c.size) << c.name << " (rounded up to 4)";
		for (auto [off, v] : c.u32s)
			EXPECT_EQ(rd32(w.payload.data() + off), v) << c.name << " @" << off;
		for (auto [off, v] : c.u16s)
			EXPECT_EQ(rd16(w.payload.data() + off), v) << c.name << " @" << off;
		for (auto [off, v] : c.u8s)
			EXPECT_EQ(w.payload[off], v) << c.name << " @" << off;
	}
	// A flood next hop without components, or another op, sends nothing.
	fl->rf_members = nullptr;
	EXPECT_EQ(rt_msg_send_flood_nh(p, 1, &fl->base), 0);
	fl->rf_members = comps;
	EXPECT_EQ(rt_msg_send_flood_nh(p, 3, &fl->base), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
}

TEST_F(RtPfeNhTest, LayerTwoAddressRequestPacksWhatFits)
{
	// Static because four entries refer to it and 8000 bytes are a lot for a stack. The entries
	// share one buffer, as only the lengths and the first byte matter.
	static uint8_t data[8000] = {};
	data[0] = 0xaa;
	// 4 + (8 + 8000) * 2 = 16020 fits; the third entry would reach the limit.
	const nh_l2addr_entry entries[] = {{0x01020304, 8000, 7, data}, {5, 8000, 8, data},
	    {6, 400, 9, data}, {7, 1, 1, data}};
	uint32_t n = 0;
	// The count is an output of its own: the caller learns how many entries fit even when the call
	// fails for lack of a peer.
	EXPECT_EQ(rt_msg_send_l2addr_nhmsg(nullptr, entries, 4, &n), EINVAL);
	EXPECT_EQ(n, 2u) << "counted before the peer check";
	ASSERT_EQ(rt_msg_send_l2addr_nhmsg(p, entries, 4, &n), 0);
	EXPECT_EQ(n, 2u);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, NH_IPC_L2ADDR);
	ASSERT_EQ(w.payload.size(), 4u + 2 * 8008);
	EXPECT_EQ(rd16(w.payload.data()), 2);
	EXPECT_EQ(rd32(w.payload.data() + 4), 0x01020304u);
	EXPECT_EQ(rd16(w.payload.data() + 8), 8000);
	EXPECT_EQ(w.payload[10], 7);
	EXPECT_EQ(w.payload[12], 0xaa);
	EXPECT_EQ(rd32(w.payload.data() + 4 + 8008), 5u);
	// The rest goes in the next message; a 1-byte entry pads to 4.
	ASSERT_EQ(rt_msg_send_l2addr_nhmsg(p, entries + 2, 2, &n), 0);
	EXPECT_EQ(n, 2u);
	w = one();
	EXPECT_EQ(w.payload.size(), 4u + 408 + 12);
}

TEST_F(RtPfeNhTest, ListIndirectAndTableNextHops)
{
	// A unilist of 17 members goes out with 16.
	alignas(8) uint8_t lstore[sizeof(rnhlist) + 17 * sizeof(rnhlist_member)] = {};
	auto *list = reinterpret_cast<rnhlist *>(lstore);
	rnh members[17] = {};
	list->base.rnh_type = RNH_UNILIST;
	list->base.rnh_index = 300;
	list->rl_count = 17;
	for (int i = 0; i < 17; i++) {
		members[i].rnh_index = 400 + i;
		// Each member's values can be told from its place: index 400 + i and the two numbers i + 1
		// and 2 * i. The last one sent, i = 15, must therefore show 415, 16 and 30, and i = 16
		// must be missing.
		list->rl_members[i] = {&members[i], uint16_t(i + 1), uint16_t(2 * i)};
	}
	EXPECT_EQ(rt_pfe_nh_update_add(p, &list->base, nullptr, 2), 0);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, NH_IPC_ADD_UNILIST);
	ASSERT_EQ(w.payload.size(), 12u + 16 * 8);
	EXPECT_EQ(rd32(w.payload.data()), 300u);
	EXPECT_EQ(rd16(w.payload.data() + 4), 16);
	EXPECT_EQ(w.payload[8], 2);
	EXPECT_EQ(rd32(w.payload.data() + 12 + 8 * 15), 415u);
	EXPECT_EQ(rd16(w.payload.data() + 12 + 8 * 15 + 4), 16);
	EXPECT_EQ(rd16(w.payload.data() + 12 + 8 * 15 + 6), 30);
	// Returns success without a message, unlike the crypto and service kinds, whose change is an
	// error. The record is finished with and the engine keeps the list it has.
	EXPECT_EQ(rt_pfe_nh_update_change(p, &list->base, nullptr, 2), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "a unilist change sends nothing";

	rnhindr ind = {};
	ind.base.rnh_type = RNH_INDIRECT;
	ind.base.rnh_index = 500;
	ind.base.rnh_flags = 0x80;
	ind.base.rnh_afword2 = 0xabcd;
	// The message gives the index of the next hop that the indirect one leads to, so this is how
	// an engine learns of a new target without hearing of each route.
	ind.ind_fwd = &members[0];
	EXPECT_EQ(rt_pfe_nh_update_change(p, &ind.base, nullptr, 2), 0);
	w = one();
	EXPECT_EQ(w.subtype, NH_IPC_CHANGE_INDIRECT);
	EXPECT_EQ(rd32(w.payload.data() + 4), 400u);
	EXPECT_EQ(rd32(w.payload.data() + 8), 0xabcdu);
	// The flag 0x80 of the next hop does not travel as it is; it appears in the message as 0x0800.
	EXPECT_EQ(rd16(w.payload.data() + 12), 0x0800);

	rtb t = {};
	t.rtb_index = 9;
	t.rtb_af = 28;
	rnh_table_nh tn = {};
	tn.base.rnh_type = RNH_TABLE;
	tn.base.rnh_index = 600;
	tn.rnht_table = &t;
	EXPECT_EQ(rt_pfe_nh_update_add(p, &tn.base, nullptr, 28), 0);
	w = one();
	EXPECT_EQ(w.subtype, NH_IPC_ADD_TABLE);
	EXPECT_EQ(rd16(w.payload.data() + 4), 9);
	EXPECT_EQ(w.payload[6], rt_pfe_af_to_proto(28));
}

// Two engines of a type that waits for the home engine of a port.
TEST_F(RtPfeNhTest, UnicastWaitsForTheHomeEngine)
{
	pfe_peer *home = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 11, 1);
	ASSERT_NE(home, nullptr);
	// The second engine is put together by hand. It needs a socket and the online state to count
	// as reachable, slot 3 to be the home of the device below, and its place in the listener table
	// to be found.
	ASSERT_EQ(peertype_init(home), 0);
	home->pfe_so = reinterpret_cast<socket *>(fake_socket);
	home->pfe_mgmt_state = PFE_STATE_ONLINE;
	home->pfe_slot = 3;
	pfe_listeners[1] = home;
	home->pfe_listener_slot = &pfe_listeners[1];
	take_nh(home);
	nh_fixture f;
	f.dev.ifd_fpc = 3;
	ASSERT_TRUE(peertype_is_capab(11, 8));
	// The engine at slot 3 has not been sent this next hop yet, so the other one is held back. 0
	// keeps the record pending, and pfe_pause_ctx remembers for whom it waits.
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 0) << "held back";
	EXPECT_EQ(p->pfe_pause_ctx, home);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(rt_pfe_nh_update(home, IFS_OP_ADD, f.record(), nullptr), 1);
	// The home engine never waits for itself. Its index is 1, so its bit is 2, and with the bit of
	// engine 0 the mask becomes 3 further down.
	EXPECT_EQ(f.rec.has_nh_mask, 2u);
	EXPECT_EQ(peer_flush(home), 0);
	EXPECT_EQ(sent.size(), 1u);
	sent.clear();
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, f.record(), nullptr), 1) << "the home has it";
	EXPECT_EQ(p->pfe_pause_ctx, nullptr);
	EXPECT_EQ(one().subtype, NH_IPC_ADD);
	EXPECT_EQ(f.rec.has_nh_mask, 3u);

	// Each waiting for the other: the second finds itself and goes on.
	nh_fixture g;
	g.dev.ifd_fpc = 3;
	// The home engine is made to wait for this one. If this one waited as well, neither would go
	// on, so the check follows the chain of waiting peers, meets itself and sends.
	home->pfe_pause_ctx = p;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, g.record(), nullptr), 1);
	EXPECT_EQ(one().subtype, NH_IPC_ADD);
	// A tagged next hop needs no home check.
	nh_fixture h;
	h.dev.ifd_fpc = 3;
	home->pfe_pause_ctx = nullptr;
	h.nh->rnh_kflags |= RNHKF_IS_TAG;
	// The first byte behind the next hop is the tag's operation, 2 for a push. The flag set above
	// tells the routine that a tag is there.
	reinterpret_cast<uint8_t *>(h.nh + 1)[0] = 2;
	EXPECT_EQ(rt_pfe_nh_update(p, IFS_OP_ADD, h.record(), nullptr), 1);
	{
		wire_msg w = one();
		EXPECT_EQ(w.payload[275], 4) << "inet push";
		// Label 0 with the bottom bit and a time to live of 255: 0x100 + 0xff = 0x1ff.
		EXPECT_EQ(rd32(w.payload.data()), 0x1ffu) << "the label word as the first value";
		EXPECT_EQ(w.payload[277], 1);
	}
	// Taken out of the listener table first, so that the table does not keep a pointer to a freed
	// peer.
	pfe_listeners[1] = nullptr;
	pfe_peer_free(home);
}

// Line-card chassis (type 12) wait for the chassis serving the next hop's
// slot; their bits are their indexes within the type.
TEST_F(RtPfeNhTest, LineCardChassisWaitForTheHomeChassis)
{
	static peertype_attr lcc_attr = {0x1c, 16};
	ASSERT_EQ(peertype_register(12, pfe_init, &lcc_attr), 12);
	pfe_peer *home = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 12, 0);
	pfe_peer *other = pfe_peer_alloc(PFE_PEER_CLASS_PFE, 12, 1);
	ASSERT_NE(home, nullptr);
	ASSERT_NE(other, nullptr);
	// Listener number and index differ here: the home is listener 1 with index 0, the other
	// listener 2 with index 1. Their mask bits are 1 and 2, which shows that the index within the
	// type is used.
	for (auto [q, i] : {std::pair{home, 1}, std::pair{other, 2}}) {
		q->pfe_type = 12;
		q->pfe_index = uint32_t(i - 1);
		q->pfe_slot = q == home ? 3 : 4;
		q->pfe_mgmt_state = PFE_STATE_ONLINE;
		q->pfe_so = reinterpret_cast<socket *>(fake_socket);
		pfe_listeners[i] = q;
		q->pfe_listener_slot = &pfe_listeners[i];
	}
	nh_fixture f;
	f.dev.ifd_fpc = 3;
	ASSERT_EQ(peer_type_slot_to_peer(12, 3), home);
	const int saved = rnh_lcc_unicast_pause_interval;
	struct step {
		const char *name;
		pfe_peer *peer;
		int result;
		uint32_t mask;
		pfe_peer *waits_for;
	};
	// The steps work on one next hop and build on each other, so their order matters. The chassis
	// that is not home is stopped twice, first because the home lacks the next hop, and then once
	// more after the home has it; its bit is set at that second stop, and the next try passes. An
	// engine of another type neither waits nor sets a bit.
	const step steps[] = {
	    {"not the home, home lacks it", other, EWOULDBLOCK, 0, home},
	    {"the home itself", home, 0, 1, nullptr},
	    {"home has it: one pause", other, EWOULDBLOCK, 3, nullptr},
	    {"then it goes", other, 0, 3, nullptr},
	    {"an engine of another type", p, 0, 3, nullptr},
	};
	for (const step &s : steps) {
		// Cleared before each step, so that the value checked afterwards is the one this step left
		// and not an older wait.
		s.peer->pfe_pause_ctx = nullptr;
		EXPECT_EQ(rt_pfe_nh_home_lcc_check(s.peer, f.nh), s.result) << s.name;
		EXPECT_EQ(f.rec.has_nh_mask, s.mask) << s.name;
		EXPECT_EQ(s.peer->pfe_pause_ctx, s.waits_for) << s.name;
	}
	// Without a pause interval, the home holding it is enough.
	nh_fixture g;
	g.dev.ifd_fpc = 3;
	// An interval of 0 takes out the extra pause, so the second chassis passes at its first try
	// and both bits are set.
	rnh_lcc_unicast_pause_interval = 0;
	EXPECT_EQ(rt_pfe_nh_home_lcc_check(home, g.nh), 0);
	EXPECT_EQ(rt_pfe_nh_home_lcc_check(other, g.nh), 0);
	EXPECT_EQ(g.rec.has_nh_mask, 3u);
	// Waiting for each other: the walk finds the ring and goes on.
	nh_fixture h;
	h.dev.ifd_fpc = 3;
	// This next hop is new and the home lacks it, which would normally stop the other chassis. The
	// home already waits for it, so it goes on.
	home->pfe_pause_ctx = other;
	EXPECT_EQ(rt_pfe_nh_home_lcc_check(other, h.nh), 0);
	// A slot past the platform's limit needs no home.
	h.dev.ifd_fpc = 250;
	EXPECT_EQ(rt_pfe_nh_home_lcc_check(other, h.nh), 0);
	rnh_lcc_unicast_pause_interval = saved;
	pfe_listeners[1] = pfe_listeners[2] = nullptr;
	pfe_peer_free(home);
	pfe_peer_free(other);
	(void)peertype_unregister(12);
}

TEST_F(RtPfeNhTest, EngineMessagesAreChecked)
{
	ipc_msg_hdr h = {IPC_MSG_TYPE_NHDB, NH_IPC_BULK_STATS, 0, 0, 0};
	uint8_t payload[64] = {};
	EXPECT_EQ(rt_pfe_nh_msg_handler(p, &h, payload, 16), EINVAL) << "short reply";
	// The request id is at bytes 8 and 9, high byte first, so this makes an id that no request
	// has.
	payload[8] = 0x7f;
	EXPECT_EQ(rt_pfe_nh_msg_handler(p, &h, payload, 32), ENOENT) << "unknown request";
	h.error = 3;
	h.subtype = NH_IPC_ADD;
	// A report with its error byte set is looked at before the length, so 8 bytes are enough here.
	EXPECT_EQ(rt_pfe_nh_msg_handler(p, &h, payload, 8), 0) << "a failure report, logged";
	h.error = 0;
	h.subtype = 22;
	// Also passes without a peer, as the subtype is not one that has to answer anybody.
	EXPECT_EQ(rt_pfe_nh_msg_handler(nullptr, &h, payload, 0), 0);
	h.type = IPC_MSG_TYPE_ROUTE;
	EXPECT_EQ(rt_pfe_nh_msg_handler(p, &h, payload, 0), EOPNOTSUPP);
}

TEST_F(RtPfeNhTest, BulkStatisticsAskInNumberedMessagesAndSumTheTotals)
{
	pfestat_init();
	nhid_init(256, 192);
	nhid_set_maxidx(NHID_DEFAULT_MAXIDX);
	// The number of next hops asked about in one message follows from the largest message that
	// goes out unfragmented. The test computes it too, so it needs exactly two messages at any
	// such size.
	const uint32_t per_msg = (pfe_ipc_unfrag_max_size() - 33) / 24;
	std::vector<rnh *> nhs;
	std::vector<uint32_t> idx;
	// Two more than one message holds, so that the second message is neither empty nor full.
	for (uint32_t i = 0; i < per_msg + 2; i++) {
		rnh *x = rnh_alloc2(sizeof(rnh), 0, 0);
		ASSERT_NE(x, nullptr);
		x->rnh_type = RNH_UNICAST;
		nhs.push_back(x);
		idx.push_back(x->rnh_index);
	}
	rnh *nh = nhs[0];
	EXPECT_EQ(rt_pfe_nh_get_stats(nullptr, 1, nh, idx.data(), 0, 0), EINVAL)
	    << "no routing-socket request being served";
	rts_asker asker = {nullptr, 1, nullptr, nullptr};
	EXPECT_EQ(rt_pfe_nh_get_stats(&asker, 1, nullptr, idx.data(), 0, 0), ENOENT);
	// Only some kinds have counters to ask for; discard is refused. The type is put back because
	// the same next hop leads the requests that follow.
	nh->rnh_type = RNH_DISCARD;
	EXPECT_EQ(rt_pfe_nh_get_stats(&asker, 1, nh, idx.data(), 0, 0), EINVAL);
	nh->rnh_type = RNH_UNICAST;
	// An index that names no next hop: nothing sent, the request gone.
	uint32_t bad[2] = {idx[0], 999999};
	EXPECT_EQ(rt_pfe_nh_get_stats(&asker, 2, nh, bad, 0, 0), ENOENT);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(pfestat_stats.in_table, 0u);
	// More next hops than one message holds: two numbered messages, and
	// without answers the request times out.
	int lifetime = pfestat_timo_lifetime;
	pfestat_timo_lifetime = 5;
	asker.seq = 7;
	EXPECT_EQ(rt_pfe_nh_get_stats(&asker, uint16_t(idx.size()), nh, idx.data(), 1, 2),
	    ETIMEDOUT);
	pfestat_timo_lifetime = lifetime;
	EXPECT_EQ(pfestat_stats.in_table, 0u);
	ASSERT_EQ(sent.size(), 2u);
	for (uint32_t k = 0; k < 2; k++) {
		const wire_msg &w = sent[k];
		uint32_t n = k == 0 ? per_msg : 2;
		EXPECT_EQ(w.subtype, NH_IPC_BULK_STATS);
		ASSERT_EQ(w.length, 12 + 4 * n);
		EXPECT_EQ(rd16(&w.payload[0]), n);
		EXPECT_EQ(rd16(&w.payload[2]), 1);
		EXPECT_EQ(rd32(&w.payload[4]), k + 1) << "numbered from 1";
		// The second message goes on where the first stopped: its first index is entry per_msg of
		// the list.
		EXPECT_EQ(rd32(&w.payload[12]), idx[k * per_msg]);
		EXPECT_EQ(rd32(&w.payload[12 + 4 * (n - 1)]), idx[k * per_msg + n - 1]);
	}
	sent.clear();
	// The engines' answers, each message's totals summed once.
	rnhs_req *rq = nullptr;
	ASSERT_EQ(nh_pfestats_req_alloc(&asker, &rq), 0);
	rq->index = nh->rnh_index;
	// The sums start from the kernel's own counters. With both answers they become 10 +
	// 0x100000000 + 1 = 0x10000000b and 20 + 6 + 2 = 28.
	rq->counter_a = 10;
	rq->counter_b = 20;
	rq->last_msgno = 2;
	// One answer is expected for each message number, so the request stays in its waiting state
	// until both 1 and 2 have come.
	ASSERT_EQ(pfestat_req_expect(&rq->head, IPC_MSG_TYPE_NHDB, NH_IPC_BULK_STATS, 1, 1), 0);
	ASSERT_EQ(pfestat_req_expect(&rq->head, IPC_MSG_TYPE_NHDB, NH_IPC_BULK_STATS, 2, 1), 0);
	// Builds a reply of 32 bytes: the message number at 4, the request id at 8 and the two totals
	// at 16 and 24, all with their high byte first. The length can be given apart, to play a reply
	// that was cut short.
	auto answer = [&](uint32_t msgno, uint16_t id, uint64_t a, uint64_t b, uint32_t len = 32) {
		uint8_t pl[32] = {};
		for (int i = 0; i < 4; i++)
			pl[4 + i] = uint8_t(msgno >> (24 - 8 * i));
		pl[8] = uint8_t(id >> 8);
		pl[9] = uint8_t(id);
		for (int i = 0; i < 8; i++) {
			pl[16 + i] = uint8_t(a >> (56 - 8 * i));
			pl[24 + i] = uint8_t(b >> (56 - 8 * i));
		}
		ipc_msg_hdr h = {IPC_MSG_TYPE_NHDB, NH_IPC_BULK_STATS, uint16_t(len), 0, 0};
		return rt_pfe_nh_msg_handler(p, &h, pl, len);
	};
	uint16_t id = rq->head.id;
	EXPECT_EQ(answer(1, id, 5, 6, 31), EINVAL) << "short";
	// Numbers outside 1 to last_msgno are dropped with 0 and not added. The unchanged counter
	// checked after them shows this.
	EXPECT_EQ(answer(0, id, 5, 6), 0) << "message 0 is no message of ours";
	EXPECT_EQ(answer(3, id, 5, 6), 0) << "nor one above the last sent";
	EXPECT_EQ(answer(1, uint16_t(id ^ 0x200), 5, 6), ENOENT) << "another id";
	EXPECT_EQ(rq->counter_a, 10u);
	EXPECT_EQ(answer(1, id, 0x100000000ull, 6), 0);
	EXPECT_EQ(pfestat_req_state(&rq->head), PFESTAT_STATE_WAITING);
	EXPECT_EQ(answer(2, id, 1, 2), 0);
	EXPECT_EQ(rq->counter_a, 0x10000000bull);
	EXPECT_EQ(rq->counter_b, 28u);
	EXPECT_EQ(pfestat_req_state(&rq->head), PFESTAT_STATE_COMPLETE);
	pfestat_req_destroy(&rq->head);
	// The next hops give their indexes back as they are freed, so this comes before the index
	// space is taken down.
	for (rnh *x : nhs)
		rnh_free(x);
	nhid_fini();
	pfestat_init();
}

} // namespace
} // namespace kernel

// ----- commit proposal numbers

namespace kernel {
namespace {

TEST(PfeCommitSeq, EpochsCountersAndTheirWraps)
{
	pfe_peer peer = {};
	// The upper 16 bits are the epoch and the lower 16 a counter. The 1 asks for a new epoch: 0
	// becomes 1, and the counter starts at 2, which gives 0x00010002.
	uint32_t s = pfe_peer_get_next_cp_seqno(&peer, 1, 0);
	EXPECT_EQ(s, 0x00010002u) << "a fresh peer's first proposal";
	s = pfe_peer_get_next_cp_seqno(&peer, 0, s);
	EXPECT_EQ(s, 0x00010003u);
	// At 0xffff the counter goes round within its epoch: 0x0001ffff is followed by 0x00010002, and
	// the epoch stays 1.
	EXPECT_EQ(pfe_peer_get_next_cp_seqno(&peer, 0, 0x0001ffffu), 0x00010002u)
	    << "0 and 1 are skipped";
	EXPECT_EQ(pfe_peer_get_next_cp_seqno(&peer, 0, 0x0007fffeu), 0x0007ffffu)
	    << "the epoch comes from the previous number";
	EXPECT_EQ(peer.pfe_cp_seq, 1);
	// The next epoch after 0xffff would be 0, which is passed over in favour of 1. The previous
	// number is not used when a new epoch begins.
	peer.pfe_cp_seq = 0xffff;
	EXPECT_EQ(pfe_peer_get_next_cp_seqno(&peer, 1, 0x12345678u), 0x00010002u)
	    << "epoch 0 never occurs";
	// A commit carries the number of its proposal unchanged.
	EXPECT_EQ(pfe_peer_get_next_cm_seqno(0x00030009u), 0x00030009u);
}

TEST(PfeCommitSeq, ReproposalIntervals)
{
	pfe_peer peer = {};
	const int saved[2] = {ifs_commit_pfe_frequency, ifs_commit_backupre_frequency};
	// With 100 ticks a second, 10 ticks between proposals are ten a second. Type 7 uses the other
	// setting and gets 2 ticks, which is fifty a second.
	EXPECT_EQ(pfe_commit_interval_ticks(&peer, 100), 10);
	peer.pfe_type = 7;
	EXPECT_EQ(pfe_commit_interval_ticks(&peer, 100), 2) << "the backup routing engine's rate";
	ifs_commit_backupre_frequency = 0;
	EXPECT_EQ(pfe_commit_interval_ticks(&peer, 100), 100) << "at least once a second";
	// 100 ticks divided by 1000 a second would round down to 0, so the result is raised to 1. A
	// setting of 0 is caught before the division and gives a whole second.
	ifs_commit_backupre_frequency = 1000;
	EXPECT_EQ(pfe_commit_interval_ticks(&peer, 100), 1) << "at most once a tick";
	ifs_commit_pfe_frequency = saved[0];
	ifs_commit_backupre_frequency = saved[1];
}

// ----- the class update vectors and the routing-engine class

TEST(PfeUpdateVectors, EverySlotSitsAtItsIfstateType)
{
	resync_class_pfe_init();
	resync_class_re_init();
	struct row {
		int type;
		// The record type is the index into each class's vector, so a routine in the wrong slot
		// would be handed records of another kind. Null means that the class takes no such
		// records, as with type 34, which only the routing engine gets.
		peer_update_fn pfe, re;
	};
	const row rows[] = {
	    {0, ifd_pfe_update, ifd_re_update},
	    {1, ifl_pfe_update, ifl_re_update},
	    {2, iff_pfe_update, iff_re_update},
	    {3, ifa_pfe_update, ifa_re_update},
	    {4, rtb_pfe_update, rtb_re_update},
	    {5, rt_pfe_prefix_update, rt_re_update},
	    {6, rt_pfe_nh_update, rnh_re_update},
	    {7, dfw_pfe_update, dfw_re_update},
	    {8, rt_class_pfe_update, ntbl_re_update},
	    {9, cos_fabric_pfe_update, cos_fabric_re_update},
	    {10, cos_policy_pfe_update, cos_policy_re_update},
	    {11, cos_red_pfe_update, cos_red_re_update},
	    {12, cos_rewrt_table_pfe_update, cos_rewrt_table_re_update},
	    {13, cos_rewrt_iflmap_pfe_update, cos_rewrt_iflmap_re_update},
	    {14, cos_class_table_pfe_update, cos_class_table_re_update},
	    {15, cos_class_iflmap_pfe_update, cos_class_iflmap_re_update},
	    {16, cos_policer_pfe_update, cos_policer_re_update},
	    {17, cos_shaper_pfe_update, cos_shaper_re_update},
	    {18, sample_pfe_update, sample_re_update},
	    {19, monitor_pfe_update, monitor_re_update},
	    {20, rtcos_pfe_update, rtcos_re_update},
	    {21, sysconf_pfe_update, sysconf_re_update},
	    {22, ifvp_pfe_update, ifvp_re_update},
	    {23, sadb_pfe_update, sadb_re_update},
	    {24, ifvc_pfe_update, ifvc_re_update},
	    {25, nullptr, nullptr},
	    {26, nullptr, nullptr},
	    {28, nullptr, nullptr},
	    {29, cos_global_pfe_update, cos_global_re_update},
	    {30, nullptr, nullptr},
	    {33, nullptr, nullptr},
	    {34, nullptr, pic_state_re_update},
	    {35, ksync_pfe_update, ksync_re_update},
	    {36, nullptr, nullptr},
	    {37, cos_fragmap_table_pfe_update, cos_fragmap_table_re_update},
	    {38, cos_fragmap_iflmap_pfe_update, cos_fragmap_iflmap_re_update},
	    {39, gencfg_pfe_update, gencfg_re_update},
	    {40, nullptr, nullptr},
	    {41, stp_pfe_update, stp_re_update},
	    {42, nullptr, nullptr},
	    {43, nullptr, nullptr},
	    {44, nullptr, nullptr},
	};
	for (const row &r : rows) {
		EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_PFE, r.type), r.pfe) << "type " << r.type;
		EXPECT_EQ(peer_get_update_fn(PFE_PEER_CLASS_RE, r.type), r.re) << "type " << r.type;
		// A type exists for the backup exactly when the routing-engine vector has a routine for
		// it. That is another question than the one below, where type 3 has no routine of its own
		// kind although it exists here.
		EXPECT_EQ(slave_update_vector_exists_for_ifstate(r.type), r.re != nullptr) << r.type;
	}
	EXPECT_EQ(peer_get_slave_update_vector(1), &ifl_slave_re_update);
	EXPECT_EQ(peer_get_slave_update_vector(2), &iff_slave_re_update);
	EXPECT_EQ(peer_get_slave_update_vector(6), &rnh_slave_re_update);
	EXPECT_EQ(peer_get_slave_update_vector(3), nullptr);
}

// Decodes the IDR routing-socket message that follows a routing-engine
// message's shim: the record of message type TYPE, or an empty one.
template <typename T>
T
decode_re_msg(const wire_msg &w, uint32_t type, uint32_t *marker)
{
	T out = {};
	*marker = 0;
	// The shim and the 12 bytes of header must be there before the marker and the length are read
	// from them. Otherwise the marker stays 0.
	if (w.payload.size() < sizeof(ipc_re_shim) + 12)
		return out;
	idltest::bytes b(w.payload.begin() + sizeof(ipc_re_shim), w.payload.end());
	memcpy(marker, b.data(), 4);
	uint32_t total = 0;
	memcpy(&total, b.data() + 4, 4);
	// The marker is reported even when it is another one, so a caller can tell the older TLV form,
	// 0x5011, from no message at all. Only the IDR form is decoded.
	if (*marker != 0x5022)
		return out;
	mbuf *m = idltest::chain(b);
	rts_msg env = {};
	idltest::counting_alloc a;
	// The length in the header does not count the header, so 12 is added to get the whole message.
	int32_t n = idr_decode_rts_msg_0(&env, m, 0, int32_t(total + 12), idltest::counting_alloc::alloc,
	    &a);
	if (n > 0 && env.rmsg_type == type && env.rmsg_body != nullptr)
		out = *static_cast<T *>(env.rmsg_body);
	// The record was copied as it is, and this releases what the decoder allocated. Callers
	// therefore use only values held in the record itself, not memory that it points to.
	idr_release_rts_msg_0(&env, idltest::counting_alloc::release, &a);
	idltest::drop(m);
	return out;
}

rtb_msg
decode_rtb(const wire_msg &w, uint32_t *marker)
{
	return decode_re_msg<rtb_msg>(w, RTM_TYPE_RTB, marker);
}

TEST_F(RtPfeTest, RoutingEngineTakesTablesAsRoutingSocketMessagesWithTheCookie)
{
	// Changing the class is enough to make the peer a routing engine for the update routines. Its
	// messages then start with a shim, which the decoder skips.
	p->pfe_class = PFE_PEER_CLASS_RE;
	rtb t = {};
	t.rtb_index = 6;
	t.rtb_af = 2;
	strcpy(t.rtb_name, "inet.6");
	rts_rtb_ifstate rec = {};
	rec.ifs.rts_ifs_ptr = &t.rtb_ifstate;
	t.rtb_ifstate = &rec.ifs;
	rts_rtb_del_ident del = {};
	del.index = 6;
	del.af = 2;
	struct row {
		const char *name;
		int op, issu;
		bool gone;
		uint32_t marker;	// 0: nothing sent
	};
	// The upgrade state selects the form: 5 gives TLV, 0 and 12 give IDR. A table that is gone is
	// sent only for a delete; a change of it is finished with silently.
	const row rows[] = {
	    {"add, IDR", IFS_OP_ADD, 0, false, 0x5022},
	    {"change, IDR", IFS_OP_CHG, 0, false, 0x5022},
	    {"add during an upgrade, TLV", IFS_OP_ADD, 5, false, 0x5011},
	    {"upgrade window ends at 11", IFS_OP_ADD, 12, false, 0x5022},
	    {"delete from the identity", IFS_OP_DEL, 0, true, 0x5022},
	    {"change of a table that is gone", IFS_OP_CHG, 0, true, 0},
	};
	for (const row &r : rows) {
		sysctl_issu_state = r.issu;
		rec.ifs.rts_ifs_ptr = r.gone ? nullptr : &t.rtb_ifstate;
		rec.del = r.gone ? &del : nullptr;
		EXPECT_EQ(rtb_re_update(p, r.op, &rec.ifs, nullptr), 1) << r.name;
		EXPECT_EQ(peer_flush(p), 0);
		ASSERT_EQ(sent.size(), r.marker != 0 ? 1u : 0u) << r.name;
		if (sent.empty())
			continue;
		EXPECT_EQ(sent[0].type, 9) << r.name;
		EXPECT_EQ(sent[0].subtype, 14) << r.name;
		uint32_t marker = 0;
		rtb_msg m = decode_rtb(sent[0], &marker);
		EXPECT_EQ(marker, r.marker) << r.name;
		if (marker == 0x5022) {
			// The handle in the message is the record's cookie, and looking it up must lead back
			// to this record. That is how an acknowledgement from the backup finds it.
			EXPECT_EQ(rts_ifstate_cookie_lookup(m.rtbm_handle), &rec.ifs) << r.name;
			EXPECT_EQ(m.rtbm_hdr.rtm_op, r.op) << r.name;
			EXPECT_EQ(m.rtbm_table_idx, 6) << r.name;
		}
		sent.clear();
	}
	sysctl_issu_state = 0;
}

// The engines' derived next hops are not propagated to the backup: the
// record is done for it, nothing sent, live or deleted.
TEST_F(RtPfeTest, DerivedNextHopsAreNotSentToTheBackup)
{
	p->pfe_class = PFE_PEER_CLASS_RE;
	struct row {
		const char *name;
		uint16_t kflags;
		bool gone;
		size_t sent;
	};
	const row rows[] = {
	    {"a next hop of its own", 0, false, 1},
	    {"a derived next hop", RNHKF_DERIVED, false, 0},
	    {"a derived next hop's delete", RNHKF_DERIVED, true, 0},
	};
	for (const row &r : rows) {
		nh_fixture f;
		f.nh->rnh_kflags = r.kflags;
		if (r.gone) {
			f.rec.ifs.rts_ifs_ptr = nullptr;
			f.rec.deleted = 1;
			f.rec.del.rnh_type = RNH_UNICAST;
			f.rec.del.rnh_index = 1234;
			// Once the next hop is gone, its flags can be read only from the identity, so the
			// derived mark has to be there for the delete to be left out as well.
			f.rec.del.rnh_kflags = r.kflags;
		}
		EXPECT_EQ(rnh_re_update(p, r.gone ? IFS_OP_DEL : IFS_OP_ADD, f.record(), nullptr), 1)
		    << r.name;
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_EQ(sent.size(), r.sent) << r.name;
		sent.clear();
	}
}

TEST_F(RtPfeTest, RecordsNotSentToTheBackupAreAcknowledgedAtOnce)
{
	p->pfe_class = PFE_PEER_CLASS_RE;
	rtb t = {};
	t.rtb_index = 3;
	t.rtb_af = 2;
	rts_rtb_ifstate rec = {}, after = {};
	rec.ifs.rts_ifs_ptr = &t.rtb_ifstate;
	t.rtb_ifstate = &rec.ifs;
	// A second record behind the first, so that one can see how far the backup's position moves
	// when the first is passed.
	rec.ifs.next = &after.ifs;
	struct row {
		const char *name;
		peer_update_fn fn;
		bool is_private, slave;
		bool advances;
	};
	// The position moves only when the peer is the backup itself. For another routing engine the
	// private record is left out too, but the backup's position stays where it is.
	const row rows[] = {
	    {"private record to the backup", rtb_re_update, true, true, true},
	    {"private record to a chassis engine", rtb_re_update, true, false, false},
	    {"kind without objects here", dfw_re_update, false, true, true},
	    {"class-of-service table", cos_shaper_re_update, false, true, true},
	};
	for (const row &r : rows) {
		rec.ifs.ifs_ident.flags = r.is_private ? RTS_IFS_FLAG_PRIVATE : 0;
		slave_peer = r.slave ? p : nullptr;
		// Set to this record, because the position can only move on from a record it is standing
		// at.
		rts_slave_ack_ptr = &rec.ifs;
		EXPECT_EQ(r.fn(p, IFS_OP_ADD, &rec.ifs, nullptr), 1) << r.name;
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_TRUE(sent.empty()) << r.name;
		// Passed: the next record, which the backup has nothing pending
		// on, needs no acknowledgement either and counts as seen.
		EXPECT_EQ(rts_slave_ack_ptr, r.advances ? nullptr : &rec.ifs) << r.name;
		EXPECT_EQ(bool(after.ifs.ifs_ident.flags & RTS_IFS_FLAG_SLAVE_SEEN), r.advances)
		    << r.name;
		// The flag was set by passing the record. It would otherwise make the next row look as if
		// it had advanced.
		after.ifs.ifs_ident.flags = 0;
		sent.clear();
	}
	slave_peer = nullptr;
	rts_slave_ack_ptr = nullptr;
	// The forwarding-engine class consumes the kinds it has no message
	// for without sending anything.
	p->pfe_class = PFE_PEER_CLASS_PFE;
	rec.ifs.ifs_ident.flags = 0;
	// The global class-of-service kind reads its own container through
	// its record: it gets one of its own.
	cos_fcq_table no_queues = {};
	// This routine finds its container through the record's pointer and reads from it, so it
	// cannot be given the table's record as the other two can. An empty queue table leaves it
	// nothing to send.
	cos_global_container global = {};
	global.fcq = &no_queues;
	rts_ifstate global_rec = {};
	global_rec.rts_ifs_ptr = &global.ifstate;
	global.ifstate = &global_rec;
	const std::pair<peer_update_fn, rts_ifstate *> kinds[] = {
	    {dfw_pfe_update, &rec.ifs}, {cos_global_pfe_update, &global_rec},
	    {stp_pfe_update, &rec.ifs}};
	for (auto [fn, record] : kinds) {
		EXPECT_EQ(fn(p, IFS_OP_ADD, record, nullptr), 1);
		EXPECT_EQ(peer_flush(p), 0);
		EXPECT_TRUE(sent.empty());
	}
}

TEST_F(RtPfeTest, StatisticsQuestionInRoutingSocketFormReachesTheMaskAndIsFlushed)
{
	rtb_msg m = {};
	m.rtbm_hdr.rtm_type = RTM_TYPE_RTB;
	m.rtbm_hdr.rtm_op = 4;
	m.rtbm_table_idx = 9;
	uint64_t mask = 0;
	// The mask returns one bit for each listener that was asked. The function flushes by itself,
	// as the caller goes on to wait for the answers.
	ASSERT_EQ(peer_send_multi_stats_idl(&m.rtbm_hdr, IPC_MSG_TYPE_ROUTE, 4, 255, 1, &mask,
	    nullptr), 0);
	EXPECT_EQ(mask, 1u) << "the one engine, at listener 0";
	ASSERT_EQ(sent.size(), 1u) << "sent and flushed without a flush of our own";
	EXPECT_EQ(sent[0].subtype, 4);
	uint32_t marker = 0;
	memcpy(&marker, sent[0].payload.data(), 4);
	EXPECT_EQ(marker, 0x5022u);
	EXPECT_EQ(m.rtbm_table_idx, 9) << "the caller keeps its message";
	sent.clear();
	take_all(0);
	// Starts with bits set, so that a 0 afterwards shows it was written and not merely left alone.
	mask = 7;
	ASSERT_EQ(peer_send_multi_stats_idl(&m.rtbm_hdr, IPC_MSG_TYPE_ROUTE, 4, 255, 1, &mask,
	    nullptr), 0);
	EXPECT_EQ(mask, 0u) << "a peer that does not take the subtype is not asked";
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(peer_send_multi_stats_idl(nullptr, IPC_MSG_TYPE_ROUTE, 4, 255, 1, &mask, nullptr),
	    EINVAL);
}

// ----- resolve requests from the engines

struct RtPfeResolveTest : RtPfeNhTest {
	rts_ifstate_client client = {};
	rts_rnh_ifstate hold_rec = {};
	rnh *resolve = nullptr, *hold = nullptr, *unicast = nullptr;
	route_fixture host;

	void SetUp() override
	{
		RtPfeNhTest::SetUp();
		nhid_init(256, 192);
		nhid_set_maxidx(NHID_DEFAULT_MAXIDX);
		// The number is the bit that stands for this engine in the mask of a waiting question: 1
		// << 5.
		client.id = 5;
		p->pfe_ifs_client = &client;
		resolve = rnh_alloc2(sizeof(rnh), 0, 0);
		hold = rnh_alloc2(sizeof(rnh), 0, 0);
		unicast = rnh_alloc2(sizeof(rnh), 0, 0);
		ASSERT_TRUE(resolve && hold && unicast);
		resolve->rnh_type = RNH_RESOLVE;
		hold->rnh_type = RNH_HOLD;
		unicast->rnh_type = RNH_UNICAST;
		hold->rnh_ifstate = &hold_rec.ifs;
		rt *r = host.r;
		r->rt_plen = 32;
		const uint8_t key[4] = {192, 0, 2, 9};
		memcpy(r->rt_key, key, 4);
		r->rt_nh = hold;
	}

	void TearDown() override
	{
		// The waiting questions go first, while their record is still linked. The next hops are
		// freed before the index space, and the peer loses its pointer to the fixture's client
		// before the base class frees it.
		rts_rnh_resolve_list_free(&hold_rec);
		hold->rnh_ifstate = nullptr;
		for (rnh *x : {resolve, hold, unicast})
			rnh_free(x);
		nhid_fini();
		p->pfe_ifs_client = nullptr;
		RtPfeNhTest::TearDown();
	}

	// Calls the handler as if the bytes had come from the engine. The size of the vector is passed
	// as the received length, so short requests need nothing else.
	int ask(const std::vector<uint8_t> &pl)
	{
		ipc_msg_hdr h = {};
		h.type = IPC_MSG_TYPE_NHDB;
		h.subtype = NH_IPC_RESOLVE_ADDR;
		return rt_pfe_nh_msg_handler(p, &h, pl.data(), uint32_t(pl.size()));
	}

	// The index is at 0 and the address length in bits at 8, both with the high byte first, and
	// the address starts at 12. The number of address bytes is given separately, so that it can
	// disagree with the bits.
	static std::vector<uint8_t> request(uint32_t index, uint16_t bits, size_t addr_bytes)
	{
		std::vector<uint8_t> pl(12 + addr_bytes);
		for (int i = 0; i < 4; i++)
			pl[i] = uint8_t(index >> (24 - 8 * i));
		pl[8] = uint8_t(bits >> 8);
		pl[9] = uint8_t(bits);
		for (size_t i = 0; i < addr_bytes; i++)
			pl[12 + i] = uint8_t(192 + i);
		return pl;
	}
};

TEST_F(RtPfeResolveTest, RequestsAreCheckedBeforeUse)
{
	struct row {
		const char *name;
		std::vector<uint8_t> pl;
		int want;
	};
	// The length is checked in steps: 11 bytes are less than the fixed 12, 32 bits need 4 bytes
	// and get 3, and 168 bits need 21 bytes, which are present but too many. Only then is the
	// index looked up: ENOENT if it names nothing, EINVAL if it names something other than a
	// resolve next hop.
	const row rows[] = {
	    {"empty", {}, EINVAL},
	    {"shorter than its fixed part", std::vector<uint8_t>(11), EINVAL},
	    {"address cut short", request(resolve->rnh_index, 32, 3), EINVAL},
	    {"address longer than any family's", request(resolve->rnh_index, 168, 21), EINVAL},
	    {"unknown next-hop index", request(0x1ffff0, 32, 4), ENOENT},
	    {"index of next hop 0", request(0, 32, 4), ENOENT},
	    {"index of a unicast next hop", request(unicast->rnh_index, 32, 4), EINVAL},
	    {"index of a hold next hop", request(hold->rnh_index, 32, 4), EINVAL},
	};
	for (const row &c : rows)
		EXPECT_EQ(ask(c.pl), c.want) << c.name;
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "no answer to a bad request";
	// Without a peer at the listener index the request is dropped.
	ipc_msg_hdr h = {};
	h.type = IPC_MSG_TYPE_NHDB;
	h.subtype = NH_IPC_RESOLVE_ADDR;
	std::vector<uint8_t> pl = request(resolve->rnh_index, 32, 4);
	// Here the request itself is a good one, so the 0 is due to the missing peer alone.
	EXPECT_EQ(rt_pfe_nh_msg_handler(nullptr, &h, pl.data(), uint32_t(pl.size())), 0);
}

TEST_F(RtPfeResolveTest, PendingAnswersGoWithTheHostRoute)
{
	rt *r = host.r;
	uint32_t ri = resolve->rnh_index;
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, ri, &client), 0);
	// Attaching the same question again succeeds without adding an entry. An engine that repeats
	// its request would otherwise be answered as often as it asked.
	EXPECT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, ri, &client), 0);
	ASSERT_NE(hold_rec.resolves, nullptr);
	EXPECT_EQ(hold_rec.resolves->next, nullptr) << "the same question is kept once";
	EXPECT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, 0x1ffff0, &client), EINVAL);
	// Another engine waits too, for the same address.
	rts_ifstate_client other = {};
	other.id = 9;
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, ri, &other), 0);
	// Two engines with the same question share one entry, with a bit for each of them: 1 << 5 and
	// 1 << 9.
	EXPECT_EQ(hold_rec.resolves->mask, (1ull << 5) | (1ull << 9));
	// A question about another address waits for its own route.
	route_fixture elsewhere;
	elsewhere.r->rt_plen = 32;
	elsewhere.r->rt_key[0] = 198;
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(elsewhere.r, hold, ri, &client), 0);

	// The answer depends on the route's next hop. It is still a hold, so the engine is told to use
	// that hold next hop in place of the resolve one.
	EXPECT_EQ(rt_pfe_nh_resolve_ifstate_update(p, r, hold), 0);
	wire_msg w = one();
	EXPECT_EQ(w.subtype, NH_IPC_RESOLVE_TO_HOLD);
	const uint8_t *m = w.payload.data();
	EXPECT_EQ(rd32(m), ri);
	EXPECT_EQ(rd32(m + 4), hold->rnh_index);
	EXPECT_EQ(rd16(m + 10), 32);
	EXPECT_EQ(m[12], 192);
	EXPECT_EQ(m[15], 9);
	// This engine is answered; the other one still waits, and so does the
	// other address.
	int left = 0;
	for (rts_rnh_resolve_ident *id = hold_rec.resolves; id != nullptr; id = id->next, left++)
		if (id->plen == 32 && id->addr[0] == 192)
			EXPECT_EQ(id->mask, 1ull << 9);
	// Two entries are left: this address with bit 9 only, and the other address untouched. An
	// entry goes only when its mask is empty.
	EXPECT_EQ(left, 2);
	EXPECT_EQ(rt_pfe_nh_resolve_ifstate_update(p, r, hold), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty()) << "answered once";

	// Once the route forwards, the answer says so; a question through a
	// resolve next hop that is gone is dropped unanswered.
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, ri, &client), 0);
	rnh *gone = rnh_alloc2(sizeof(rnh), 0, 0);
	ASSERT_NE(gone, nullptr);
	gone->rnh_type = RNH_RESOLVE;
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, gone->rnh_index, &client), 0);
	// Freed after the question was attached, so its index no longer names anything when the answer
	// is due. The entry is removed without a message, as the engine has no such next hop to
	// resolve through.
	rnh_free(gone);
	// Changing the type in place plays the finished resolution: the same next hop now forwards,
	// and the answer becomes NH_IPC_RESOLVE_FWD.
	hold->rnh_type = RNH_UNICAST;
	EXPECT_EQ(rt_pfe_nh_resolve_ifstate_update(p, r, hold), 0);
	w = one();
	EXPECT_EQ(w.subtype, NH_IPC_RESOLVE_FWD);
	EXPECT_EQ(rd32(w.payload.data()), ri);
	hold->rnh_type = RNH_HOLD;
	left = 0;
	for (rts_rnh_resolve_ident *id = hold_rec.resolves; id != nullptr; id = id->next)
		left++;
	EXPECT_EQ(left, 2) << "the other engine's and the other address's";
}

TEST_F(RtPfeResolveTest, TheHostRoutesAddCarriesTheAnswer)
{
	rt *r = host.r;
	r->rt_flags |= RTF_PFE;
	r->rt_type = RT_DAEMON;
	r->rt_pfeproto = 2;
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, resolve->rnh_index, &client), 0);
	// The answer goes out behind the route in the same batch, so the engine has the host route
	// before it is told what became of its request.
	EXPECT_EQ(rt_pfe_prefix_add_with_ifstate(p, r, 2, 0), 0);
	EXPECT_EQ(peer_flush(p), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].subtype, RT_IPC_PREFIX_ADD);
	EXPECT_EQ(sent[1].subtype, NH_IPC_RESOLVE_TO_HOLD);
	EXPECT_EQ(hold_rec.resolves, nullptr) << "released once every asker is answered";
}

// The host route resolution makes is a clone with the hold next hop: the
// engine that asked gets the route, and with it the answer.
TEST_F(RtPfeResolveTest, TheResolutionsOwnHoldRouteReachesTheEngine)
{
	rt *r = host.r;
	r->rt_flags |= RTF_PFE;
	// A clone is refused for most next hops but accepted with a hold. Without that exception the
	// engine that asked would never get this route, nor the answer that travels with it.
	r->rt_type = RT_CLONE;
	r->rt_pfeproto = 2;
	EXPECT_EQ(rt_pfe_prefix_is_candidate(r, 2), 1);
	ASSERT_EQ(rts_rnh_resolve_ifstate_attach(r, hold, resolve->rnh_index, &client), 0);
	EXPECT_EQ(rt_pfe_prefix_add_with_ifstate(p, r, 2, 0), 0);
	EXPECT_EQ(peer_flush(p), 0);
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].subtype, RT_IPC_PREFIX_ADD);
	EXPECT_EQ(sent[1].subtype, NH_IPC_RESOLVE_TO_HOLD);
	EXPECT_EQ(hold_rec.resolves, nullptr);
}

// ----- the transit knob

std::vector<uint32_t> transit_changes;

void
transit_change_seen(uint32_t bits)
{
	// Keeps the bits of each publication, so a test sees both how often a change was published and
	// which setting it named.
	transit_changes.push_back(bits);
}

TEST_F(RtPfeTest, TransitKnobIsStoredPublishedAndRelayed)
{
	int saved = rt_pfe_transit_host;
	auto *saved_hook = rts_sysconf_ifstate_change_hook;
	rts_sysconf_ifstate_change_hook = transit_change_seen;
	transit_changes.clear();
	// Set to 1 first so that storing 1 is no change. Only a different value is published.
	rt_pfe_transit_host = 1;
	uint32_t v = 1;
	rt_pfe_transit_knob_set(&v);
	EXPECT_TRUE(transit_changes.empty()) << "unchanged: not published";
	v = 0;
	rt_pfe_transit_knob_set(&v);
	EXPECT_EQ(rt_pfe_transit_host, 0);
	// The published value is a bit mask: 4 is bit 2, the same number as the slot in
	// pfe_sysconf_vector that holds the routine which sends the knob.
	EXPECT_EQ(transit_changes, std::vector<uint32_t>{4});
	v = 7;
	rt_pfe_transit_knob_get(&v);
	EXPECT_EQ(v, 0u);
	EXPECT_EQ(pfe_sysconf_vector[2], &rt_msg_set_transit_knob);
	// An engine that takes route messages and knobs gets knob 1.
	for (int st = 0; st < 14; st++)
		p->pfe_rcv_info_eff.rcv_ipc_stypes[IPC_MSG_TYPE_PFEMAN].stype_mode[st] = 4;
	take_all(4);
	EXPECT_EQ(rt_msg_set_transit_knob(p), 0);
	wire_msg w = one();
	EXPECT_EQ(w.type, IPC_MSG_TYPE_PFEMAN);
	EXPECT_EQ(w.subtype, PFE_MSG_SET_KNOB);
	ASSERT_GE(w.payload.size(), 8u);
	// The payload is the knob's number, 1, and then its value, which is 0 after the change above.
	EXPECT_EQ(rd32(w.payload.data()), 1u);
	EXPECT_EQ(rd32(w.payload.data() + 4), 0u);
	// One that takes no route messages gets nothing.
	take_all(0);
	EXPECT_EQ(rt_msg_set_transit_knob(p), 0);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	rts_sysconf_ifstate_change_hook = saved_hook;
	rt_pfe_transit_host = saved;
}


// ----- routes, group routes and composite next hops to the backup

// What the backup routing engine is sent of a route, live or deleted: the
// route message with its cookie, the group message for a multicast group
// route (no cookie, so the backup has seen it once sent), or nothing, the
// record passed at once.
TEST_F(RtPfeTest, RoutesReachTheBackupByTheirKindAndFlags)
{
	// Lets the same peer serve as the backup: the class selects the message form, and slave_peer,
	// set in the loop, makes the acknowledgement position move.
	p->pfe_class = PFE_PEER_CLASS_RE;
	struct row {
		const char *name;
		int op;
		uint8_t kind, nhtype, kflags;
		bool is_private;
		uint16_t subtype;	// 0: nothing sent
		uint8_t want_nhtype;	// in the route message
		// Differs from nothing being sent. A route message is acknowledged through its cookie, so
		// the position waits at the record. A group message has no cookie, so the record counts as
		// seen once it is out.
		bool passed;	// the backup's position moved past the record
	};
	// A permanent route's delete and routes kept on the master send nothing. A route deleted while
	// it was still resolving is sent with a unicast next hop type in place of the hold that its
	// identity recorded.
	const row rows[] = {
	    {"daemon route", IFS_OP_ADD, RT_DAEMON, RNH_UNICAST, 0, false, 17, RNH_UNICAST, false},
	    {"route change", IFS_OP_CHG, RT_DAEMON, RNH_UNICAST, 0, false, 17, RNH_UNICAST, false},
	    {"route kept on the master", IFS_OP_ADD, RT_DAEMON, RNH_UNICAST, RTKF_RE_LOCAL, false, 0,
		0, true},
	    {"private route", IFS_OP_ADD, RT_DAEMON, RNH_UNICAST, 0, true, 0, 0, true},
	    {"group route", IFS_OP_ADD, RT_CLONE, RNH_MGROUP, 0, false, 19, 0, true},
	    {"delete", IFS_OP_DEL, RT_DAEMON, RNH_UNICAST, 0, false, 17, RNH_UNICAST, false},
	    {"delete of a route still resolving", IFS_OP_DEL, RT_DAEMON, RNH_HOLD, 0, false, 17,
		RNH_UNICAST, false},
	    {"delete of a permanent route", IFS_OP_DEL, RT_PERM, RNH_REJECT, 0, false, 0, 0, true},
	    {"delete of a route kept on the master", IFS_OP_DEL, RT_DAEMON, RNH_UNICAST,
		RTKF_RE_LOCAL, false, 0, 0, true},
	    {"delete of a group route", IFS_OP_DEL, RT_CLONE, RNH_MGROUP, 0, false, 19, 0, true},
	};
	rts_rt_ifstate after = {};
	for (const row &r : rows) {
		prefix_fixture pf(1);
		rt *route = pf.r(0);
		rts_ifstate *rec = &pf.rec[0].ifs;
		rec->next = &after.ifs;
		rec->ifs_ident.flags = r.is_private ? RTS_IFS_FLAG_PRIVATE : 0;
		route->rt_type = r.kind;
		route->rt_kflags = r.kflags;
		pf.nh.rnh_type = r.nhtype;
		alignas(8) uint8_t idmem[sizeof(rts_rt_del_ident) + 4] = {};
		auto *id = reinterpret_cast<rts_rt_del_ident *>(idmem);
		if (r.op == IFS_OP_DEL) {
			// For a delete the kind, next-hop type and flags must all be in the identity, because
			// the choice of message is made from them when the route can no longer be read.
			id->rt_type = r.kind;
			id->nhtype = r.nhtype;
			id->nhidx = 500;
			id->rt_kflags = r.kflags;
			id->rt_plen = 24;
			id->prefix[0] = 192;
			pf.rec[0].del = id;
			route->rt_ifstate = nullptr;
			rec->rts_ifs_ptr = nullptr;
		}
		slave_peer = p;
		// Placed at this record before each row, so that any move can be put down to the call that
		// follows.
		rts_slave_ack_ptr = rec;
		EXPECT_EQ(rt_re_update(p, r.op, rec, nullptr), 1) << r.name;
		EXPECT_EQ(peer_flush(p), 0);
		ASSERT_EQ(sent.size(), r.subtype != 0 ? 1u : 0u) << r.name;
		EXPECT_EQ(rts_slave_ack_ptr == rec, !r.passed) << r.name;
		if (r.subtype == 17) {
			EXPECT_EQ(sent[0].type, IPC_MSG_TYPE_ROUTE) << r.name;
			EXPECT_EQ(sent[0].subtype, 17) << r.name;
			uint32_t marker = 0;
			rt_msg m = decode_re_msg<rt_msg>(sent[0], RTM_TYPE_RT, &marker);
			EXPECT_EQ(marker, 0x5022u) << r.name;
			EXPECT_EQ(m.rtm_hdr.rtm_op, r.op) << r.name;
			EXPECT_EQ(m.rtm_rt_kind, r.kind) << r.name;
			EXPECT_EQ(m.rtm_nh_type, r.want_nhtype) << r.name;
			EXPECT_EQ(rts_ifstate_cookie_lookup(m.rtm_handle), rec) << r.name;
		} else if (r.subtype == 19) {
			EXPECT_EQ(sent[0].subtype, 19) << r.name;
			uint32_t marker = 0;
			mgr_msg m = decode_re_msg<mgr_msg>(sent[0], 13, &marker);
			EXPECT_EQ(marker, 0x5022u) << r.name;
			EXPECT_EQ(m.mgrm_hdr.rtm_op, r.op) << r.name;
			EXPECT_EQ(m.mgrm_family, 2) << r.name;
			EXPECT_EQ(m.mgrm_nh_index.nhx_index, 500u) << r.name;
		}
		sent.clear();
		// Passing a record can mark the one behind it as seen; that is undone, as the record is
		// shared by the rows.
		after.ifs.ifs_ident.flags = 0;
	}
	slave_peer = nullptr;
	rts_slave_ack_ptr = nullptr;
}

// A failed build leaves the record pending: offered again, nothing sent.
TEST_F(RtPfeTest, ARouteDeleteWithoutItsIdentityPassesAndAFailedBuildWaits)
{
	p->pfe_class = PFE_PEER_CLASS_RE;
	prefix_fixture pf(1);
	rts_ifstate *rec = &pf.rec[0].ifs;
	pf.r(0)->rt_ifstate = nullptr;
	rec->rts_ifs_ptr = nullptr;
	// Neither a route nor an identity is left, so no message could name the prefix. The record is
	// passed, as waiting would not help.
	EXPECT_EQ(rt_re_delete(p, rec), 1) << "no identity: nothing to say";
	alignas(8) uint8_t idmem[sizeof(rts_rt_del_ident) + 4] = {};
	auto *id = reinterpret_cast<rts_rt_del_ident *>(idmem);
	id->rt_type = RT_DAEMON;
	id->rt_plen = 24;
	pf.rec[0].del = id;
	const rts_msg_builder_ops *saved = rts_msg_builders;
	static rts_msg_builder_ops failing;
	// A copy of the installed builders with only the two deletes replaced, so the other entries
	// keep working. The group form uses the same failing routine.
	failing = *saved;
	failing.rt_del = [](rts_ifstate *, mbuf **) -> int { return ENOBUFS; };
	failing.mgr_del = failing.rt_del;
	rts_msg_builders = &failing;
	EXPECT_EQ(rt_re_delete(p, rec), 0);
	id->rt_type = RT_CLONE;
	id->nhtype = RNH_MGROUP;
	EXPECT_EQ(rt_re_delete(p, rec), 0) << "the group form too";
	rts_msg_builders = saved;
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	// Whichever allocation fails, the record is done only when its
	// message went out, in either form.
	for (uint8_t kind : {RT_DAEMON, RT_CLONE}) {
		id->rt_type = kind;
		id->nhtype = kind == RT_CLONE ? RNH_MGROUP : RNH_UNICAST;
		// Fails the first allocation, then the second, and so on up to the fortieth. Beyond the
		// number that a delete really needs, the call simply succeeds, so both outcomes are
		// covered.
		for (long n = 0; n < 40; n++) {
			host_malloc_fail_after(n);
			const int done = rt_re_delete(p, rec);
			// Turned off before the flush, which needs memory too and is not what is being tested.
			host_malloc_fail_after(-1);
			EXPECT_EQ(peer_flush(p), 0);
			// The rule that must hold at each point of failure: 1 is returned exactly when one
			// message left, so no delete is lost and none is sent twice.
			EXPECT_EQ(sent.size(), done == 1 ? 1u : 0u) << int(kind) << " " << n;
			sent.clear();
		}
	}
}

// A composite next hop goes to the backup in its own message, with the
// composite body and the record's cookie; its delete too.
TEST_F(RtPfeTest, CompositeNextHopsReachTheBackupWithTheirBody)
{
	p->pfe_class = PFE_PEER_CLASS_RE;
	// The storage has room for the tag bytes that follow a next hop, and is zeroed so that the
	// fields not set here are empty.
	alignas(8) uint8_t store[sizeof(rnh_comp) + RNH_TAG_BYTES] = {};
	auto *c = reinterpret_cast<rnh_comp *>(store);
	rnh *nh = &c->base;
	uint16_t func = 3;
	c->rnh_comp_func = &func;
	nh->rnh_type = RNH_COMPOSITE;
	nh->rnh_index = 4321;
	nh->rnh_af = 2;
	rts_rnh_ifstate rec = {};
	nh->rnh_ifstate = &rec.ifs;
	rec.ifs.rts_ifs_ptr = &nh->rnh_ifstate;
	const int saved = debug_rnh_comp;
	debug_rnh_comp = 1;
	// The delete runs second on the same record, after the next hop has been unlinked and its
	// identity filled in. The cookie in its message must still lead to that record.
	for (int op : {IFS_OP_ADD, IFS_OP_DEL}) {
		if (op == IFS_OP_DEL) {
			rec.ifs.rts_ifs_ptr = nullptr;
			nh->rnh_ifstate = nullptr;
			rec.deleted = 1;
			rec.del.rnh_type = RNH_COMPOSITE;
			rec.del.rnh_index = 4321;
			rec.del.rnh_af = 2;
		}
		EXPECT_EQ(rnh_re_update(p, op, &rec.ifs, nullptr), 1) << op;
		EXPECT_EQ(peer_flush(p), 0);
		ASSERT_EQ(sent.size(), 1u) << op;
		EXPECT_EQ(sent[0].type, IPC_MSG_TYPE_NHDB);
		EXPECT_EQ(sent[0].subtype, 32);
		uint32_t marker = 0;
		rnhc_msg m = decode_re_msg<rnhc_msg>(sent[0], RTS_NHC_TYPE, &marker);
		EXPECT_EQ(marker, 0x5022u) << op;
		EXPECT_EQ(m.rnhcm_hdr.rtm_op, op);
		EXPECT_EQ(m.rnhcm_nh_idx.nhx_index, 4321u);
		EXPECT_EQ(rts_ifstate_cookie_lookup(m.rnhcm_handle), &rec.ifs) << op;
		sent.clear();
	}
	// Marked not to be propagated: neither sent nor passed.
	rec.del.rnh_kflags = RNHKF_DERIVED;
	// This differs from a private record, which is passed and moves the position. Here the call is
	// finished with nothing sent, and the backup's position stays at the record.
	slave_peer = p;
	rts_slave_ack_ptr = &rec.ifs;
	EXPECT_EQ(rnh_re_update(p, IFS_OP_DEL, &rec.ifs, nullptr), 1);
	EXPECT_EQ(peer_flush(p), 0);
	EXPECT_TRUE(sent.empty());
	EXPECT_EQ(rts_slave_ack_ptr, &rec.ifs);
	slave_peer = nullptr;
	rts_slave_ack_ptr = nullptr;
	debug_rnh_comp = saved;
}

} // namespace
} // namespace kernel
