// Board identification from a table of firmware set-ups, the descriptors'
// fields and defaults, and the boards' boot and reboot-reason storage in a
// model of the CMOS behind the port calls.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cmos_model.h"
#include "dev/smbus/smb_ctlr.h"
#include "sys/errno.h"
#include "../kern/env_fixture.h"
#include "machine/md_shutdown.h"
#include "sys/mountroot.h"
#include "sys/kenv.h"
#include "sys/sysctl.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_cmos.h"
#include "vlx/vlx_dog_ich.h"
#include "vlx/vlx_firmware.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_vlmem.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_re_default.h"
#include "vlx/vlx_re_ident.h"
#include "vlx/vlx_serialid.h"

using namespace kernel;
using namespace vlxtest;

namespace {


// One firmware set-up: base-board strings and what the BIOS area holds.
struct FakeFirmware {
	// A null string means that the firmware reports nothing, so a default FakeFirmware describes a
	// plain PC.
	const char *maker = nullptr, *product = nullptr, *version = nullptr, *date = nullptr;
	std::vector<uint8_t> area = std::vector<uint8_t>(0x10000, 0);	// 0xf0000-0xfffff
	std::vector<uint8_t> low = std::vector<uint8_t>(0x10000, 0);	// low memory from 0
	uint32_t brand = 0;
	// Copies the characters without a terminator and without a bounds check: the offset plus the
	// length must stay within 0x10000. The zeros around the text end it.
	void put(size_t off, const std::string &s) { memcpy(area.data() + off, s.data(), s.size()); }
} fw;

// Compares the length with the bytes left after pa, so no sum can overflow. A record of 8 bytes at
// 0xfffd has 3 left and gives null, while one at 0xfff7 has 9 and is returned.
const uint8_t *
fw_low(uint32_t pa, size_t len)
{
	return pa <= fw.low.size() && len <= fw.low.size() - pa ? fw.low.data() + pa : nullptr;
}

// Scans byte by byte and returns the lowest match, with the number of bytes from there to the end
// of the area: a signature at 0x100 leaves 0xff00. When nothing matches, avail is not written.
const uint8_t *
fw_search(const char *sig, size_t len, size_t *avail)
{
	for (size_t i = 0; i + len <= fw.area.size(); i++) {
		if (memcmp(fw.area.data() + i, sig, len) == 0) {
			*avail = fw.area.size() - i;
			return fw.area.data() + i;
		}
	}
	return nullptr;
}

// The callbacks read the global fw when they are called, so a test can change the set-up after
// vlx_fw points here.
const vlx_firmware fake_fw = {
	[] { return fw.maker; }, [] { return fw.product; }, [] { return fw.version; },
	[] { return fw.date; }, fw_search, fw_low,
	[] { return fw.brand; }, nullptr,
};

// A failure returns "error" and the errno, so a failed comparison shows the cause. The length is
// bounded by strnlen because the reply need not end in a NUL within len.
std::string
sysctl_text(const char *name)
{
	char buf[128] = {};
	size_t len = sizeof(buf);
	int e = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, nullptr, 0);
	return e == 0 ? std::string(buf, ::strnlen(buf, len)) : "error " + std::to_string(e);
}

// Failure is -1000, a value that no test here expects.
int
sysctl_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	return kernel_sysctlbyname(nullptr, name, &v, &len, nullptr, 0, nullptr, 0) == 0 ? v : -1000;
}

