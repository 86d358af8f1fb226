// The VPLS family's entry in an Ethernet unit's info reply: sized first,
// then written as the family's TLVs; nothing for a delete or without aux.

#include <vector>

#include "learn_fixture.h"

#include "net/if_gen.h"
#include "netvpls/vpls_media.h"
#include "netvpls/vpls_tlv.h"

namespace vplstest {
namespace {

TEST(VplsEtherInfo, SizedThenWrittenAsTheFamilysTlvs)
{
	instance in;
	learning_unit u("ge-5/0/0", in.index(), 7);
	const int len = vpls_ether_iffinfo(1, &u.fam, nullptr);
	ASSERT_GT(len, 0);
	std::vector<uint8_t> got(size_t(len) + 8, 0xee), want(size_t(len), 0);
	EXPECT_EQ(vpls_ether_iffinfo(2, &u.fam, got.data()), int(IFINFO_TLVS));
	if_info block = {want.data(), 0, IFINFO_EMPTY};
	ASSERT_EQ(vpls_iff_get_tlvs(&u.fam, &block, 0, nullptr, nullptr), uint32_t(len));
	EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin()));
	EXPECT_EQ(got[size_t(len)], 0xee) << "nothing beyond the size it gave";

	EXPECT_EQ(vpls_ether_iffinfo(3, &u.fam, nullptr), 0) << "a delete";
	EXPECT_EQ(vpls_ether_iffinfo(1, nullptr, nullptr), 0);
	vpls_unit bare("ge-5/0/1", in.index());	// no aux
	EXPECT_EQ(vpls_ether_iffinfo(1, &bare.fam, nullptr), 0);
}

} // namespace
} // namespace vplstest
