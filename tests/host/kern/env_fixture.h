#pragma once
// Points the kernel's static environment at a test block.

#include <string>
#include <vector>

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
