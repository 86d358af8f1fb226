// The module events of the image activators: load registers, unload
// unregisters (with its message when the activator is not there), and
// any other event is refused.

#include <gtest/gtest.h>

#include <cstring>

#include "exec_fixture.h"
#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/errno.h"
#include "sys/module.h"

namespace kernel {
namespace {

int
never_mine(exec_image *)
{
	return -1;
}

const execsw test_execsw = {never_mine, "test"};

TEST(ActivatorModevent, LoadUnloadAndOtherEvents)
{
	static bool console;
	if (!console)
		cninit();
	console = true;
	void *arg = const_cast<execsw *>(&test_execsw);
	ASSERT_EQ(elf32_modevent(nullptr, MOD_LOAD, arg), 0);
	int n = 0;
	bool found = false;
	for (; execsw_table[n] != nullptr; n++)
		found |= execsw_table[n] == &test_execsw;
	EXPECT_TRUE(found);
	EXPECT_EQ(elf32_modevent(nullptr, 7, arg), EOPNOTSUPP);
	EXPECT_EQ(shell_modevent(nullptr, MOD_SHUTDOWN, arg), EOPNOTSUPP);
	EXPECT_EQ(shell_modevent(nullptr, MOD_UNLOAD, arg), 0);
	host_console_clear();
	EXPECT_EQ(elf32_modevent(nullptr, MOD_UNLOAD, arg), ENOENT);
	EXPECT_NE(strstr(host_console_text(), "elf32 unregister failed"), nullptr);
	host_console_clear();
	EXPECT_EQ(shell_modevent(nullptr, MOD_UNLOAD, arg), ENOENT);
	EXPECT_NE(strstr(host_console_text(), "shell unregister failed"), nullptr);
	int after = 0;
	while (execsw_table[after] != nullptr)
		after++;
	EXPECT_EQ(after, n - 1);
}

} // namespace
} // namespace kernel