class ReIdent : public ::testing::Test {
protected:
	// Tests with several set-ups call this again for each one. It replaces the whole firmware and
	// CMOS model, so a set-up must be written after it.
	void SetUp() override
	{
		fw = FakeFirmware{};
		cmos = FakeCmos{};
		vlx_fw = &fake_fw;
		host_set_port_handler(&cmos_ports);
		// The version starts as "default" and the other texts empty, so a row expecting "default"
		// passes when identification leaves the version alone. An expected "" means that the text
		// was emptied or, for a name, left empty.
		std::strcpy(re_biosversion, "default");
		re_biosdate[0] = re_biosid[0] = re_name[0] = re_model[0] = '\0';
		vlx_re_nolvet_blade = 0;
	}
	// Identification leaves its choice in globals, so they go back to the state before it: no
	// descriptor, type 0, the standard boot devices and no current one.
	void TearDown() override
	{
		vlx_fw = nullptr;
		host_set_port_handler(nullptr);
		this_re = nullptr;
		vlx_re_type = 0;
		vlhost_bootdevs = vlhost_std_bootdevs;
		currbootdev[0] = '\0';
		currbootdev_num = -1;
		// Drops the entries taken from an OEM table. Without this, the OEM case that expects both
		// entries to be absent would find those of the case before it.
		vlx_bios_ctrl[0] = vlx_bios_ctrl[1] = nullptr;
	}
};

} // namespace

