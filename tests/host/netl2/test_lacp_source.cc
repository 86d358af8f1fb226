// The source address of a member's LACPDUs (IEEE 802.1AX): the port's own
// individual address, also while the member carries the bundle's address
// for its traffic, so the partner sees each port apart.

#include "../net/lacp_fixture.h"

namespace lacptest {
namespace {

TEST(LacpSource, EachMemberSendsWithItsOwnAddressUnderTheBundles)
{
	bundle_world w;
	const uint8_t bundle_mac[6] = {0x52, 0x54, 0, 0, 0, 0xae};
	for (int i = 0; i < 2; i++) {
		// What joining a bundle does to a member's current address.
		memcpy(w.member[i].ifd_ether->ed_lladdr.sdl_data, bundle_mac, 6);
		w.start(i);
	}
	w.run(1.05);
	ASSERT_EQ(w.sent_by(0), 1u);
	ASSERT_EQ(w.sent_by(1), 1u);
	for (const sent_frame &f : w.sent) {
		const uint8_t own[6] = {0x52, 0x54, 0, 0, 0, uint8_t(0x10 + f.member)};
		EXPECT_EQ(memcmp(f.bytes.data() + 6, own, 6), 0) << "member " << f.member;
	}
}

} // namespace
} // namespace lacptest
