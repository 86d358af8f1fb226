// The PPPoE layer's hooks for the session units of the engine module's
// pp device, as the layer installs them: PPP attached to a session unit
// and detached again, the idle check, the session VCs of ATM carriers.

#include <gtest/gtest.h>

#include "net/if_var.h"
#include "netpfe/if/if_pfe_pppoe.h"
#include "netwan/if_pppoe.h"
#include "netwan/if_spppsubr.h"
#include "sys/errno.h"
#include "pfe_suite_boot.h"

using namespace kernel;

namespace {

struct PppoeWanHooksTest : ::testing::Test {
	ifd dev{};
	ifl unit{};
	// The layer starts once per process and installs its hooks then: they
	// stay for the whole suite and go back to what was before at its end.
	static inline const pfe_pppoe_wan_ops *saved = nullptr;

	static void SetUpTestSuite()
	{
		pfe_suite_boot([] { ifinit(nullptr); });
		saved = pfe_pppoe_wan;
	}
	static void TearDownTestSuite() { pfe_pppoe_wan = saved; }
	void SetUp() override
	{
		pppoe_init();
		strcpy(dev.ifd_name, "pp0");
		static uint16_t next_dev = 140;
		dev.ifd_index = next_dev++;
		ASSERT_EQ(ifd_attach(&dev), 0);
		unit.ifl_unit = 3;
		static uint32_t next_unit = 930;
		ASSERT_EQ(ifl_attach(&dev, &unit, next_unit++), 0);
	}
	void TearDown() override
	{
		if (sppp_of(unit.ifl_index) != nullptr)
			sppp_detach(&unit);
		ifl_detach(&unit);
		ifd_detach(&dev);
	}
};

TEST_F(PppoeWanHooksTest, TheLayerInstallsItsHooks)
{
	ASSERT_NE(pfe_pppoe_wan, nullptr);
	const pfe_pppoe_wan_ops *ops = pfe_pppoe_wan;
	pppoe_init();
	EXPECT_EQ(pfe_pppoe_wan, ops) << "a second start leaves them";
	EXPECT_NE(ops->ppp_attach, nullptr);
	EXPECT_NE(ops->ppp_detach, nullptr);
	EXPECT_NE(ops->idle_list, nullptr);
	EXPECT_NE(ops->atm_session_id, nullptr);
}

TEST_F(PppoeWanHooksTest, ASessionUnitGetsPppAndLosesItAgain)
{
	ASSERT_EQ(sppp_of(unit.ifl_index), nullptr);
	pfe_pppoe_wan->ppp_attach(&dev, &unit);
	sppp *sp = sppp_of(unit.ifl_index);
	ASSERT_NE(sp, nullptr) << "the session's PPP record";
	pfe_pppoe_wan->ppp_attach(&dev, &unit);
	EXPECT_EQ(sppp_of(unit.ifl_index), sp) << "a second completion keeps the record";
	pfe_pppoe_wan->ppp_detach(&unit);
	EXPECT_EQ(sppp_of(unit.ifl_index), nullptr) << "nothing left of the session's PPP";
	pfe_pppoe_wan->ppp_detach(&unit);
	EXPECT_EQ(sppp_of(unit.ifl_index), nullptr);
}

TEST_F(PppoeWanHooksTest, TheIdleCheckTakesOnlyItsOwnSessions)
{
	// A unit without a session of this layer is no entry of the check.
	const uint32_t before = pppoe_total_node_count;
	pfe_pppoe_wan->idle_list(unit.ifl_index, true);
	EXPECT_EQ(pppoe_total_node_count, before);
	pfe_pppoe_wan->idle_list(unit.ifl_index, false);
	EXPECT_EQ(pppoe_total_node_count, before);
}

TEST_F(PppoeWanHooksTest, ACarrierWithoutCircuitsGivesNoSessionId)
{
	uint16_t id = 0x7777;
	EXPECT_NE(pfe_pppoe_wan->atm_session_id(&dev, &id), 0);
}

} // namespace