// Every model the identification can choose, from the set-up that names it.
TEST_F(ReIdent, EachModelFromItsFirmware)
{
	struct Row {
		const char *what;
		void (*setup)();
		int type;
		const re_data *desc;
		const char *name, *model, *biosversion;
		const vlhost_bootdev *bootdevs;
	};
	// Kontron boards are marked by offsets from "BCPSYS": maker at 129, board at 145, version at
	// 154, "KQZ" at 163. Without a version text the zeros there give "", not "default". The Teknor
	// version is in the four bytes after the mark and eight spaces: 3, 0, 1, 4 reads "3.14", and a
	// zero fourth byte is dropped. Its string is built with an explicit length because it contains
	// zero bytes.
	const Row rows[] = {
		{"a PC", [] {}, 0, &ulvar_data, "Ulvar", "ulvar", "default", vlhost_std_bootdevs},
		{"CPCI-765", [] { fw.maker = "FORCE COMPUTERS"; fw.product = "CPCI-765"; fw.version = "4.1"; },
		    3, &re_varne_data, "", "force", "4.1", vlhost_std_bootdevs},
		{"CPCI-766", [] { fw.maker = "FORCE COMPUTERS"; fw.product = "CPCI-766"; },
		    4, &re_dossa_data, "", "force", "default", vlhost_dossa_bootdevs},
		{"another Force board", [] { fw.maker = "FORCE COMPUTERS"; fw.product = "CPCI-999"; },
		    0, &ulvar_data, "", "ulvar", "default", vlhost_std_bootdevs},
		{"S845ERD", [] { fw.maker = "INTEL"; fw.product = "S845ERD"; },
		    8, &re_nuvet_data, "RE-Nuvet", "intel", "default", vlhost_qoltrex_bootdevs},
		{"P3_MBD_845GL", [] { fw.maker = "CELESTICA"; fw.product = "P3_MBD_845GL"; },
		    7, &re_sellow_data, "", "celestica", "default", vlhost_qoltrex_bootdevs},
		{"ZARVEL_MBD_865", [] { fw.maker = "VELORIN NETWORKS"; fw.product = "ZARVEL_MBD_865"; },
		    17, &re_brastel_data, "RE-Brastel", "VELORIN NETWORKS", "default", vlhost_rk570_bootdevs},
		{"a Velorin board", [] { fw.maker = "VELORIN NETWORKS"; fw.product = "X"; },
		    14, &re_effrin_data, "RE-Effrin", "VELORIN NETWORKS", "default", vlhost_kw740_bootdevs},
		{"Kontron T2019AA, brand 0x16", [] {
			fw.put(0x100, "BCPSYS"); fw.put(0x100 + 129, "KONTRON"); fw.put(0x100 + 163, "KQZ");
			fw.put(0x100 + 145, "T2019AA"); fw.put(0x100 + 154, "K1.05"); fw.brand = 0x16; },
		    11, &re_morvel_data, "", "kontron", "K1.05", vlhost_re_morvel_bootdevs},
		{"Kontron T2019AA", [] {
			fw.put(0x100, "BCPSYS"); fw.put(0x100 + 129, "KONTRON"); fw.put(0x100 + 163, "KQZ");
			fw.put(0x100 + 145, "T2019AA"); fw.brand = 3; },
		    12, &re_teskel_data, "", "kontron", "", vlhost_re_morvel_bootdevs},
		{"Kontron T2021AA", [] {
			fw.put(0x100, "BCPSYS"); fw.put(0x100 + 129, "KONTRON"); fw.put(0x100 + 163, "KQZ");
			fw.put(0x100 + 145, "T2021AA"); fw.brand = 0x16; },
		    15, &re_pirret_data, "", "kontron", "", vlhost_re_morvel_bootdevs},
		{"Kontron T2021AA, other brand", [] {
			fw.put(0x100, "BCPSYS"); fw.put(0x100 + 129, "KONTRON"); fw.put(0x100 + 163, "KQZ");
			fw.put(0x100 + 145, "T2021AA"); },
		    16, &re_holvin_4_data, "", "kontron", "", vlhost_re_morvel_bootdevs},
		{"Kontron T2018AA", [] {
			fw.put(0x100, "BCPSYS"); fw.put(0x100 + 129, "KONTRON"); fw.put(0x100 + 163, "KQZ");
			fw.put(0x100 + 145, "T2018AA"); },
		    10, &re_fimbelplus_data, "", "kontron", "", vlhost_std_bootdevs},
		{"Kontron, another board", [] {
			fw.put(0x100, "BCPSYS"); fw.put(0x100 + 129, "KONTRON"); fw.put(0x100 + 163, "KQZ"); },
		    5, &re_fimbel_data, "", "kontron", "", vlhost_std_bootdevs},
		{"BCPSYS without the Kontron marks", [] { fw.put(0x100, "BCPSYS"); },
		    0, &ulvar_data, "Ulvar", "ulvar", "default", vlhost_std_bootdevs},
		{"Teknor", [] { fw.put(0x2000, std::string("rOnKeT") + std::string(8, ' ') + std::string("\x03\x00\x01\x04", 4)); },
		    2, &re_lumet_data, "", "teknor", "3.14", vlhost_std_bootdevs},
		{"Teknor, fourth byte 0", [] { fw.put(0x2000, std::string("rOnKeT") + std::string(8, ' ') + std::string("\x03\x00\x01\x00", 4)); },
		    2, &re_lumet_data, "", "teknor", "3.1", vlhost_std_bootdevs},
		{"CPV5000", [] { fw.put(0x3000, "Series-773"); },
		    1, &re_kasso_data, "RE-Kasso", "cpv5000", "default", vlhost_std_bootdevs},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.what);
		SetUp();
		// The set-up functions capture nothing and write to the global fw, so they have to run
		// after SetUp has cleared it and before the identification reads it.
		r.setup();
		platform_set_re_type();
		EXPECT_EQ(vlx_re_type, r.type);
		EXPECT_EQ(this_re, r.desc);
		EXPECT_EQ(vlhost_bootdevs, r.bootdevs);
		// The model step works from the type and descriptor that platform_set_re_type chose, so it
		// comes second. The texts and the sysctl nodes are read after both.
		vlx_set_re_model(nullptr);
		EXPECT_EQ(sysctl_int("hw.re.type"), r.type);
		EXPECT_EQ(sysctl_text("hw.re.model"), r.model);
		EXPECT_EQ(std::string(re_name), r.name);
		EXPECT_EQ(sysctl_text("hw.re.biosversion"), r.biosversion);
		EXPECT_EQ(sysctl_int("hw.re.series"), 1);
		TearDown();
	}
}

