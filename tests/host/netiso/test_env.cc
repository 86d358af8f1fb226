#include "../net/net_fixture.h"

#include "machine/host_mbuf.h"
#include "netiso/clnp.h"
#include "netiso/esis.h"
#include "netiso/iso_var.h"
#include "net/netisr.h"

namespace {

// The interface model, the default ISO table, the CLNP queues and the
// ES-IS handlers as the domain's start-up leaves them; the second stage
// runs in the caller's context.
class IsoEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		nettest::net_core_boot();
		kernel::host_mbuf_boot();
		kernel::iso_init();
		kernel::clnp_init();
		kernel::esis_init();
		kernel::netisr_direct = 1;
	}
};

::testing::Environment *const iso_env = ::testing::AddGlobalTestEnvironment(new IsoEnv);

} // namespace

nettest::recorder *nettest::recorder::cur;
