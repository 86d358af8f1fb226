// An IRB unit's destination filter: the information record that lists it
// and a master's record taken over on a replicated engine.

#include "irb_fixture.h"

#include "net/if_gen.h"

#include <algorithm>

namespace irbtest {
namespace filter {

// The tests cover a unit's filter list from three sides: if_pfe_irb_filter_mod, which edits it and
// passes changes to the device's mfilter method; the writer of the type 169 record; and
// irb_ifl_copy_dest_filters_from_info, which reads such a record and makes the list match it. The
// fixture installs a logging method on the device, so a test can see which operations reached it
// or make them fail. Its log is static and is therefore cleared before each test.
const uint8_t mac_a[6] = {0x00, 0x0a, 0, 0, 0, 1};
const uint8_t mac_b[6] = {0x00, 0x0b, 0, 0, 0, 2};
const uint8_t mac_c[6] = {0x00, 0x0c, 0, 0, 0, 3};

struct mfilter_log {
	static inline std::vector<uint32_t> ops;
	static inline int fail = 0;
	static int method(ifd *, const void *rq, int)
	{
		ops.push_back(static_cast<const ether_mfilter_req *>(rq)->op);
		return fail;
	}
};

struct filters : ::testing::Test {
	irb_ifl irb;
	void SetUp() override
	{
		mfilter_log::ops.clear();
		mfilter_log::fail = 0;
		irb_device().ifd_m.mfilter = mfilter_log::method;
	}
	// The device outlives the fixture, so the logging method must not stay on it.
	void TearDown() override { irb_device().ifd_m.mfilter = nullptr; }
	i802_filter *f() { return &irb_unit_get(&irb.unit)->iu_filter; }
	bool has(const uint8_t *mac, int len = 48) { return i802_filter_find(f(), len, mac) != nullptr; }
};

TEST_F(filters, ModAddsAndRemovesThroughTheDeviceMethod)
{
	// A length of 0 means the full 48 bits, which is why the add with 48 below finds the entry
	// already there.
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_a, 0), 0);
	EXPECT_TRUE(has(mac_a));
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_a, 48), EEXIST);
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 3, mac_a, 48), 0);
	EXPECT_FALSE(has(mac_a));
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 3, mac_a, 48), 0);	// not there: fine
	// Four calls were made, but the duplicate add and the removal of an absent entry never reached
	// the device.
	EXPECT_EQ(mfilter_log::ops, (std::vector<uint32_t>{1, 3}));
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 2, mac_a, 48), EINVAL);
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_a, 49), EINVAL);
}

TEST_F(filters, RefusedProgramTakesTheAddBack)
{
	mfilter_log::fail = ENOSPC;
	EXPECT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_b, 48), ENOSPC);
	// The entry is taken out again, so the list does not claim an address the device refused.
	EXPECT_FALSE(has(mac_b));
}

TEST_F(filters, RecordListsThePlainEntries)
{
	for (const uint8_t *m : {mac_a, mac_b, mac_c})
		ASSERT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, m, 48), 0);
	// The same address with a shorter prefix is an entry of its own, the fourth.
	ASSERT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_c, 24), 0);
	// The station entry and the broadcast entry are left out.
	EXPECT_EQ(irb_ea_filters_cntlen(&irb.unit), 8u + 4 * 10);
	uint8_t buf[64];
	std::memset(buf, 0xee, sizeof buf);
	uint8_t *cursor = buf;
	// Starting at 4 shows that the writer adds its 48 bytes to the total and does not overwrite
	// it.
	uint32_t total = 4;
	iftlv_irb_filters_putblk(&irb.unit, &cursor, &total);
	EXPECT_EQ(cursor, buf + 48);
	EXPECT_EQ(total, 52u);
	uint16_t h[4];
	std::memcpy(h, buf, 8);
	EXPECT_EQ(h[0], 169);
	EXPECT_EQ(h[1], 48);
	EXPECT_EQ(h[2], 0);
	EXPECT_EQ(h[3], 4);
	std::vector<std::pair<int, std::vector<uint8_t>>> got;
	for (int i = 0; i < 4; i++) {
		// An entry is 10 bytes: the prefix length, three zero bytes and the address.
		const uint8_t *r = buf + 8 + 10 * i;
		EXPECT_EQ(r[1] | r[2] | r[3], 0);
		got.push_back({r[0], std::vector<uint8_t>(r + 4, r + 10)});
	}
	// In filter order, longest prefix first; bits past a prefix cleared.
	EXPECT_EQ(got[3], (std::pair<int, std::vector<uint8_t>>{24, {0x00, 0x0c, 0, 0, 0, 0}}));
	std::vector<std::vector<uint8_t>> full;
	for (int i = 0; i < 3; i++) {
		EXPECT_EQ(got[i].first, 48);
		full.push_back(got[i].second);
	}
	// Sorted because the test assumes no order among entries of equal prefix length.
	std::sort(full.begin(), full.end());
	EXPECT_EQ(full, (std::vector<std::vector<uint8_t>>{{mac_a, mac_a + 6}, {mac_b, mac_b + 6},
	    {mac_c, mac_c + 6}}));
	EXPECT_EQ(buf[46] | buf[47], 0);	// padding cleared
}