TEST_F(ReIdent, VelorinBoardTextsAndTheNolvetBlade)
{
	fw.maker = "VELORIN NETWORKS";
	fw.product = "ZARVEL_MBD_865";
	fw.version = "2.7";
	fw.date = "05/06/2026";
	// The id is what follows "ZARVEL_MB" up to the first space, hence "0-rev4" without the tail.
	fw.put(0x400, "ZARVEL_MB0-rev4 tail");
	platform_set_re_type();
	EXPECT_EQ(sysctl_text("hw.re.biosid"), "0-rev4");
	EXPECT_EQ(sysctl_text("hw.re.biosdate"), "05/06/2026");
	EXPECT_EQ(sysctl_text("hw.re.biosversion"), "2.7");
	TearDown();

	// A fresh set-up is needed here, since the date, product and BIOS area of the first board
	// would otherwise still be in place.
	SetUp();
	fw.maker = "IBM";
	// The blade is recognized by maker and version together and only sets a flag: the type stays
	// 0, and the version text is kept whole, brackets included.
	fw.version = "-[BCE123]-";
	platform_set_re_type();
	EXPECT_EQ(sysctl_int("hw.re.nolvet_blade"), 1);
	EXPECT_EQ(vlx_re_type, 0);
	EXPECT_EQ(std::string(re_biosversion), "-[BCE123]-");
}

// A register bank behind an index and a data port; register r reads r ^ 0x80.
constexpr u_int BANK_INDEX = 0x2e, BANK_DATA = 0x2f;
uint8_t bank_index;

const host_port_handler bank_ports = {
	[](u_int port, int) -> u_int {
		// The value depends on the register last selected through the index port, which shows
		// which register was asked for: 0x40 reads 0xc0. Other ports read 0xff, as if nothing were
		// there.
		return port == BANK_DATA ? u_int(bank_index ^ 0x80) : 0xff;
	},
	[](u_int port, u_int data, int) {
		if (port == BANK_INDEX)
			bank_index = uint8_t(data);
	},
};

// The OEM table's entries wherever the BIOS puts them, odd addresses too:
// each is copied out (the low memory may change later), a later entry of
// a kind replaces an earlier one, other kinds and addresses outside low
// memory are passed over, and a first entry alone lends the second its
// register plus one.
TEST_F(ReIdent, OemTableEntriesAreCopiedFromAnyAddress)
{
	struct Entry {
		uint32_t pa;
		uint8_t kind, reg;
	};
	struct Case {
		// In the last two cases, 0xfff7 plus 8 is 0xffff, so the record still fits in the 0x10000
		// bytes, while 0xfffd plus 8 runs past the end.
		const char *what;
		std::vector<Entry> entries;
		int reg0, reg1;	// -1: the entry is absent
	} cases[] = {
		{"both at odd addresses", {{0x501, 0, 0x40}, {0x60b, 1, 0x41}}, 0x40, 0x41},
		{"the first alone, odd", {{0x7ff, 0, 0x50}}, 0x50, 0x51},
		{"a later entry replaces", {{0x503, 1, 0x10}, {0x703, 1, 0x20}, {0x600, 0, 0x30}},
		    0x30, 0x20},
		{"the last bytes of low memory", {{0xfff7, 1, 0x65}, {0xffe1, 0, 0x60}}, 0x60, 0x65},
		{"another kind, outside", {{0x501, 2, 0x10}, {0xfffd, 0, 0x11}}, -1, -1},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		SetUp();
		host_set_port_handler(&bank_ports);
		// The table is the signature, 11 filler bytes, the entry count at offset 15 and then a
		// 4-byte address for each entry.
		std::string boi = "$BOI" + std::string(11, ' ') + char(c.entries.size());
		for (const Entry &e : c.entries) {
			uint32_t pa = e.pa;
			boi.append(reinterpret_cast<const char *>(&pa), 4);
			// An entry that does not fit is still listed in the table but has no record in memory,
			// so the parser meets an address it cannot read.
			if (pa + 8 > fw.low.size())
				continue;
			// The record holds the kind at byte 0, the data port at 2, the index port at 4 and the
			// register at 6. The ports are two bytes wide, low byte first.
			const uint8_t rec[8] = {e.kind, 0x15, BANK_DATA, 0, BANK_INDEX, 0, e.reg, 0};
			memcpy(fw.low.data() + pa, rec, sizeof rec);
		}
		fw.put(0x800, boi);
		platform_parse_oem_info();
		// Overwrites the records after parsing. Entries that merely pointed into low memory would
		// now read 0xee for their ports and register.
		std::fill(fw.low.begin(), fw.low.end(), 0xee);
		for (int k = 0; k < 2; k++) {
			int want = k == 0 ? c.reg0 : c.reg1;
			// An absent entry reads 0x68. None of the registers used here gives that value through
			// the bank, so it cannot be mistaken for a present one: register 0x50 gives 0xd0, and
			// the 0x51 lent to the second entry gives 0xd1.
			EXPECT_EQ(vlx_biosinfo_get(k), want < 0 ? 0x68 : want ^ 0x80) << "entry " << k;
		}
		TearDown();
	}
}

