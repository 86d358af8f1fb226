// The boards' boot-device storage and reboot reasons in a model of the
// CMOS, and the boot-device layer over them: names, the machdep nodes and
// the device the kernel booted from.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cmos_model.h"
#include "sys/errno.h"
#include "sys/mountroot.h"
#include "sys/sysctl.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_cmos.h"
#include "vlx/vlx_re.h"
#include "vlx/vlx_re_board.h"
#include "vlx/vlx_serialid.h"

using namespace kernel;
using namespace vlxtest;

namespace {


class BootStore : public ::testing::Test {
protected:
	void SetUp() override
	{
		cmos = FakeCmos{};
		host_set_port_handler(&cmos_ports);
	}
	void TearDown() override
	{
		host_set_port_handler(nullptr);
		this_re = nullptr;
		vlhost_bootdevs = vlhost_std_bootdevs;
		currbootdev[0] = '\0';
		currbootdev_num = -1;
		vlx_reboot_reason = 0;
	}
};

std::string
text(const char *name)
{
	char buf[128] = {};
	size_t len = sizeof(buf);
	int e = kernel_sysctlbyname(nullptr, name, buf, &len, nullptr, 0, nullptr, 0);
	return e == 0 ? std::string(buf, ::strnlen(buf, len)) : "error";
}

int
set_text(const char *name, const char *v)
{
	return kernel_sysctlbyname(nullptr, name, nullptr, nullptr, v, std::strlen(v) + 1, nullptr, 0);
}

} // namespace

TEST_F(BootStore, LumetMaskKeepsTheChecksum)
{
	cmos.bytes[0x64] = 0x81;
	cmos.bytes[0x7d] = 0x01;
	cmos.bytes[0x7e] = 0x00;
	re_lumet_set_bootdevs(0x0f);
	EXPECT_EQ(cmos.bytes[0x64], 0xf9);
	EXPECT_EQ((cmos.bytes[0x7d] << 8) | cmos.bytes[0x7e], 0x0100 + (0xf9 - 0x81));
	EXPECT_EQ(re_lumet_get_bootdevs(), 0x0f);
	re_lumet_set_nextboot(2);
	EXPECT_EQ(cmos.bytes[0x5d], 0x40);
	int mask = 0;
	EXPECT_EQ(re_lumet_determine_currbootdev(&mask), 2);
	EXPECT_EQ(mask, 0x0f);
}

// Each backend: where mask and pointer land, and the pointer boot success
// stores.
TEST_F(BootStore, BackendLayouts)
{
	const struct {
		const char *what;
		void (*set_mask)(int);
		void (*set_ptr)(int);
		int (*success)(int);
		int mask, ptr;
		int reg_mask, reg_ptr;
		uint8_t want_mask_byte, want_ptr_byte;
		int success_ptr;
	} rows[] = {
		{"varne", re_varne_set_bootdevs, re_varne_set_nextboot, re_varne_set_boot_success, 0x05, 2, 0x6f, 0x6f, 0x05, 0x40, 3},
		{"dossa", re_dossa_set_bootdevs, re_dossa_set_nextboot, re_dossa_set_boot_success, 0x11, 4, 0x6f, 0x6f, 0x11, 0x80, 4},
		{"morvel", re_morvel_set_bootdevs, re_morvel_set_nextboot, re_morvel_set_boot_success, 0x1f, 7, 0x6f, 0x6f, 0x1f, 0xe0, 3},
		{"rk570", re_rk570_set_bootdevs, re_rk570_set_nextboot, re_rk570_set_boot_success, 0x1e, 5, 0x6d, 0x6f, 0x1e, 0x05, 4},
	};
	for (auto &r : rows) {
		SCOPED_TRACE(r.what);
		cmos = FakeCmos{};
		r.set_mask(r.mask);
		EXPECT_EQ(cmos.bytes[r.reg_mask] & r.want_mask_byte, r.want_mask_byte);
		cmos = FakeCmos{};
		r.set_ptr(r.ptr);
		EXPECT_EQ(cmos.bytes[r.reg_ptr], r.want_ptr_byte);
		EXPECT_EQ(r.success(0), 1);
	}
	cmos = FakeCmos{};
	EXPECT_EQ(re_dossa_set_boot_success(9), 1);
	EXPECT_EQ(re_dossa_get_nextboot(), 4);
}

