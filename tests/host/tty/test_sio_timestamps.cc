// The serial driver's timestamp report: differences of consecutive
// stamps in nanoseconds, the later stamp after a difference above
// 109999 ns, the last newline dropped, whole lines only.

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

#include "dev/sio/siovar.h"

namespace {

using kernel::timespec;

struct siots_case {
	const char *name;
	std::vector<timespec> stamps;
	size_t buflen;
	const char *want;
};

class SioTimestamps : public ::testing::TestWithParam<siots_case> {};

TEST_P(SioTimestamps, Report)
{
	const siots_case &c = GetParam();
	std::string buf(c.buflen, 'x');
	size_t n = kernel::sio_format_timestamps(c.stamps.data(), int(c.stamps.size()),
	    buf.data(), c.buflen);
	EXPECT_STREQ(buf.c_str(), c.want);
	EXPECT_EQ(n, strlen(c.want));
}

INSTANTIATE_TEST_SUITE_P(Cases, SioTimestamps, ::testing::Values(
    siots_case{"none", {}, 64, ""},
    siots_case{"one", {{5, 0}}, 64, ""},
    siots_case{"close", {{1, 100}, {1, 100100}}, 64, "100000"},
    siots_case{"at_the_limit", {{1, 0}, {1, 109999}}, 64, "109999"},
    siots_case{"above_the_limit", {{1, 0}, {1, 110000}}, 64,
        "110000\n: *** 1.000110000"},
    siots_case{"across_a_second", {{1, 999999000}, {2, 1000}, {2, 2000}}, 64,
        "2000\n1000"},
    siots_case{"late_then_close", {{3, 0}, {4, 5}, {4, 10}}, 64,
        "1000000005\n: *** 4.000000005\n5"},
    siots_case{"whole_lines_only", {{0, 0}, {0, 1000}, {0, 2000}}, 7, "1000"},
    siots_case{"no_room", {{0, 0}, {0, 1000}}, 3, ""}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