// The Kontron start clears its one-shot memory-test request, checksum kept.
TEST_F(ReIdent, KontronClearsTheMemoryTestRequestKeepingTheChecksum)
{
	fw.put(0x100, "BCPSYS");
	fw.put(0x100 + 129, "KONTRON");
	fw.put(0x100 + 163, "KQZ");
	fw.put(0x100 + 145, "T2019AA");
	// Bit 0 of byte 0x5f is the request, and clearing it lowers the sum by one. The stored
	// checksum, high byte at 0x7d, goes from 0x1200 to 0x11ff, so the borrow has to reach the high
	// byte.
	cmos.bytes[0x5f] = 0x81;
	cmos.bytes[0x7d] = 0x12;
	cmos.bytes[0x7e] = 0x00;
	platform_set_re_type();
	EXPECT_EQ(cmos.bytes[0x5f], 0x80);
	EXPECT_EQ((cmos.bytes[0x7d] << 8) | cmos.bytes[0x7e], 0x1200 - 1);
}

TEST_F(ReIdent, RetypeSelectsTheSellowWhateverTheHardware)
{
	fw.maker = "FORCE COMPUTERS";
	fw.product = "CPCI-765";
	{
		// The environment lasts for its block only, so the next block starts without this retype.
		// The value 3 is a selector of its own, not the model type, which becomes 7.
		StaticEnv env({"retype=3"});
		platform_set_re_type();
		EXPECT_EQ(this_re, &re_sellow_data);
		EXPECT_EQ(vlx_re_type, 7);
		EXPECT_EQ(std::string(re_biosversion), "default");
	}
	{
		// A retype of 0 selects nothing, and the firmware strings decide as usual.
		StaticEnv env({"retype=0"});
		platform_set_re_type();
		EXPECT_EQ(this_re, &re_varne_data);
	}
	// The CPV5000 notes an alternate root.
	fw = FakeFirmware{};
	fw.put(0x3000, "Series-773");
	// The fixture does not reset this flag, so the test clears it before the run and again at the
	// end.
	cpv5000_altroot = 0;
	{
		StaticEnv env({"vfs.root.mountfrom=ufs:/dev/ad2s1a"});
		platform_set_re_type();
		EXPECT_EQ(cpv5000_altroot, 1);
	}
	cpv5000_altroot = 0;
}

TEST_F(ReIdent, NameTable)
{
	// The ids without a name come last, so "unknown" has to replace the name of the row before. An
	// id with a bit set above the low 16 is still expected to find its name.
	const struct {
		int id;
		const char *name;
	} rows[] = {{362, "Ulvar"}, {427, "RE-Tresk"}, {2343, "RE-ILVARA-48-P"}, {0x10000 + 474, "RE-Morvel"},
	    {1, "unknown"}, {0, "unknown"}};
	for (auto &r : rows) {
		select_re_name(r.id);
		EXPECT_STREQ(re_name, r.name) << r.id;
	}
}

