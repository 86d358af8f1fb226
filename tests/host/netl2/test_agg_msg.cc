// A member unit joining or leaving a SONET aggregate unit, told to the
// engines: only those that hold both the bundle unit and the member's
// family (the bundle-name tree's engine bits) get the add or remove
// message of 8 bytes, the two unit indexes big-endian; other operations
// are refused, and a send that fails is logged and returned.

#include "../net/lacp_fixture.h"
#include "../ether/ge_peer_fixture.h"
#include "machine/early_alloc.h"
#include "netl2/if_agg_bundle.h"
#include "netpfe/rt/rt_pfe_agg_member.h"
#include "sys/errno.h"

namespace lacptest {
namespace {

struct msg_world {
	bundle_world base;	// boots the socket and packet layers
	ifd as = {};
	ifl bundle = {}, member = {};
	pfe_peer *both = nullptr, *bundle_only = nullptr;

	msg_world()
	{
		malloc_init(M_PFEIPC);
		malloc_init(M_PFEPEER);
		EXPECT_TRUE(pfetest::fresh_engines());
		both = pfetest::online_engine(1, 0);
		bundle_only = pfetest::online_engine(2, 1);
		for (pfe_peer *p : {both, bundle_only})
			for (uint8_t &r : p->pfe_rcv_info_eff.rcv_if_stypes)
				r = 4;
		strcpy(as.ifd_name, "as0");
		as.ifd_type = AGG_TYPE_AS;
		bundle.ifl_ifd = &as;
		bundle.ifl_index = 0x101;
		member.ifl_index = 0x2a;
		EXPECT_EQ(agg_ptree_create_bnode("as0.0"), 0);
		EXPECT_EQ(agg_ptree_handle_link("as0.0", &member, 1), 0);
		agg_bnode *b = agg_get_bnode_from_name("as0.0");
		b->ab_peers = 0x3;		// both engines hold the bundle unit
		b->ab_slots[0].as_peers = 0x1;	// only the first the member's family
		pfetest::sent.clear();
	}
	~msg_world()
	{
		agg_bnodes_reset();
		for (pfe_peer *p : {both, bundle_only})
			if (p != nullptr)
				pfe_peer_free(p);
		pfe_listener_init();
		pfetest::sent.clear();
	}
};

TEST(AggMembershipMessage, OnlyEnginesHoldingBothUnitsAreTold)
{
	struct {
		int op;
		uint16_t subtype;
	} cases[] = {{1, IFM_AGG_ADD}, {3, IFM_AGG_REMOVE}};
	for (auto &c : cases) {
		msg_world w;
		ASSERT_EQ(if_pfe_agg_msg(&w.bundle, c.op, &w.member), 0) << c.op;
		ASSERT_EQ(pfetest::sent.size(), 1u) << c.op;
		const pfetest::wire_msg &m = pfetest::sent[0];
		EXPECT_EQ(m.type, IPC_MSG_TYPE_IFM);
		EXPECT_EQ(m.subtype, c.subtype);
		ASSERT_EQ(m.payload.size(), size_t(IFM_AGG_LEN));
		EXPECT_EQ(pfetest::rd32(m.payload.data()), 0x101u);
		EXPECT_EQ(pfetest::rd32(m.payload.data() + 4), 0x2au);
	}
}

TEST(AggMembershipMessage, MemberOutsideTheTreeOrNoEngineTellsNobody)
{
	msg_world w;
	ifl stranger = {};
	stranger.ifl_index = 0x77;
	EXPECT_EQ(if_pfe_agg_msg(&w.bundle, 1, &stranger), 0);
	agg_get_bnode_from_name("as0.0")->ab_peers = 0x2;
	EXPECT_EQ(if_pfe_agg_msg(&w.bundle, 1, &w.member), 0);
	EXPECT_TRUE(pfetest::sent.empty());
}

TEST(AggMembershipMessage, OtherOperationsAreRefused)
{
	msg_world w;
	for (int op : {0, 2, 4, 45})
		EXPECT_EQ(if_pfe_agg_msg(&w.bundle, op, &w.member), EINVAL) << op;
	EXPECT_EQ(if_pfe_agg_msg(&w.bundle, 1, nullptr), EINVAL);
	EXPECT_TRUE(pfetest::sent.empty());
}

TEST(AggMembershipMessage, FailedSendIsReturned)
{
	msg_world w;
	host_malloc_fail_after(0);
	const int e = if_pfe_agg_msg(&w.bundle, 3, &w.member);
	host_malloc_fail_after(-1);
	EXPECT_EQ(e, ENOMEM);
	EXPECT_TRUE(pfetest::sent.empty());
}

} // namespace
} // namespace lacptest
