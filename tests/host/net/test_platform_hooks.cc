// The platform's set-up hooks at attach and detach of devices and units:
// called with 1 and 3, an error refuses the attach, and an attach refused
// after the hook gives back what the hook set up.

#include <utility>
#include <vector>

#include "net_fixture.h"
#include "sys/errno.h"

namespace nettest {
namespace {

std::vector<std::pair<const void *, int>> calls;
int refuse_with;

int
fake_ifd_config(ifd *d, int op)
{
	calls.emplace_back(d, op);
	return op == 1 ? refuse_with : 0;
}

int
fake_ifl_config(ifd *, ifl *l, int op)
{
	calls.emplace_back(l, op);
	return op == 1 ? refuse_with : 0;
}

struct PlatformHooks : ::testing::Test {
	PlatformHooks()
	{
		calls.clear();
		refuse_with = 0;
		if_pfe_platform_ifd_config = fake_ifd_config;
		if_pfe_platform_ifl_config = fake_ifl_config;
	}
	~PlatformHooks() override
	{
		if_pfe_platform_ifd_config = nullptr;
		if_pfe_platform_ifl_config = nullptr;
	}
	using call = std::pair<const void *, int>;
};

TEST_F(PlatformHooks, AttachAndDetachCallThemInTurn)
{
	ifd d = {};
	strcpy(d.ifd_name, "tph0");
	ifl l = {};
	ASSERT_EQ(ifd_attach(&d), 0);
	ASSERT_EQ(ifl_attach(&d, &l, 0), 0);
	ifl_detach(&l);
	ifd_detach(&d);
	EXPECT_EQ(calls, (std::vector<call>{{&d, 1}, {&l, 1}, {&l, 3}, {&d, 3}}));
}

TEST_F(PlatformHooks, ARefusalIsTheAttachsErrorAndTakesNoIndex)
{
	uint32_t devices = ifd_count, units = ifl_count;
	ifd d = {};
	strcpy(d.ifd_name, "tph1");
	refuse_with = ENOMEM;
	EXPECT_EQ(ifd_attach(&d), ENOMEM);
	EXPECT_EQ(d.ifd_index, 0u);
	EXPECT_EQ(ifd_count, devices);
	refuse_with = 0;
	ASSERT_EQ(ifd_attach(&d), 0);
	ifl l = {};
	refuse_with = ENOSPC;
	EXPECT_EQ(ifl_attach(&d, &l, 0), ENOSPC);
	EXPECT_EQ(l.ifl_index, 0u);
	EXPECT_EQ(ifl_count, units);
	EXPECT_EQ(calls, (std::vector<call>{{&d, 1}, {&d, 1}, {&l, 1}}))
	    << "nothing to give back after a refusal";
	refuse_with = 0;
	ifd_detach(&d);
}

TEST_F(PlatformHooks, AnIndexAlreadyTakenGivesBackWhatTheHookSetUp)
{
	ifd a = {}, b = {};
	strcpy(a.ifd_name, "tph2");
	strcpy(b.ifd_name, "tph3");
	ASSERT_EQ(ifd_attach(&a), 0);
	b.ifd_index = a.ifd_index;
	EXPECT_EQ(ifd_attach(&b), EEXIST);
	ifl u = {}, v = {};
	ASSERT_EQ(ifl_attach(&a, &u, 0), 0);
	EXPECT_EQ(ifl_attach(&a, &v, u.ifl_index), EEXIST);
	EXPECT_EQ(calls, (std::vector<call>{{&a, 1}, {&b, 1}, {&b, 3}, {&u, 1}, {&v, 1}, {&v, 3}}));
	ifl_detach(&u);
	ifd_detach(&a);
}

} // namespace
} // namespace nettest
