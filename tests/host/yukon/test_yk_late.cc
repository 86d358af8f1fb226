// The late attach of the Yukon ports on the register model: with the
// management port switched off no port becomes an interface and every
// port is detached; switched on, each port joins the interface model in
// attach order with the kit's address, the platform's MAC setter reaches
// it, and the controller's statistics poll runs each second.

#include "yk_fixture.h"

#include <cstring>

#include "dev/yukon/port/if_yk_port.h"
#include "net/ether/if_ether.h"
#include "sys/callout.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_yk_mgmt.h"

using namespace kernel;
using yktest::YkTest;

namespace {

class YkLateTest : public YkTest {
protected:
	yk_port pt[2]{};
	int32_t saved_type = vlx_re_type;

	void SetUp() override
	{
		YkTest::SetUp();
		if (!dynamic_kenv)
			init_dynamic_kenv(nullptr);
		mtx_init(&c.lock, "yk", nullptr, MTX_DEF);
		mcluster_context.mc_cluster = 0;
		vlx_fxp_mac_reset();
		yk_port_list = nullptr;
		for (int p = 0; p < 2; p++) {
			for (int k = 0; k < 6; k++)
				c.phys_addr[p][k] = uint8_t(0x10 * (p + 1) + k);
			c.phys_addr[p][0] = 0x00;
		}
	}
	void TearDown() override
	{
		yk_stats_stop(&c);
		yk_ports_detach_all();
		for (yk_port &p : pt) {
			if (p.ifd.ifd_output != nullptr) {	// set up: its queue mutex exists
				ifd_sndq_flush(&p.ifd.ifd_snd);
				mtx_destroy(&p.ifd.ifd_snd.ifq_mtx);
			}
		}
		yk_free_mc_tables(&c);
		kernel::unsetenv("enable_management_port");
		vlx_fxp_mac_reset();
		vlx_re_type = saved_type;
		mtx_destroy(&c.lock);
		YkTest::TearDown();
	}
	// The bus attach of both ports, with the units given.
	void attach(uint8_t unit0, uint8_t unit1)
	{
		yk_port_attach(&pt[0], &c, unit0, 0);
		yk_port_attach(&pt[1], &c, unit1, 1);
	}
	static void run_seconds(int n)
	{
		for (int i = 0; i < n * hz; i++)
			callout_tick();
	}
};

TEST_F(YkLateTest, SwitchedOffEveryPortIsDetachedAndNoneJoins)
{
	const char *values[] = {nullptr, "0", "2", "1x"};
	for (const char *v : values) {
		SCOPED_TRACE(v != nullptr ? v : "(unset)");
		if (v != nullptr)
			ASSERT_EQ(kernel::setenv("enable_management_port", v), 0);
		else
			kernel::unsetenv("enable_management_port");
		attach(7, 8);
		ASSERT_EQ(yk_port_list, &pt[0]);
		vlx_yk_late_attaches(nullptr);
		EXPECT_EQ(yk_port_list, nullptr);
		EXPECT_EQ(c.ports[0], nullptr);
		EXPECT_EQ(c.ports[1], nullptr);
		for (const yk_port &p : pt) {
			EXPECT_FALSE(p.in_model);
			EXPECT_EQ(p.next, nullptr);
		}
		EXPECT_FALSE(c.stat_running);
		// No setter was registered: a MAC request reaches no port.
		vlx_re_type = 13;
		vlx_fxp_mac_req r{1, {0x00, 0x1b, 0xc0, 1, 2, 3}};
		EXPECT_EQ(vlx_fxp_mac_request(&r), 0);
	}
}

TEST_F(YkLateTest, NoPortsNothingHappens)
{
	ASSERT_EQ(kernel::setenv("enable_management_port", "1"), 0);
	vlx_yk_late_attaches(nullptr);
	EXPECT_EQ(yk_port_list, nullptr);
	EXPECT_FALSE(c.stat_running);
}

TEST_F(YkLateTest, SwitchedOnEachPortJoinsWithTheKitsAddress)
{
	ASSERT_EQ(kernel::setenv("enable_management_port", "1"), 0);
	attach(1, 9);
	vlx_yk_late_attaches(nullptr);
	ASSERT_EQ(yk_port_list, &pt[0]);
	EXPECT_EQ(pt[0].next, &pt[1]);
	for (int p = 0; p < 2; p++) {
		SCOPED_TRACE(p);
		ASSERT_TRUE(pt[p].in_model);
		EXPECT_EQ(std::memcmp(pt[p].ifd.ifd_lladdr, c.phys_addr[p], 6), 0);
		EXPECT_EQ(std::memcmp(pt[p].ifd.ifd_hwaddr, c.phys_addr[p], 6), 0);
		EXPECT_EQ(pt[p].ifd.ifd_mtu, 1514u);
		EXPECT_EQ(pt[p].ifd_model.ifd_index, pt[p].ifd.ifd_index);
		EXPECT_EQ(pt[p].timer.it_ifdindex, pt[p].ifd.ifd_index);
		EXPECT_EQ(pt[p].timer.it_func, YkWatchdog);
		EXPECT_TRUE(pt[p].ifd.ifd_down_reason & IFD_DOWN_ADMIN);
		EXPECT_EQ(c.ports[p], &pt[p]);
	}
	EXPECT_STREQ(pt[0].ifd_model.ifd_name, "fxp1");
	EXPECT_STREQ(pt[1].ifd_model.ifd_name, "fxp9");
	// Units 0 to 2 bring their device index; others take the model's.
	EXPECT_EQ(pt[0].ifd.ifd_index, 2u);
	EXPECT_NE(pt[1].ifd.ifd_index, 0u);
	EXPECT_NE(pt[1].ifd.ifd_index, 2u);
	// The platform's setter now reaches the port of the request's index.
	vlx_re_type = 13;
	const uint8_t mac[6] = {0x00, 0x1b, 0xc0, 0x0a, 0x0b, 0x0c};
	vlx_fxp_mac_req r{};
	r.index = pt[1].ifd.ifd_index;
	std::memcpy(r.addr, mac, 6);
	EXPECT_EQ(vlx_fxp_mac_request(&r), 0);
	EXPECT_EQ(std::memcmp(pt[1].ifd.ifd_lladdr, mac, 6), 0);
	r.index = 0xFFF0;
	EXPECT_EQ(vlx_fxp_mac_request(&r), EINVAL);
}

TEST_F(YkLateTest, TheStatisticsPollRunsEachSecondOnceJoined)
{
	ASSERT_EQ(kernel::setenv("enable_management_port", "1"), 0);
	attach(10, 11);
	vlx_yk_late_attaches(nullptr);
	ASSERT_TRUE(c.stat_running);
	pt[0].ifd.ifd_down_reason &= ~IFD_DOWN_ADMIN;
	for (int second = 1; second <= 2; second++) {
		SCOPED_TRACE(second);
		fake.regs[yk_gmac(0, YK_CNT_COLLISIONS)] = 3;
		fake.regs[yk_gmac(1, YK_CNT_COLLISIONS)] = 5;
		run_seconds(1);
		EXPECT_EQ(pt[0].ifd.ifd_collisions, uint64_t(3 * second));
		// Administratively down: not polled, its counters kept.
		EXPECT_EQ(pt[1].ifd.ifd_collisions, 0u);
		EXPECT_EQ(fake.mac(1, YK_CNT_COLLISIONS), 5u);
	}
}

TEST_F(YkLateTest, ADetachedPortLeavesTheModel)
{
	ASSERT_EQ(kernel::setenv("enable_management_port", "1"), 0);
	attach(12, 13);
	vlx_yk_late_attaches(nullptr);
	ASSERT_TRUE(pt[0].in_model);
	pt[0].ifd.ifd_flags |= IFD_RUNNING | IFD_OACTIVE;
	yk_port_detach(&pt[0]);
	EXPECT_FALSE(pt[0].in_model);
	EXPECT_EQ(pt[0].ifd.ifd_flags & (IFD_RUNNING | IFD_OACTIVE | IFD_LINKDOWN), 0);
	EXPECT_FALSE(pt[0].ifd.ifd_down_reason & IFD_DOWN_LINK);
	EXPECT_EQ(c.ports[0], nullptr);
	EXPECT_EQ(c.ports[1], &pt[1]);
	// A second detach finds nothing to do.
	yk_port_detach(&pt[0]);
	EXPECT_FALSE(pt[0].in_model);
}

} // namespace
