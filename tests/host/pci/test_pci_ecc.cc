// Memory-controller error reporting over a fake configuration space: what
// each controller's set-up switches on, the data-integrity mode it prints,
// and the reports its check routine leaves for the trap handler.

#include <gtest/gtest.h>

#include <string>

#include "../kern/sysctl_fixture.h"
#include "fake_pci.h"
#include "i386/pci/pci_cfgreg.h"
#include "i386/pci/pci_ecc.h"
#include "machine/host_console.h"
#include "machine/host_sched.h"
#include "sys/cons.h"
#include "sys/kernel.h"

using namespace kernel;

namespace kernel {
const char *legacy_pcib_is_host_bridge(int bus, int slot, int func, uint32_t id,
    uint8_t class_, uint8_t subclass, uint8_t *busnum);
}

namespace {

class Ecc : public ::testing::Test {
protected:
	FakePci pci;
	FakeFunction *fn = nullptr;

	void SetUp() override
	{
		host_kernel_init();
		pci.add(0, 0, 0, 0x12378086, 0x06000002);	// answers mechanism 1
		pci.install();
		pci_cfgreg_reset();
		ASSERT_EQ(pci_cfgregopen(), 1);
		ecc_mbe_check = nullptr;
		vlx_re_eccmbe_nmi = 0;
		vlx_re_eccmbecount = 0;
		ecc_identify_start();
		static bool console_up;
		if (!console_up)
			cninit();
		console_up = true;
		host_console_clear();
	}
	void TearDown() override
	{
		bootverbose = 0;
		ecc_mbe_check = nullptr;
		pci_cfgreg_reset();
	}

