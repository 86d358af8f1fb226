#include "tag_fixture.h"

#include "netinet/udp/udp_var.h"

namespace {

// IPv4 as at boot, then the MPLS family; tests run the MPLS netisr.
class TagEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		inettest::inet_boot();
		kernel::udp_init();	// LSP pings reach UDP's table
		kernel::tag_init();
	}
};

::testing::Environment *const tag_env = ::testing::AddGlobalTestEnvironment(new TagEnv);

} // namespace

nettest::recorder *nettest::recorder::cur;
