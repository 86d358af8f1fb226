/*
 * Registers a GoogleTest environment whose SetUp runs inet_boot before the program's tests start.
 */
#include "inet_fixture.h"

namespace {

class InetEnv : public ::testing::Environment {
public:
	void SetUp() override { inettest::inet_boot(); }
};

::testing::Environment *const inet_env = ::testing::AddGlobalTestEnvironment(new InetEnv);

} // namespace

nettest::recorder *nettest::recorder::cur;
