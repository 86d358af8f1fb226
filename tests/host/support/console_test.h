// A case that reads what the kernel printed: the host kernel started, the
// console up once per program, and emptied before each case so that a
// case sees only its own messages.

#pragma once

#include <gtest/gtest.h>

#include <string>

#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"

class ConsoleTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		kernel::host_kernel_init();
		static const bool console_up = (kernel::cninit(), true);
		(void)console_up;
		kernel::host_console_clear();
	}
	std::string console() { return kernel::host_console_text(); }
};
