// The host console keeps what the kernel printed for tests to read, within a
// bound: a fuzz run that prints on every input must not grow it without end.

#include <gtest/gtest.h>
#include <cstring>
#include <string>

#include "machine/host_console.h"
#include "sys/cons.h"
#include "sys/systm.h"

namespace kernel {
namespace {

TEST(HostConsole, LongRunsKeepTheLatestTextWithinTheBound)
{
	cninit();
	host_console_clear();
	const std::string line(1023, 'x');
	for (int i = 0; i < 40 * 1024; i++)	// 40 MiB in all
		printf("%s\n", line.c_str());
	printf("last line\n");
	size_t len = strlen(host_console_text());
	EXPECT_LE(len, size_t{16} << 20);
	EXPECT_GE(len, size_t{8} << 20);
	std::string text = host_console_text();
	EXPECT_EQ(text.substr(text.size() - 10), "last line\n");
	host_console_clear();
	printf("fresh\n");
	EXPECT_STREQ(host_console_text(), "fresh\n");
}

} // namespace
} // namespace kernel
