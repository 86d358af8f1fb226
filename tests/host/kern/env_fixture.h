#pragma once
// Points the kernel's static environment at a test block.

#include <string>
#include <vector>

#include "machine/host_reset.h"
#include "machine/host_sched.h"
#include "sys/kenv.h"

struct StaticEnv {
	std::string block;
	explicit StaticEnv(std::vector<std::string> entries)
	{
		for (auto &e : entries)
			block += e + '\0';
		block += '\0';
		block += '\0';
		kernel::kern_envp = block.data();
	}
	~StaticEnv() { kernel::kern_envp = nullptr; }
};

// The dynamic environment made from a static one at start-up, dropped
// again at the end of the scope.
struct DynamicEnv {
	StaticEnv env;
	explicit DynamicEnv(std::vector<std::string> entries) : env(entries)
	{
		kernel::host_kernel_init();
		kernel::init_dynamic_kenv(nullptr);
	}
	~DynamicEnv() { kernel::kenv_forget_dynamic_for_test(); }
};
