#include "tag_fixture.h"

namespace {

// IPv4 as at boot, then the MPLS family; tests run the MPLS netisr.
class TagEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		inettest::inet_boot();
		kernel::tag_init();
	}
};

::testing::Environment *const tag_env = ::testing::AddGlobalTestEnvironment(new TagEnv);

} // namespace

nettest::recorder *nettest::recorder::cur;