	// The controller at 0:0:0, as the identification scan meets it.
	void controller(uint32_t id, int busnum = 0)
	{
		fn = &pci.add(0, 0, 0, id, 0x06000000);
		ecc_setup(0, 0, 0, id, busnum);
	}
	void put(int reg, uint32_t v, int width) { std::memcpy(&fn->cfg[reg], &v, width); }
	uint32_t get(int reg, int width)
	{
		uint32_t v = 0;
		std::memcpy(&v, &fn->cfg[reg], width);
		return v;
	}
	static std::string console() { return host_console_text(); }
	static std::string report() { return vlx_re_eccmbe_buf; }
};

// Chipsets outside the six leave no check routine, so a parity NMI only logs
// the motherboard's status.
TEST_F(Ecc, OtherHostBridgesInstallNoCheck)
{
	for (uint32_t id : {0x12378086u, 0x29c08086u, 0x71908086u}) {
		controller(id);
		EXPECT_EQ(ecc_mbe_check, nullptr) << std::hex << id;
	}
	EXPECT_EQ(console(), "");
}

// The ServerWorks bridge is set up only when it leads to bus 0.
TEST_F(Ecc, ServerWorksOnlyOnBusZero)
{
	controller(0x00091166, 2);
	EXPECT_EQ(ecc_mbe_check, nullptr);
	controller(0x00091166, 0);
	EXPECT_NE(ecc_mbe_check, nullptr);
}

// An 82845 whose memory runs without ECC keeps multi-bit reporting off; with
// ECC it is switched on. Either way the NMI on SERR# is unmasked, SERR# is
// enabled and the SMI on multi-bit errors is switched off.
TEST_F(Ecc, Set82845ReportingFollowsTheIntegrityMode)
{
	const struct {
		uint32_t drc;
		const char *mode;
		bool reporting;
	} cases[] = {
		{0u << 20, "Non-ECC", false},
		{2u << 20, "ECC Mode", true},
		{3u << 20, "ECC Mode with h/w scrubbing", true},
	};
	for (const auto &c : cases) {
		pci.nmi_sc = 0x0c;	// NMI on SERR# masked
		pci.funcs.erase({0, 0, 0});
		fn = &pci.add(0, 0, 0, 0x1a308086, 0x06000000);
		put(0x7c, c.drc, 4);
		put(0xcc, 0x3, 2);	// SMI on single- and multi-bit errors
		host_console_clear();
		ecc_setup(0, 0, 0, 0x1a308086, 0);
		EXPECT_EQ(bool(get(0xca, 1) & 2), c.reporting) << c.mode;
		EXPECT_EQ(get(0xcc, 2), 0x1u) << c.mode;
		EXPECT_TRUE(get(0x04, 2) & 0x100) << c.mode;
		EXPECT_EQ(pci.nmi_sc, 0x08) << c.mode;
		EXPECT_EQ(console(), std::string("DRAM Data Integrity Mode: ") + c.mode + "\n");
		EXPECT_NE(ecc_mbe_check, nullptr);
	}
}

// The 440BX's verbose set-up lists its memory banks and switches on
// multi-bit reporting.
TEST_F(Ecc, Set440bxVerbose)
{
	bootverbose = 1;
	fn = &pci.add(0, 0, 0, 0x71928086, 0x06000000);
	put(0x50, (1u << 24) | (2u << 7), 4);	// row 0 without ECC; ECC mode
	put(0x57, 1u << 3, 1);			// SDRAM
	for (int row = 0; row < 8; row++)
		put(0x60 + row, uint32_t(row + 1), 1);
	put(0x04, 0x100, 2);			// SERR# already on
	ecc_setup(0, 0, 0, 0x71928086, 0);
	std::string out = console();
	EXPECT_NE(out.find("Memory type = BANK_SDR ERRCMD 0x 0 NBXCFG 0x1000100\n"),
	    std::string::npos) << out;
	EXPECT_NE(out.find("Bank 0 endaddr 0x800000 ecc off\n"), std::string::npos) << out;
	EXPECT_NE(out.find("Bank 7 endaddr 0x4000000 ecc on\n"), std::string::npos) << out;
	EXPECT_NE(out.find("DRAM Data Integrity Mode: ECC Mode\n"), std::string::npos) << out;
	EXPECT_EQ(out.find("SERR# Enable is unset"), std::string::npos) << out;
	EXPECT_NE(out.find("Multiple-Bit ECC/Parity error reporting has been turned on\n"),
	    std::string::npos) << out;
	EXPECT_TRUE(get(0x90, 1) & 2);
}

// The check routines: what each reports, what it writes back to clear the
// error, and the no-error line.
TEST_F(Ecc, ChecksReportAndClear)
{
	// A 440BX error in row 3: the address rounded down to 4 KB.
	controller(0x71928086);
	put(0x91, 0x10 | (3u << 5), 1);
	put(0x80, 0x12345678, 4);
	host_console_clear();
	ecc_mbe_check();
	EXPECT_EQ(report(), "\nECC: MBE detected in DRAM row 3, memory block 0x12345000\n");
	EXPECT_EQ(console(), report());
	EXPECT_EQ(get(0x91, 1), 0x11u);
	EXPECT_EQ(get(0x80, 1), 3u);
	EXPECT_EQ(vlx_re_eccmbe_nmi, 1);
	EXPECT_EQ(vlx_re_eccmbecount, 1);

	// No error latched: the no-error line, nothing counted.
	vlx_re_eccmbe_nmi = 0;
	put(0x91, 0, 1);
	host_console_clear();
	ecc_mbe_check();
	EXPECT_EQ(console(), "\nECC: Error status register doesn't indicate MBE\n");
	EXPECT_EQ(vlx_re_eccmbe_nmi, 0);
	EXPECT_EQ(vlx_re_eccmbecount, 1);

	// An 82845: the address register is shifted right 1, then left 5.
	controller(0x1a308086);
	put(0xc8, 0x2, 2);
	put(0x80, 0x00001001, 4);
	ecc_mbe_check();
	EXPECT_EQ(report(), "\nECC: MBE detected at address 0x10000 memory\n");
	EXPECT_EQ(get(0xc8, 2), 0x2u);

	// A ServerWorks row, row address and column address out of MESR.
	controller(0x00091166, 0);
	put(0x47, 0x4, 1);
	put(0x94, (5u << 29) | (0x123u << 15) | 0x456, 4);
	ecc_mbe_check();
	EXPECT_EQ(report(),
	    "\nECC: MBE detected in DRAM row 5, row address 0x456 ,column address 0x123\n");
	EXPECT_EQ(get(0x47, 1), 6u);
	EXPECT_EQ(vlx_re_eccmbecount, 3);
}

// An E7501 with both its first and its second error latched counts two and
// keeps both texts; the E7320 prints its 64-bit address.
TEST_F(Ecc, SecondErrorsAreCountedAndAppended)
{
	controller(0x25418086);
	put(0x80, 2, 1);
	put(0x82, 2, 1);
	put(0xb0, 0x10, 4);
	host_console_clear();
	ecc_mbe_check();
	const std::string one = "\nECC: MBE detected at address 0x400 memory\n";
	EXPECT_EQ(report(), one + one);
	EXPECT_EQ(vlx_re_eccmbecount, 2);
	EXPECT_EQ(get(0x80, 1), 2u);
	EXPECT_EQ(get(0x82, 1), 1u);
	EXPECT_NE(console().find("\nECC: MBE multiple detected\n"), std::string::npos);

	// Only the second: it starts the buffer.
	ecc_identify_start();
	controller(0x35938086);
	put(0x80, 0, 2);
	put(0x82, 0x202, 2);
	put(0xa4, 0xf0000001, 4);
	ecc_mbe_check();
	EXPECT_EQ(report(), "\nECC: MBE detected at address 0xf00000010 memory\n");
	EXPECT_EQ(vlx_re_eccmbecount, 3);
	EXPECT_EQ(get(0x82, 2), 0x202u);
}

// The E7320's error function switches reporting on and the SMI off.
TEST_F(Ecc, E7320ErrorFunctionSetUp)
{
	fn = &pci.add(0, 0, 0, 0x35938086, 0x06000000);
	put(0x8a, 0x5, 1);
	ecc_setup(0, 0, 0, 0x35938086, 0);
	EXPECT_TRUE(get(0x8c, 1) & 2);
	EXPECT_EQ(get(0x8a, 1), 0u);
}

// Identification clears the report of an earlier call and runs the set-up
// of the controller it meets; the count is exported read-only.
TEST_F(Ecc, IdentificationClearsTheReportAndSetsUp)
{
	std::memset(vlx_re_eccmbe_buf, 'x', sizeof(vlx_re_eccmbe_buf) - 1);
	fn = &pci.add(0, 0, 0, 0x25888086, 0x06000000);
	uint8_t busnum;
	EXPECT_STREQ(legacy_pcib_is_host_bridge(0, 0, 0, 0x25888086, 6, 0, &busnum),
	    "Intel E7221 Memory Controller Hub (MCH) for DDR2");
	EXPECT_EQ(report(), "");
	EXPECT_NE(ecc_mbe_check, nullptr);

	register_static_sysctls_once();
	vlx_re_eccmbecount = 7;
	int v = 0;
	size_t len = sizeof(v);
	ASSERT_EQ(kernel_sysctlbyname(nullptr, "hw.re.eccmbecount", &v, &len, nullptr, 0,
	    nullptr, 0), 0);
	EXPECT_EQ(v, 7);
	int nv = 1;
	EXPECT_NE(kernel_sysctlbyname(nullptr, "hw.re.eccmbecount", nullptr, nullptr, &nv,
	    sizeof(nv), nullptr, 0), 0);
}

} // namespace