std::vector<uint8_t>
tlv169(std::initializer_list<const uint8_t *> macs, int count_override = -1)
{
	std::vector<uint8_t> b(8 + 10 * macs.size());
	// The length is taken before the padding below: one address gives 18 in the header and a block
	// of 20 bytes.
	uint16_t h[4] = {169, uint16_t(b.size()), 0,
	    uint16_t(count_override < 0 ? int(macs.size()) : count_override)};
	std::memcpy(b.data(), h, 8);
	size_t i = 0;
	for (const uint8_t *m : macs) {
		b[8 + 10 * i] = 48;
		std::memcpy(&b[8 + 10 * i + 4], m, 6);
		i++;
	}
	while (b.size() % 4)
		b.push_back(0);
	return b;
}

int
apply(ifl *l, std::vector<uint8_t> block, uint8_t state = IFINFO_TLVS)
{
	if_info info = {block.data(), uint16_t(block.size()), state};
	return irb_ifl_copy_dest_filters_from_info(l, &info);
}

TEST_F(filters, MastersListReplacesTheUnitsList)
{
	ASSERT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_c, 48), 0);
	// Another TLV first, then the list.
	std::vector<uint8_t> block = {104, 0, 8, 0, 1, 2, 3, 4};
	std::vector<uint8_t> list = tlv169({mac_a, mac_b});
	block.insert(block.end(), list.begin(), list.end());
	// The parser has to step over the first TLV by its length of 8 to find the list.
	EXPECT_EQ(apply(&irb.unit, block), 0);
	EXPECT_TRUE(has(mac_a));
	EXPECT_TRUE(has(mac_b));
	EXPECT_FALSE(has(mac_c));
	EXPECT_TRUE(has(irb_mac));	// the station entry stays
	// Again: nothing changes.
	EXPECT_EQ(apply(&irb.unit, list), 0);
	EXPECT_EQ(irb_ea_filters_cntlen(&irb.unit), 8u + 2 * 10);
	// An empty list takes every plain entry away.
	EXPECT_EQ(apply(&irb.unit, tlv169({})), 0);
	EXPECT_EQ(irb_ea_filters_cntlen(&irb.unit), 8u);
	EXPECT_TRUE(has(irb_mac));
}

TEST_F(filters, MalformedBlocksChangeNothing)
{
	ASSERT_EQ(if_pfe_irb_filter_mod(&irb.unit, 1, mac_c, 48), 0);
	// The header counts 7 entries, which need 78 bytes, but its length is 18.
	EXPECT_EQ(apply(&irb.unit, tlv169({mac_a}, 7)), EINVAL);
	EXPECT_EQ(apply(&irb.unit, tlv169({mac_a}), IFINFO_NONE), EINVAL);
	// A length of 6 cannot even hold the record's own 8-byte header.
	std::vector<uint8_t> short169 = {169, 0, 6, 0, 0, 0, 0, 0};
	EXPECT_EQ(apply(&irb.unit, short169), EINVAL);
	EXPECT_TRUE(has(mac_c));
	EXPECT_FALSE(has(mac_a));
	EXPECT_EQ(irb_ifl_copy_dest_filters_from_info(&irb.unit, nullptr), EINVAL);
}

} // namespace filter
} // namespace irbtest
