#include "../net/net_fixture.h"

#include "machine/host_mbuf.h"
#include "netinet/ip_var.h"

namespace {

// The interface model and the built-in tables as at boot, and the IPv4
// receive queues without their threads: tests run the consumers.
class InetEnv : public nettest::NetEnv {
public:
	void SetUp() override
	{
		nettest::NetEnv::SetUp();
		kernel::host_mbuf_boot();
		kernel::ip_queues_init();
		kernel::ip_reass_init();
	}
};

::testing::Environment *const inet_env = ::testing::AddGlobalTestEnvironment(new InetEnv);

} // namespace

nettest::recorder *nettest::recorder::cur;