TEST_F(BootStore, DunmelMaskReadsBackUnderItsOwnMask)
{
	re_dunmel_set_bootdevs(0x3f);
	EXPECT_EQ(cmos.bytes[0x6d], 0x3d);
	EXPECT_EQ(re_dunmel_get_bootdevs(), 0x38);
	int mask;
	(void)re_dunmel_determine_currbootdev(&mask);
	EXPECT_EQ(mask, 0x3d);
	re_dunmel_set_tarvo_bios_config();
	EXPECT_EQ(cmos.bytes[0x71] & 1, 1);
	EXPECT_EQ(cmos.bytes[0x6d], 0x38);
	EXPECT_EQ(re_dunmel_get_nextboot(), 0);
	// Installed once: the flag stays, the list is not stored again.
	re_dunmel_set_bootdevs(0x3d);
	re_dunmel_set_tarvo_bios_config();
	EXPECT_EQ(cmos.bytes[0x6d], 0x3d);
}

TEST_F(BootStore, RebootReasons)
{
	cmos.bytes[0x70] = 0xfd;
	re_varne_set_reboot_reason();
	EXPECT_EQ(vlx_reboot_reason, 5);
	const struct {
		uint8_t v;
		int32_t reason;
	} nibbles[] = {{0x90, 1}, {0x60, 8}, {0x20, 2}, {0x10, 0x10}, {0x0f, 0}};
	for (auto &n : nibbles) {
		cmos.bytes[0x70] = n.v;
		re_sellow_set_reboot_reason();
		EXPECT_EQ(vlx_reboot_reason, n.reason) << int(n.v);
	}
	// A debugger reset on the Morvel family is reported once.
	re_morvel_write_cmos_reboot_reason(2);
	cmos.bytes[0x6e] = 0x45;
	re_morvel_set_reboot_reason();
	EXPECT_EQ(vlx_reboot_reason, 0x100);
	re_morvel_set_reboot_reason();
	EXPECT_EQ(vlx_reboot_reason, 0x05);
	re_morvel_write_cmos_reboot_reason(3);
	EXPECT_EQ(cmos.bytes[0x6d] & 3, 0);
	// Without the BIOS information table RE-Nuvet reads 0x68.
	re_nuvet_set_reboot_reason();
	EXPECT_EQ(vlx_reboot_reason, 8);
	EXPECT_EQ(re_nuvet_get_bootdevs(), 0x08);
	EXPECT_EQ(re_nuvet_get_nextboot(), 3);
}

TEST_F(BootStore, KassoBootSuccessRespectsTheAlternateRoot)
{
	cpv5000_altroot = 1;
	EXPECT_EQ(re_kasso_set_boot_success(1), 0);
	EXPECT_EQ(re_kasso_set_boot_success(2), 1);
	EXPECT_EQ(cpv5000_altroot, 0);
}

// The table walk: the device booted is the enabled one before the BIOS's
// next-boot pointer, cyclically.
TEST_F(BootStore, CurrentBootDevice)
{
	this_re = &re_sellow_data;
	vlhost_bootdevs = vlhost_std_bootdevs;
	const struct {
		uint8_t mask, ptr;
		const char *name;
		int row;
	} rows[] = {
		{0x06, 1, "compact-flash", 1},
		{0x06, 3, "disk", 2},
		{0x02, 1, "disk", 2},
		{0x00, 2, "compact-flash", 1},
		{0x00, 7, "invalid-dev-7", 4},
		{0x06, 7, "disk", 2},
	};
	for (auto &r : rows) {
		cmos.bytes[0x6f] = uint8_t((r.ptr << 5) | r.mask);
		vlhost_determine_currbootdev(0);
		EXPECT_STREQ(currbootdev, r.name) << int(r.mask) << "/" << int(r.ptr);
		EXPECT_EQ(currbootdev_num, r.row);
	}
	EXPECT_EQ(text("machdep.currbootdev"), "disk");
	// The root follows the boot device on boards that mount from it.
	cmos.bytes[0x6f] = (3 << 5) | 0x06;
	vlhost_determine_currbootdev(0);
	char root[64];
	EXPECT_EQ(vlhost_set_rootdev_to_bootdev(root, sizeof(root)), 1);
	EXPECT_STREQ(root, "ufs:/dev/ad1s1a");
	this_re = &re_morvel_data;
	EXPECT_EQ(vlhost_set_rootdev_to_bootdev(root, sizeof(root)), 0);
}

