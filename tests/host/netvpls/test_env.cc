#include "vpls_fixture.h"

#include "netvpls/vpls_token.h"

namespace {

// IPv4 as at boot (the interface core and route tables), then the VPLS
// family's records and tokens.
class VplsEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		inettest::inet_boot();
		kernel::vpls_rtb_aux_init();
		kernel::vpls_iff_aux_init();
		kernel::vpls_token_init();
		vplstest::vpls_table_ops_register();
	}
};

::testing::Environment *const vpls_env = ::testing::AddGlobalTestEnvironment(new VplsEnv);

} // namespace
