// The boards' CMOS settings behind hw.re.thermal_control_circuit and
// hw.re.extended_mem_test, over a CMOS model: which bit each board keeps,
// what a write stores, the checksum the checksummed board keeps, and the
// boards without the feature, whose nodes serve nothing.
#include <gtest/gtest.h>

#include "cmos_model.h"
#include "machine/host_sched.h"
#include "sys/sysctl.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"

using namespace kernel;
using vlxtest::cmos;

namespace {

// The node's value and the bytes it transferred.
int
read_setting(const char *name, size_t *got)
{
	int v = -1;
	size_t len = sizeof(v);
	*got = 0;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, name, &v, &len, nullptr, 0, got, 0), 0);
	return v;
}

int
write_setting(const char *name, int v)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, &v, sizeof(v), nullptr, 0);
}

class BoardSettings : public ::testing::Test {
protected:
	void SetUp() override
	{
		host_kernel_init();
		cmos = vlxtest::FakeCmos{};
		host_set_port_handler(&vlxtest::cmos_ports);
	}
	void TearDown() override
	{
		host_set_port_handler(nullptr);
		this_re = nullptr;
	}
};

} // namespace

TEST_F(BoardSettings, EachBoardKeepsItsBit)
{
	const struct {
		const char *what;
		const re_data *re;
		const char *node;
		int reg;
		uint8_t bit;
		int written, reads;	// a write of written reads back as reads
	} rows[] = {
		{"RE-Dossa circuit", &re_dossa_data, "hw.re.thermal_control_circuit", 0x70, 0x10, 16, 16},
		{"RE-Morvel circuit", &re_morvel_data, "hw.re.thermal_control_circuit", 0x5f, 0x02, 1, 2},
		{"RE-Holvin memory test", &re_holvin_4_data, "hw.re.extended_mem_test", 0x5f, 0x01, 7, 1},
		{"RE-Tresk memory test", &re_fimbelplus_data, "hw.re.extended_mem_test", 0x4e, 0x01, 1, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.what);
		cmos = vlxtest::FakeCmos{};
		cmos.bytes[r.reg] = uint8_t(0xa0 & ~r.bit);
		this_re = r.re;
		size_t got;
		EXPECT_EQ(read_setting(r.node, &got), 0);
		EXPECT_EQ(got, sizeof(int));
		ASSERT_EQ(write_setting(r.node, r.written), 0);
		EXPECT_EQ(cmos.bytes[r.reg], uint8_t(0xa0 | r.bit));
		EXPECT_EQ(read_setting(r.node, &got), r.reads);
		ASSERT_EQ(write_setting(r.node, 0), 0);
		EXPECT_EQ(cmos.bytes[r.reg], uint8_t(0xa0 & ~r.bit));
	}
}

// On RE-Dossa a write of 1 is bit 4 clear: the circuit goes off.
TEST_F(BoardSettings, DossaStoresBitFourOfTheValue)
{
	this_re = &re_dossa_data;
	cmos.bytes[0x70] = 0x10;
	ASSERT_EQ(write_setting("hw.re.thermal_control_circuit", 1), 0);
	EXPECT_EQ(cmos.bytes[0x70], 0x00);
}

// The checksummed board's write keeps the BIOS checksum right.
TEST_F(BoardSettings, FimbelKeepsTheChecksum)
{
	this_re = &re_fimbel_data;
	cmos.bytes[CMOS_CKSUM_HI] = 0x01;
	cmos.bytes[CMOS_CKSUM_LO] = 0x00;
	ASSERT_EQ(write_setting("hw.re.extended_mem_test", 1), 0);
	EXPECT_EQ(cmos.bytes[0x4e], 0x01);
	EXPECT_EQ(cmos.bytes[CMOS_CKSUM_HI] << 8 | cmos.bytes[CMOS_CKSUM_LO], 0x0101);
}

TEST_F(BoardSettings, BoardsWithoutTheFeatureServeNothing)
{
	const struct {
		const re_data *re;
		const char *node;
	} rows[] = {
		{&ulvar_data, "hw.re.thermal_control_circuit"},
		{&re_fimbel_data, "hw.re.thermal_control_circuit"},	// memory test only
		{&re_dossa_data, "hw.re.extended_mem_test"},
		{&ulvar_data, "machdep.hosttemp"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.node);
		this_re = r.re;
		size_t got = 99;
		(void)read_setting(r.node, &got);
		EXPECT_EQ(got, 0u);
		if (std::string(r.node) != "machdep.hosttemp")
			EXPECT_EQ(write_setting(r.node, 16), 0);
		for (uint8_t b : cmos.bytes)
			EXPECT_EQ(b, 0);
	}
}