TEST_F(BootStore, BootListAndNextBootNodes)
{
	this_re = &re_varne_data;
	cmos.bytes[0x6f] = 0x06 | (1 << 5);
	EXPECT_EQ(text("machdep.bootdevs"), "compact-flash,disk");
	EXPECT_EQ(text("machdep.nextbootdev"), "disk");
	EXPECT_EQ(set_text("machdep.bootdevs", "disk,floppy   "), 0);
	EXPECT_EQ(cmos.bytes[0x6f] & 0x0f, 0x02);
	EXPECT_EQ(set_text("machdep.bootdevs", ""), 0);
	EXPECT_EQ(cmos.bytes[0x6f] & 0x0f, 0x0f) << "the default list";
	EXPECT_EQ(set_text("machdep.nextbootdev", "no-such-device"), 0);
	EXPECT_EQ(text("machdep.nextbootdev"), "compact-flash");
	EXPECT_EQ(set_text("machdep.nextbootdev", "lan"), 0);
	EXPECT_EQ((cmos.bytes[0x6f] >> 5) & 3, 0);
	// A board that keeps no list shows none and takes none.
	this_re = &ulvar_data;
	EXPECT_EQ(text("machdep.bootdevs"), "");
	EXPECT_EQ(text("machdep.nextbootdev"), "");
	int one = 1;
	EXPECT_EQ(kernel_sysctlbyname(nullptr, "machdep.bootsuccess", nullptr, nullptr, &one, sizeof(one), nullptr, 0), 0);
	EXPECT_EQ(vlx_re_bootsuccess, 1);
}

TEST_F(BootStore, NamesAndMasks)
{
	vlhost_bootdevs = vlhost_dossa_bootdevs;
	EXPECT_EQ(vlhost_num_bootdevs(), 5);
	EXPECT_STREQ(vlhost_bootnum_to_str(3), "pcmcia-flash-1");
	EXPECT_STREQ(vlhost_bootnum_to_str(9), "unknown");
	EXPECT_STREQ(vlhost_bootmask_to_str(0x15), "pcmcia-flash,compact-flash,lan");
	EXPECT_EQ(vlhost_bootstr_to_mask("lan,disk,bogus,,pcmcia-flash"), 0x13u);
	EXPECT_EQ(vlhost_bootname_to_ent("diskette", 4)->mask, 0x02u);
	EXPECT_EQ(vlhost_bootname_to_ent("dis", -1), nullptr);
}

TEST(SerialId, TheOneWireCrc)
{
	const uint8_t rom[8] = {0x02, 0x1c, 0xb8, 0x01, 0x00, 0x00, 0x00, 0xa2};
	EXPECT_EQ(dallas_crc(rom, 7), 0xa2);
	EXPECT_EQ(dallas_crc(rom, 8), 0);
}

// RE-Lumet reads its serial id from the 1-wire device; with no device on
// the line every attempt fails its CRC and the text says so.
TEST(SerialId, NoDeviceIsACrcFailure)
{
	EXPECT_EQ(re_lumet_data.init_re_serialid, re_lumet_init_re_serialid);
	static const host_port_handler floating = {[](u_int, int) -> u_int { return 0xff; },
	    [](u_int, u_int, int) {}};
	host_set_port_handler(&floating);
	re_lumet_init_re_serialid();
	host_set_port_handler(nullptr);
	EXPECT_STREQ(re_serialid_str, "CRC Failed");
	re_serialid_str[0] = '\0';
}

// hw.re.serialid serves only a text that was read; the board's own handler,
// attached to no node, serves the text whether or not it is empty.
TEST(SerialId, EmptyTextOnlyFromTheBoardsHandler)
{
	auto board_handler = [](std::string *out) {
		char buf[64] = {};
		sysctl_req req{};
		req.oldptr = buf;
		req.oldlen = sizeof(buf);
		req.oldfunc = [](sysctl_req *r, const void *p, size_t n) -> int {
			if (r->oldidx + n > r->oldlen)
				return ENOMEM;
			std::memcpy(static_cast<char *>(r->oldptr) + r->oldidx, p, n);
			r->oldidx += n;
			return 0;
		};
		int e = re_lumet_sctl_hw_re_serialid(nullptr, nullptr, 0, &req);
		*out = std::string(buf, req.oldidx);
		return e;
	};
	auto node = [] {
		char buf[64] = {};
		size_t len = sizeof(buf), got = 0;
		int e = kernel_sysctlbyname(nullptr, "hw.re.serialid", buf, &len, nullptr, 0, &got, 0);
		return e == 0 ? std::string(buf, got) : std::string("error");
	};
	const char *texts[] = {"", "0123456789abcdef"};
	for (const char *t : texts) {
		SCOPED_TRACE(t);
		std::strcpy(re_serialid_str, t);
		std::string got;
		ASSERT_EQ(board_handler(&got), 0);
		EXPECT_EQ(got, std::string(t, std::strlen(t) + 1));
		EXPECT_EQ(node(), t[0] == '\0' ? std::string() : std::string(t, std::strlen(t) + 1));
	}
	re_serialid_str[0] = '\0';
}
