// A marker response leaves with the answering port's own address even
// while the port carries its bundle's address for traffic: a requester
// tells the ports of one aggregation apart by it.

#include "lacp_fixture.h"

namespace lacptest {
namespace {

TEST(SlowMarkerSource, ResponseCarriesThePortsOwnAddressNotTheBundles)
{
	bundle_world w(1);
	// A member takes the bundle's address for its traffic; its permanent
	// address stays.
	const uint8_t bundle_mac[6] = {0x52, 0x54, 0, 0, 0, 0xae};
	const uint8_t own[6] = {0x52, 0x54, 0, 0, 0, 0x10};
	memcpy(ether_of(&w.member[0])->ed_lladdr.sdl_data, bundle_mac, 6);
	uint8_t pdu[LACPDU_LEN] = {};
	pdu[1] = 1;
	pdu[2] = 1;
	pdu[3] = 16;
	i802_3_slow_recv_input(slow_frame(w, 0, 124, 2, false, pdu));
	ASSERT_EQ(w.sent.size(), 1u);
	ASSERT_EQ(w.sent[0].bytes.size(), 124u);
	EXPECT_EQ(w.sent[0].member, 0);
	EXPECT_EQ(memcmp(w.sent[0].bytes.data() + 6, own, 6), 0);
	EXPECT_EQ(w.sent[0].bytes[16], 2);
	EXPECT_EQ(w.port(0).marker_response_tx, 1u);
}

} // namespace
} // namespace lacptest
