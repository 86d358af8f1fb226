// Which controllers the driver takes, where, and the kit codes it derives
// from the router's media settings and the management-port switch.

#include <gtest/gtest.h>

#include <cstring>

#include "dev/yukon/if_ykvar.h"
#include "sys/errno.h"

using namespace kernel;

TEST(YkIdent, ProbeTakesKnownControllersOnlyAtTheManagementSlot)
{
	// A result of -10 accepts the device. The description is filled in as soon as the device is in
	// the table, so the rows with a wrong bus or slot expect ENXIO together with a text.
	struct Case {
		uint16_t vendor, device;
		int bus, slot, want;
		const char *desc;
	} cases[] = {
		{0x11AB, 0x4362, 2, 2, -10, "Generic Marvell Yukon 88E8053 based Ethernet Controller Ver. 8.14.9.3"},
		{0x11AB, 0x436A, 2, 2, -10, "Marvell Yukon 88E8058 PCI-E Gigabit Ethernet Controller Ver. 8.14.9.3"},
		{0x1148, 0x9E00, 2, 2, -10, "Generic SysKonnect SK-9Exx 10/100/1000Base-T Adapter Ver. 8.14.9.3"},
		{0x11AB, 0x4362, 2, 3, ENXIO, "Generic Marvell Yukon 88E8053 based Ethernet Controller Ver. 8.14.9.3"},
		{0x11AB, 0x4362, 0, 2, ENXIO, "Generic Marvell Yukon 88E8053 based Ethernet Controller Ver. 8.14.9.3"},
		{0x11AB, 0x4365, 2, 2, ENXIO, nullptr},	// not in the table
		{0x8086, 0x4362, 2, 2, ENXIO, nullptr},
	};
	for (const Case &k : cases) {
		// The pointer starts out null in each round, so a text from the row before cannot pass for
		// this one's.
		const char *desc = nullptr;
		EXPECT_EQ(yk_probe_at(k.vendor, k.device, 0x1234, 0x5678, k.bus, k.slot, &desc), k.want)
		    << std::hex << k.device << " at " << k.bus << ":" << k.slot;
		if (k.desc == nullptr)
			EXPECT_EQ(desc, nullptr);
		else
			EXPECT_STREQ(desc, k.desc);
	}
}

TEST(YkIdent, InterfaceSpeedFromKitCode)
{
	// Codes 2, 3 and 4 name a speed by themselves. For other codes the second value decides: 2
	// gives 100000000, while 1 and 3 give 1000000000.
	struct { int code, family; uint64_t bps; } cases[] = {
		{2, 1, 10000000}, {3, 1, 100000000}, {4, 2, 1000000000},
		{1, 2, 100000000}, {1, 1, 1000000000}, {0, 3, 1000000000},
	};
	for (auto &k : cases)
		EXPECT_EQ(SkSetMacIfSpeed(k.code, k.family), k.bps) << k.code << "/" << k.family;
}

TEST(YkIdent, MediaCodesFollowConfiguredMedia)
{
	struct Case {
		uint64_t speed;
		uint8_t duplex;
		uint16_t media;
		yk_media_codes want;
	} cases[] = {
		// Auto-negotiation wins over whatever speed and duplex say.
		{1000000000, 1, 0x4, {5, 5, 1, 4, 1}},
		{0, 0, 0x4, {5, 5, 1, 4, 1}},
		{1000000000, 2, 0, {2, 2, 4, 9, 2}},
		{100000000, 1, 0, {1, 1, 3, 9, 9}},
		{10000000, 2, 0, {2, 2, 2, 9, 9}},
		{12345, 0, 0, {2, 2, 2, 9, 9}},
	};
	for (const Case &k : cases) {
		// Every field starts at 9, a value that shows which ones the update left alone. At
		// 100000000 both extra codes stay 9, while at 1000000000 only the first does.
		yk_media_codes got{9, 9, 9, 9, 9};	// extra codes not set stay as they were
		PacMediaUpdate(&got, k.speed, k.duplex, k.media);
		EXPECT_EQ(got.duplex1, k.want.duplex1) << k.speed;
		EXPECT_EQ(got.duplex2, k.want.duplex2) << k.speed;
		EXPECT_EQ(got.speed, k.want.speed) << k.speed;
		EXPECT_EQ(got.extra1, k.want.extra1) << k.speed;
		EXPECT_EQ(got.extra2, k.want.extra2) << k.speed;
	}
}

TEST(YkIdent, ManagementPortSwitchTakesExactlyOne)
{
	// The whole string must parse as a number equal to 1. Hexadecimal and a leading zero are
	// accepted, while trailing text as in 1x, an empty string and an unset variable all count as
	// off.
	struct { const char *value; bool on; } cases[] = {
		{"1", true}, {"0x1", true}, {"01", true}, {"0", false}, {"2", false},
		{"1x", false}, {"", false}, {nullptr, false}, {"-1", false},
	};
	for (auto &k : cases)
		EXPECT_EQ(yk_mgmt_env_enabled(k.value), k.on) << (k.value ? k.value : "(unset)");
}
