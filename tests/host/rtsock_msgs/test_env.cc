// The message families need the interface model and the mbuf zones.
#include "machine/host_mbuf.h"
#include "msgs_fixture.h"

namespace {
struct MbufEnv : ::testing::Environment {
	void SetUp() override { kernel::host_mbuf_boot(); }
};
::testing::Environment *const mbuf_env = ::testing::AddGlobalTestEnvironment(new MbufEnv);
} // namespace
