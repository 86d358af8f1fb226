#include "../net/net_fixture.h"

#include "machine/host_mbuf.h"
#include "netinet/in_rtable.h"
#include "netinet/raw/raw_ip_var.h"
#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netkey/key.h"
#include "netinet6/frag6.h"
#include "netinet6/ip6_var.h"
#include "sys/domain.h"
#include "sys/libkern.h"

namespace {

// The interface model and both families' built-in tables as at boot, and
// the IPv6 receive queues without their threads: tests run the consumers.
class Inet6Env : public ::testing::Environment {
public:
	void SetUp() override
	{
		nettest::net_core_boot();
		kernel::host_mbuf_boot();
		kernel::arc4_init(nullptr);
		kernel::ip6_queues_init();
		kernel::frag6_init();
		// The raw list and UDP's table IPv4 start-up makes, which the
		// IPv6 transports share.
		kernel::rip_init();
		kernel::udp_init();
		// TCP and the key store its replies look their association up in.
		kernel::key_init(nullptr);
		kernel::tcp_init();
		// The protocol switch as ip6_init leaves it, over the IPv6 domain.
		kernel::domain *saved = kernel::domains;
		kernel::inet6domain.dom_next = nullptr;
		kernel::domains = &kernel::inet6domain;
		kernel::ip6_protox_init();
		kernel::domains = saved;
	}
};

::testing::Environment *const inet6_env = ::testing::AddGlobalTestEnvironment(new Inet6Env);

} // namespace

nettest::recorder *nettest::recorder::cur;
