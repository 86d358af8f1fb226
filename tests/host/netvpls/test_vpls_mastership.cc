// A new master brings what a replica learnt within the limits.

#include "learn_fixture.h"

#include "netvpls/vpls_learn.h"
#include "sys/errno.h"
#include "vlx/vlx_caps.h"

namespace vplstest {
namespace {

// The family's next hop is made first: a replica numbers none itself.
void
prime(learning_unit &u)
{
	rnh *nh = nullptr;
	ASSERT_EQ(u.fam.iff_proc->nh_request(&u.fam, 1, RNH_UNICAST, u.index(), nullptr, nullptr,
	    &nh), 0);
}

TEST(Mastership, LimitsAndStatusDownEnforced)
{
	instance in{6};
	learning_unit limited{"ge-5/0/0", in.index(), 2};
	learning_unit down{"ge-5/0/1", in.index()};
	learning_unit free_unit{"ge-5/0/2", in.index()};
	prime(limited);
	prime(down);
	prime(free_unit);
	vlx_kernel_caps caps = {};
	vlx_kernel_caps *saved = vlx_cap_p;
	caps.is_state_replica = 1;
	vlx_cap_p = &caps;
	// A replica learns past every limit: its master decides.
	for (uint32_t i = 1; i <= 4; i++)
		ASSERT_EQ(learn(limited, mac(0x100 + i)), 0);
	for (uint32_t i = 1; i <= 3; i++)
		ASSERT_EQ(learn(down, mac(0x200 + i)), 0);
	for (uint32_t i = 1; i <= 5; i++)
		ASSERT_EQ(learn(free_unit, mac(0x300 + i)), 0);
	vlx_cap_p = saved;
	down.aux()->viff_status_down = 1;
	ASSERT_EQ(in.aux()->vra_num_learnt, 12);

	sysctl_mastership_vpls(nullptr);
	// The families' limits leave 2 + 5; the table's limit of 6 then ages
	// out the lowest address, one of the limited family's.
	EXPECT_EQ(down.learnt(), 0u);
	EXPECT_EQ(limited.learnt(), 1u);
	EXPECT_EQ(free_unit.learnt(), 5u);
	EXPECT_EQ(in.aux()->vra_num_learnt, 6);
	EXPECT_EQ(in.route(mac(0x101).b), nullptr);
	EXPECT_EQ(in.route(mac(0x103).b), nullptr);
	EXPECT_NE(in.route(mac(0x104).b), nullptr);
	// Enforcing again changes nothing.
	sysctl_mastership_vpls(nullptr);
	EXPECT_EQ(in.aux()->vra_num_learnt, 6);
	down.aux()->viff_status_down = 0;
}

} // namespace
} // namespace vplstest
