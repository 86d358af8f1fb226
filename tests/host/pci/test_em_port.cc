// The routing-engine side of the gigabit ports: PCI slot maps choose which
// adapters become interfaces and with which unit, and the platform forms
// the internal ports' addresses from the engine descriptor.
#include <gtest/gtest.h>
#include <cstring>
#include "dev/em/if_em.h"
#include "nettnp/tnp_var.h"
#include "vlx/vlx_re.h"

using kernel::re_slot_map;

namespace {

constexpr uint32_t END = kernel::RE_SLOT_MAP_END;

const re_slot_map chassis_map[] = {
	{1, 1, 0, 3, 0, 1, {}},		// enabled, unit 1
	{2, 0, 0, 4, 0, 0, {}},		// present but not used by this chassis
	{3, 1, 2, 5, 1, 7, {}},		// enabled on another bus and function
	{4, 1, 0, 3, 0, 5, {}},		// a later entry for an already mapped port
	{END, 1, 0, 6, 0, 2, {}},	// the terminator ends the map, whatever it holds
	{5, 1, 0, 7, 0, 3, {}},		// never read
};

const re_slot_map empty_map[] = {
	{END, 1, 0, 3, 0, 0, {}},
};

struct SlotCase {
	const char *what;
	const re_slot_map *map;
	uint8_t bus, slot, function;
	int unit;
};

} // namespace

TEST(EmSlotMap, EnabledEntriesGiveTheirUnit)
{
	const SlotCase cases[] = {
		{"enabled entry", chassis_map, 0, 3, 0, 1},
		{"disabled entry", chassis_map, 0, 4, 0, -1},
		{"bus and function must match too", chassis_map, 2, 5, 1, 7},
		{"wrong function", chassis_map, 2, 5, 0, -1},
		{"wrong bus", chassis_map, 1, 5, 1, -1},
		{"terminator is not an entry", chassis_map, 0, 6, 0, -1},
		{"nothing past the terminator", chassis_map, 0, 7, 0, -1},
		{"a map that is only its terminator", empty_map, 0, 3, 0, -1},
		{"no map", nullptr, 0, 3, 0, -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		EXPECT_EQ(kernel::em_slot_map_unit(c.map, c.bus, c.slot, c.function), c.unit);
	}
}

namespace {

struct MacCase {
	const char *what;
	uint8_t re_slot;
	uint32_t chassis;
	const char *name;
	int formed;
	uint8_t mac[6];
};

class ReDescriptor : public ::testing::Test {
protected:
	void TearDown() override
	{
		kernel::this_re = nullptr;
		kernel::tnp_chassis_id = saved_chassis;
		kernel::vlx_re_slotid = 0;
		kernel::vlx_re_to_pfe_ifd_name[0] = '\0';
		kernel::vlx_re_to_ore_ifd_name[0] = '\0';
	}
	uint32_t saved_chassis = kernel::tnp_chassis_id;
};

} // namespace

TEST_F(ReDescriptor, InternalAddressesFollowTheEngineSlotAndPortKind)
{
	const MacCase cases[] = {
		{"to a forwarding engine from slot 0", 0, 0, "em0", 1, {2, 0, 0, 0, 0, 4}},
		{"to the other engine from slot 0", 0, 0, "em1", 1, {2, 0, 1, 0, 0, 4}},
		{"to a forwarding engine from slot 1", 1, 3, "em0", 1, {2, 1, 0, 3, 0, 5}},
		{"to the other engine from slot 1", 1, 3, "em1", 1, {2, 1, 1, 3, 0, 5}},
		{"a longer name with the prefix", 1, 3, "em12", 1, {2, 1, 1, 3, 0, 5}},
		{"another port", 0, 0, "fxp0", 0, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee}},
		{"shorter than the prefix", 0, 0, "em", 0, {0xee, 0xee, 0xee, 0xee, 0xee, 0xee}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		kernel::re_data re{};
		re.features = kernel::RE_F_PLATFORM_MAC;
		kernel::vlx_re_slotid = c.re_slot;
		strcpy(kernel::vlx_re_to_pfe_ifd_name, "em0");
		strcpy(kernel::vlx_re_to_ore_ifd_name, "em1");
		kernel::this_re = &re;
		kernel::tnp_chassis_id = c.chassis;
		uint8_t mac[6];
		memset(mac, 0xee, sizeof(mac));
		EXPECT_EQ(kernel::vlx_form_re_mac_addr(c.name, mac), c.formed);
		EXPECT_EQ(memcmp(mac, c.mac, 6), 0);
		EXPECT_TRUE(kernel::re_has_feature(kernel::RE_F_PLATFORM_MAC));
		EXPECT_FALSE(kernel::re_has_feature(kernel::RE_F_SIO_SWAP));
	}
}

// Until the platform names its internal devices no port takes a formed
// address.
TEST_F(ReDescriptor, NoDeviceNamesFormNothing)
{
	uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(kernel::vlx_form_re_mac_addr("em0", mac), 0);
	const uint8_t same[6] = {1, 2, 3, 4, 5, 6};
	EXPECT_EQ(memcmp(mac, same, 6), 0);
	EXPECT_FALSE(kernel::re_has_feature(kernel::RE_F_PLATFORM_MAC));
	kernel::re_data unnamed{};
	unnamed.features = kernel::RE_F_PLATFORM_MAC;
	kernel::this_re = &unnamed;
	EXPECT_EQ(kernel::vlx_form_re_mac_addr("em0", mac), 0);
}