// Every descriptor has every operation; the table has 19 models.
TEST_F(ReIdent, EveryDescriptorSlotIsCallable)
{
	for (int t = 0; t < VLX_RE_DATA_SLOTS; t++) {
		const re_data *d = vlx_re_data[t];
		if (t > 18) {
			EXPECT_EQ(d, nullptr) << t;
			continue;
		}
		ASSERT_NE(d, nullptr) << t;
		SCOPED_TRACE(t);
		// Slot 6 is the one model without a vendor; AModelWithoutVendorPanics shows what the model
		// step does with such a descriptor.
		EXPECT_EQ(d->vendor == nullptr, t == 6);
		void *const ops[] = {
		    (void *)d->init_re_serialid, (void *)d->scb_restart, (void *)d->set_reboot_reason,
		    (void *)d->set_bootdevs, (void *)d->get_bootdevs, (void *)d->set_nextboot,
		    (void *)d->get_nextboot, (void *)d->set_boot_success, (void *)d->determine_currbootdev,
		    (void *)d->dog_drvinit, (void *)d->panic_on_wdog_timeout, (void *)d->gpio_init,
		    (void *)d->mmopen, (void *)d->mmclose, (void *)d->enable_fpga_int15,
		    (void *)d->write_cmos_reboot_reason, (void *)d->set_group, (void *)d->smb_error_recovery};
		// The board code calls through these pointers, so a model lacking an operation takes the
		// unsupported_ default instead of a null.
		for (void *op : ops)
			EXPECT_NE(op, nullptr);
		EXPECT_EQ(d->smb_strap, t == 3 ? 3 : 1);
		EXPECT_EQ(d->em_map, nullptr);
		EXPECT_EQ(d->enable_fpga_int15, unsupported_enable_fpga_int15);
		for (int p = 11; p < 15; p++)
			EXPECT_EQ(d->bootpos_bit[p], 0);
		// Each slot answers; storage slots land in the CMOS model only.
		cmos = FakeCmos{};
		// The operations run with this_re set to the descriptor under test and a fresh CMOS, so
		// what one board stored cannot affect the next.
		this_re = d;
		int mask = -1;
		(void)d->determine_currbootdev(&mask);
		(void)d->get_bootdevs();
		(void)d->get_nextboot();
		d->set_reboot_reason();
		// Ports that read all ones look like a TCO watchdog NMI, which the
		// TCO boards ignore during boot.
		int fired = 0;
		bool tco = d->panic_on_wdog_timeout == re_sellow_panic_on_wdog_timeout ||
		    d->panic_on_wdog_timeout == re_rk570_panic_on_wdog_timeout;
		// Clears what the previous board's watchdog call left behind, so that each board is tested
		// as if during boot. The TCO handlers then return 1 and the others 0.
		tco_reset_state();
		EXPECT_EQ(d->panic_on_wdog_timeout(&fired), tco ? 1 : 0);
		// The bus operations reach a host that is not there.
		EXPECT_EQ(d->set_group(1), d->set_group == unsupported_set_group ? 0 : ENXIO);
		const smb_handle h{0x50, SMB_F_QUIET};
		uint8_t byte = 0;
		EXPECT_EQ(d->smb_error_recovery(&h, 0, 1, &byte, 1),
		    d->smb_error_recovery == unsupported_smb_error_recovery ? 0 : ENXIO);
		// Without the chipset bridge a board that needs it refuses the
		// flash window and leaves nothing mapped.
		void *lock = nullptr, *window = nullptr;
		// Two open operations work without the bridge: the default and the RE-Varne's. They
		// succeed but leave the lock null as well, so the check below holds for both outcomes.
		bool bridge_free = d->mmopen == unsupported_mmopen || d->mmopen == re_varne_mmopen;
		EXPECT_EQ(d->mmopen(&lock, &window), bridge_free ? 0 : ENXIO);
		EXPECT_EQ(lock, nullptr);
		// Closing with a null lock has to succeed, so a caller may close after an open that failed
		// or that took no lock.
		EXPECT_EQ(d->mmclose(&lock), 0);
		EXPECT_EQ(d->scb_restart(), 0);
	}
	// The types and names of the table.
	EXPECT_EQ(re_dunmel_data.features & RE_F_CF_HOTSWAP, RE_F_CF_HOTSWAP);
	// These are exact comparisons: a feature added to the RE-Nuvet or RE-Lumet descriptor must be
	// added to the RE-Crovin or RE-Varne one too, or the test fails.
	EXPECT_EQ(re_crovin_data.features, re_nuvet_data.features | RE_F_ATA_CH1_HOTPLUG);
	EXPECT_EQ(re_varne_data.features, re_lumet_data.features | RE_F_SMB_SHARED | RE_F_PIIX_SMB);
	EXPECT_EQ(re_dossa_data.uflash_pa, 0xfff00000u);
	// The flash-window operations each board takes.
	struct {
		const re_data *d;
		int (*open)(void **, void **);
		int (*close)(void **);
	} windows[] = {
		{&ulvar_data, unsupported_mmopen, unsupported_mmclose},
		{&re_kasso_data, unsupported_mmopen, unsupported_mmclose},
		{&re_lumet_data, re_lumet_mmopen, re_lumet_mmclose},
		{&re_varne_data, re_varne_mmopen, re_varne_mmclose},
		{&re_dossa_data, re_dossa_mmopen, re_dossa_mmclose},
		{&re_fimbelplus_data, re_lumet_mmopen, re_lumet_mmclose},
		{&re_holvin_4_data, re_dossa_mmopen, re_dossa_mmclose},
		{&re_sellow_data, re_dossa_mmopen, re_dossa_mmclose},
		{&re_corrin_data, re_dossa_mmopen, re_dossa_mmclose},
		{&re_effrin_data, re_dunmel_mmopen, re_dunmel_mmclose},
		{&re_crovin_data, re_dossa_mmopen, re_dossa_mmclose},
	};
	// Open and close are checked as a pair, because the lock that one board's open hands out is
	// meant for the matching close.
	for (auto &w : windows) {
		EXPECT_EQ(w.d->mmopen, w.open) << w.d->assembly_id;
		EXPECT_EQ(w.d->mmclose, w.close) << w.d->assembly_id;
	}
	EXPECT_EQ(re_morvel_data.bios_len, 0xfffffu);
	EXPECT_EQ(re_teskel_data.ata_bootpos[2], 10);
}

