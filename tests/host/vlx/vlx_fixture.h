#pragma once
// The record's tests set its inputs directly or through the nodes and
// triggers the rest of the kernel uses, and put every input back after
// each case.

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "machine/host_sched.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "net/if_var.h"
#include "net/rnh/rnh.h"
#include "netinet/pcb/in_pcb.h"
#include "nettnp/tnp_var.h"
#include "sys/sysctl.h"
#include "vlx/vlx_caps.h"
#include "vlx/vlx_mcluster.h"
#include "vlx/vlx_re.h"

namespace vlxtest {

using namespace kernel;

inline constexpr int NWORDS = 22;
using words = std::array<int32_t, NWORDS>;

inline words
record()
{
	words w;
	std::memcpy(w.data(), vlx_cap_p, sizeof(w));
	return w;
}

inline int
set_int(const char *name, const void *v, size_t len)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, v, len, nullptr, 0);
}

inline int
get(const char *name, void *v, size_t *len)
{
	return kernel_sysctlbyname(nullptr, name, v, len, nullptr, 0, nullptr, 0);
}

class VlxEnv : public ::testing::Environment {
public:
	void SetUp() override
	{
		host_kernel_init();
		sysctl_register_all(nullptr);
		ifinit(nullptr);
		// What start-up installs for the board in the layers above it.
		tnp_board_install(nullptr);
		rnh_board_install(nullptr);
		rts_ifstate_board_install(nullptr);
		in_pcb_board_install(nullptr);
	}
};

struct VlxTest : ::testing::Test {
	void SetUp() override { reset(); }
	void TearDown() override { reset(); }
	static void reset()
	{
		mcluster_context = {};
		mcluster_context.mc_nmembers = 1;
		tnp_chassis_id = 0;
		tnp_master_re = -1;
		vlx_failover_state = 0;
		vlx_multichassis_state = 0;
		kvr_switchover_callback = nullptr;
		vlx_set_slave_peers(0);
		*vlx_cap_p = {};
	}
};

} // namespace vlxtest
