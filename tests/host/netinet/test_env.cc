#include "../net/net_fixture.h"

#include "machine/host_mbuf.h"
#include "netinet/in_rtb.h"
#include "netinet/ip/ip_var.h"
#include "netinet/raw/raw_ip_var.h"
#include "sys/domain.h"
#include "sys/socketvar.h"
#include "vlx/vlx_caps.h"

namespace {

// The interface model and IPv4's built-in tables as at boot, and the IPv4
// receive queues without their threads: tests run the consumers.
class InetEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		kernel::host_kernel_init();
		kernel::sysctl_register_all(nullptr);
		kernel::ifinit(nullptr);
		kernel::in_rtable_init(nullptr);
		kernel::ip_rtable_init();
		kernel::host_mbuf_boot();
		kernel::ip_queues_init();
		// The protocol switch as ip_init leaves it, over the IPv4 domain.
		kernel::domain *saved = kernel::domains;
		kernel::inetdomain.dom_next = nullptr;
		kernel::domains = &kernel::inetdomain;
		kernel::ip_protox_init();
		kernel::domains = saved;
		kernel::ip_reass_init();
		kernel::socket_layer_init();
		kernel::rip_init();
		// A master routing engine of a single chassis.
		kernel::vlx_cap_p->is_master = 1;
	}
};

::testing::Environment *const inet_env = ::testing::AddGlobalTestEnvironment(new InetEnv);

} // namespace

nettest::recorder *nettest::recorder::cur;
