// Cyrix and IBM decisions of the CPU identification, on a fake register
// file behind the configuration ports and a fake trial MSR read.

#include <gtest/gtest.h>
#include <cstring>

#include "machine/cpufunc.h"
#include "machine/md_var.h"

namespace kernel {

// What the faked trial MSR read reports; a test sets it before the identification runs.
extern int host_identblue_result;

namespace {

struct {
	u_char index;
	u_char reg[256];
	int writes;
} cyrix;

// Access takes two steps, as on the chip: a write to port 0x22 selects a register, then port 0x23
// reads or writes it. Other ports read as 0xff.
const host_port_handler cyrix_ports = {
	[](u_int port, int) -> u_int { return port == 0x23 ? cyrix.reg[cyrix.index] : 0xff; },
	[](u_int port, u_int data, int) {
		if (port == 0x22) {
			cyrix.index = u_char(data);
		} else if (port == 0x23) {
			cyrix.reg[cyrix.index] = u_char(data);
			cyrix.writes++;
		}
	},
};

struct Cyrix : ::testing::Test {
	void SetUp() override
	{
		cyrix = {};
		host_set_port_handler(&cyrix_ports);
		host_identblue_result = IDENTBLUE_CYRIX486;
	}
	void TearDown() override
	{
		// The port handler and the trial result are global, so they are put back for whatever test
		// runs next.
		host_set_port_handler(nullptr);
		host_identblue_result = IDENTBLUE_CYRIX486;
	}
};

TEST_F(Cyrix, IbmPartsAreTakenFromTheTrialRead)
{
	struct {
		const char *vendor;
		u_int type;
		int blue;
		const char *want_vendor;
		u_int want_type;
	} const cases[] = {
		{"CyrixInstead", CPU_486, IDENTBLUE_IBMCPU, "IBM", CPU_BLUE},
		{"", CPU_486, IDENTBLUE_IBMCPU, "IBM", CPU_BLUE},
		{"", CPU_486, IDENTBLUE_CYRIXM2, "", CPU_486},
		// Only type-4 parts are asked.
		{"", CPU_586, IDENTBLUE_IBMCPU, "", CPU_586},
		{"GenuineIntel", CPU_486, IDENTBLUE_IBMCPU, "GenuineIntel", CPU_486},
	};
	for (const auto &c : cases) {
		// Clears the whole buffer, so nothing of a longer name from the previous case remains
		// behind a shorter one.
		std::memset(cpu_vendor, 0, sizeof(cpu_vendor));
		std::strcpy(cpu_vendor, c.vendor);
		cpu = c.type;
		cpu_id = 0x400;
		host_identblue_result = c.blue;
		finishidentcpu();
		EXPECT_STREQ(cpu_vendor, c.want_vendor) << c.vendor << " " << c.blue;
		EXPECT_EQ(cpu, c.want_type) << c.vendor << " " << c.blue;
	}
}

TEST_F(Cyrix, SixEightySixMxSetUp)
{
	// The start values make each change visible: registers that should lose a bit start as 0xff,
	// and 0x80 in 0xe8 must survive while its low three bits are set.
	cyrix.reg[0xc0] = 0x00;
	cyrix.reg[0xc1] = 0xff;
	cyrix.reg[0xc2] = 0xff;
	cyrix.reg[0xc3] = 0x21;
	cyrix.reg[0xe8] = 0x80;
	// The added 0x60000000 is CD and NW, so CR0 starts with caching disabled and the last check
	// can see both bits cleared.
	host_cr0 = 0x80000011 | 0x60000000;
	std::strcpy(cpu_vendor, "CyrixInstead");
	cpu = CPU_M2;
	initializecpu();
	EXPECT_EQ(cyrix.reg[0xc0], 0x02);
	EXPECT_EQ(cyrix.reg[0xc1], 0xef);
	// Suspend-on-halt off; NW lock set again last.
	EXPECT_EQ(cyrix.reg[0xc2], 0xf7);
	EXPECT_EQ(cyrix.reg[0xc3], 0x21) << "CCR3 restored";
	EXPECT_EQ(cyrix.reg[0xe8], 0x87);
	EXPECT_EQ(host_cr0, 0x80000011u) << "caches on again";
}

} // namespace
} // namespace kernel
