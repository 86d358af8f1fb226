// A frame-relay cross-connect unit's down state: the engines' status
// through the engine-interface core marks the unit and its DLCI and tells
// the network side's peer by an asynchronous PVC status; a plain unit
// refuses it; a replica takes the master's state from the unit change.

#include <gtest/gtest.h>

#include "fr_world.h"

#include "netpfe/if/if_pfe_ccc_status.h"
#include "netwan/fr/fr_dlci.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

using namespace frworld;

namespace {

TEST(FrCcc, EnginesStatusMarksTheUnitAndItsDlciAndTellsThePeer)
{
	boot();
	fr_ccc_boot(nullptr);
	ifd *d = make_dev("so-3/2/0", FR_LF_DCE | FR_LF_NOKA);
	ASSERT_NE(d, nullptr);
	ifl *xc = nullptr, *plain = nullptr;
	ASSERT_EQ(make_unit(d, 0, q922(100), FR_IFL_P2P, 13, &xc), 0);
	ASSERT_EQ(make_unit(d, 1, q922(101), FR_IFL_P2P, 0, &plain), 0);
	fr_dlci *n = find_dlci(d, 100);
	ASSERT_NE(n, nullptr);
	sent.clear();
	ASSERT_EQ(if_pfe_ifl_ccc_status_apply(d, xc, 1), 0);
	EXPECT_TRUE(xc->ifl_flags & FR_IFL_CCCDOWN);
	EXPECT_TRUE(n->dn_flags & FR_DLCI_CCCDOWN);
	ASSERT_EQ(if_pfe_ifl_ccc_status_apply(d, xc, 0), 0);
	EXPECT_FALSE(xc->ifl_flags & FR_IFL_CCCDOWN);
	EXPECT_FALSE(n->dn_flags & FR_DLCI_CCCDOWN);
	// The peer heard the PVC go inactive, then active again.
	ASSERT_EQ(sent.size(), 2u);
	EXPECT_EQ(sent[0].back(), 0x80);
	EXPECT_EQ(sent[1].back(), 0x82);
	const uint32_t before = plain->ifl_flags;
	EXPECT_EQ(if_pfe_ifl_ccc_status_apply(d, plain, 1), EOPNOTSUPP);
	EXPECT_EQ(plain->ifl_flags, before);
	EXPECT_FALSE(find_dlci(d, 101)->dn_flags & FR_DLCI_CCCDOWN);
	delete_dev(d);
}

TEST(FrCcc, ReplicaTakesTheMastersStateFromTheUnitChange)
{
	boot();
	static vlx_kernel_caps caps;
	vlx_kernel_caps *old = vlx_cap_p;
	vlx_cap_p = &caps;
	for (const bool replica : {true, false}) {
		SCOPED_TRACE(replica ? "replica" : "master");
		caps.is_state_replica = 0;
		ifd *d = make_dev(replica ? "so-3/3/0" : "so-3/3/1");
		ASSERT_NE(d, nullptr);
		ifl *xc = nullptr;
		ASSERT_EQ(make_unit(d, 0, q922(200), FR_IFL_P2P, 36, &xc), 0);
		caps.is_state_replica = replica;
		ASSERT_EQ(change_unit(xc, {}, FR_IFL_P2P | FR_IFL_CCCDOWN), 0);
		EXPECT_EQ((xc->ifl_flags & FR_IFL_CCCDOWN) != 0, replica);
		EXPECT_EQ((find_dlci(d, 200)->dn_flags & FR_DLCI_CCCDOWN) != 0, replica);
		ASSERT_EQ(change_unit(xc, {}, FR_IFL_P2P), 0);
		EXPECT_FALSE(xc->ifl_flags & FR_IFL_CCCDOWN);
		EXPECT_FALSE(find_dlci(d, 200)->dn_flags & FR_DLCI_CCCDOWN);
		caps.is_state_replica = 0;
		delete_dev(d);
	}
	vlx_cap_p = old;
}

} // namespace