TEST_F(ReIdent, DefaultOperations)
{
	// The text is filled first, to show that the default operation empties it rather than leaving
	// an old serial id.
	std::strcpy(re_serialid_str, "x");
	unsupported_init_re_serialid();
	EXPECT_STREQ(re_serialid_str, "");
	// The defaults answer 255 for the next and the current boot device, while the list of boot
	// devices is 0.
	EXPECT_EQ(unsupported_get_nextboot(), 255);
	EXPECT_EQ(unsupported_get_bootdevs(), 0);
	int mask = 7;
	EXPECT_EQ(unsupported_determine_currbootdev(&mask), 255);
	EXPECT_STREQ(currbootdev, "unknown");
	EXPECT_EQ(unsupported_set_boot_success(1), 0);
	int dummy = 0;
	// The window starts at a real address, so the check proves that the default open writes null
	// to it while still reporting success.
	void *window = &dummy, *lock = nullptr;
	EXPECT_EQ(unsupported_mmopen(&lock, &window), 0);
	EXPECT_EQ(window, nullptr);
	EXPECT_EQ(lock, nullptr);
}

TEST_F(ReIdent, AModelWithoutVendorPanics)
{
	this_re = &ggsnc_data;
	// Set by hand to match the descriptor; the number in the panic message comes from here.
	vlx_re_type = 6;
	try {
		vlx_set_re_model(nullptr);
		// Reached only if the model step returns. On the host a panic is thrown as host_panic,
		// which lets the test read its message.
		FAIL() << "no panic";
	} catch (const host_panic &p) {
		EXPECT_STREQ(p.message, "vlx_re_type unknown: 6");
	}
}
