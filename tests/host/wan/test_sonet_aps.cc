// The APS state of a SONET port's links: the info block of the device
// information, the PIC's "IFD aps change" message and the APS point-change
// TLV.

#include "sonet_fixture.h"

#include "net/if_pointchange.h"
#include "netpfe/if/if_pfe_point.h"
#include "netpfe/peer/pfe_ipc.h"
#include "netpfe/stats/pfe_stats_req.h"

namespace sonet {

using namespace kernel;

using SonetAps = fixture;

// Link-record bytes an "IFD aps change" carries, in payload order.
constexpr uint8_t change_bytes[11] = {33, 34, 51, 52, 8, 9, 10, 11, 13, 23, 24};

// Builds a header plus len payload bytes. The first eight payload bytes stay zero and the eleven
// link bytes follow as base, base + 1 and so on, so 8 + 11 gives the default length of 19. The
// bound on 8 + k keeps a shorter message from being written past its end: at 18 the eleventh byte
// is dropped.
std::vector<uint8_t>
aps_change(uint8_t base, uint16_t len = 19)
{
	std::vector<uint8_t> m(sizeof(ipc_msg_hdr) + len);
	auto *h = reinterpret_cast<ipc_msg_hdr *>(m.data());
	h->type = 3;
	h->subtype = IF_MSG_IFD_APS_CHANGE;
	h->length = len;
	for (uint32_t k = 0; k < 11 && 8 + k < len; k++)
		m[sizeof(ipc_msg_hdr) + 8 + k] = uint8_t(base + k);
	return m;
}

int
deliver(std::vector<uint8_t> &m, sonet_info *info, ifd *d)
{
	// Fresh zeroed statistics for each message, so nothing carries over from one delivery to the
	// next.
	sonet_stats stats{};
	return if_pfe_sonet_ifdstat_ipc(reinterpret_cast<ipc_msg_hdr *>(m.data()), info, &stats, d,
	    0);
}

TEST_F(SonetAps, InfoBlockOrsEveryLinkAndCopiesLinkZero)
{
	info.si_links = 2;
	sonet_link_byte(info.si_link[0], 8) = 0x01;
	sonet_link_byte(info.si_link[1], 8) = 0x10;
	sonet_link_byte(info.si_link[1], 24) = 0x40;
	sonet_link_byte(info.si_link[0], 33) = 7;
	sonet_link_byte(info.si_link[1], 33) = 9;	// only link 0's counts
	sonet_link_byte(info.si_link[0], 52) = 3;
	sonet_link_byte(info.si_link[0], SONET_LINK_SDH) = 1;
	sonet_link_byte(info.si_link[2], 9) = 0x80;	// past the count
	aps_info a;
	// The 0xee fill makes the zeros expected below count only if the call wrote them.
	memset(&a, 0xee, sizeof(a));
	ASSERT_EQ(if_pfe_sonet_aps_info_get(&info, &a), 1);
	// Byte 8 gives 0x01 | 0x10 = 0x11 and byte 24 gives 0x40 from link 1 alone. The 7 and 3 are
	// link 0's bytes 33 and 52, 1 is its SDH byte and the closing 2 equals si_links.
	const uint8_t want[13] = {0x11, 0, 0, 0, 0, 0, 0x40, 7, 0, 0, 3, 1, 2};
	EXPECT_EQ(memcmp(a.ai_bytes, want, sizeof(want)), 0);
	EXPECT_EQ(if_pfe_sonet_aps_info_get(nullptr, &a), 0);
	EXPECT_EQ(if_pfe_sonet_aps_info_get(&info, nullptr), 0);
}

TEST_F(SonetAps, ChangeMessageReportsWhetherAnyLinkDiffered)
{
	info.si_links = 2;
	auto m = aps_change(0x20);
	EXPECT_EQ(deliver(m, &info, d), 0);
	for (int i = 0; i < 2; i++)
		for (uint32_t k = 0; k < 11; k++)
			EXPECT_EQ(sonet_link_byte(info.si_link[i], change_bytes[k]), 0x20 + k) << i;
	// Link 2 lies past si_links, so the message must not reach it.
	EXPECT_EQ(sonet_link_byte(info.si_link[2], 33), 0);
	// The same bytes again: still reported, without the changed bit.
	m = aps_change(0x20);
	EXPECT_EQ(deliver(m, &info, d), 0);
	// Bit 1 is set on both reports, bit 0 only on the first, where the stored bytes differed: 3,
	// then 2.
	EXPECT_EQ(device_changes, (std::vector<uint32_t>{3, 2}));
}

TEST_F(SonetAps, ShortChangeIsRefusedAndLineCardMasterForwards)
{
	// One byte short, so only the last link byte is missing, yet none of the others may be stored
	// either. The handler still returns 0; the refusal shows only on the console.
	auto m = aps_change(0x20, 18);
	EXPECT_EQ(deliver(m, &info, d), 0);
	EXPECT_TRUE(console_has("IFD aps change of 18 bytes, 19 expected (ge-0/1/0)"));
	EXPECT_EQ(sonet_link_byte(info.si_link[0], 33), 0);
	EXPECT_TRUE(device_changes.empty());

	// Static because the lambda below must convert to a plain function pointer and so cannot
	// capture a local.
	static std::vector<uint16_t> forwarded;
	forwarded.clear();
	auto *saved = if_pfe_message_forward_to_scc;
	if_pfe_message_forward_to_scc = [](ipc_msg_hdr *h) {
		forwarded.push_back(h->subtype);
		return 0;
	};
	vlx_cap_p->is_lcc_master = 1;
	m = aps_change(0x30);
	EXPECT_EQ(deliver(m, &info, d), 0);
	// The flag and the hook are shared state, so both are put back before the results are checked.
	vlx_cap_p->is_lcc_master = 0;
	if_pfe_message_forward_to_scc = saved;
	EXPECT_EQ(forwarded, std::vector<uint16_t>{IF_MSG_IFD_APS_CHANGE});
	// A forwarded message is not applied here as well: the link bytes and the change list stay
	// untouched.
	EXPECT_EQ(sonet_link_byte(info.si_link[0], 33), 0);
	EXPECT_TRUE(device_changes.empty());
}

struct SonetApsPoint : fixture {
	// Passes len on as given, whatever the buffer holds, so a test can claim a wrong length. In
	// b0, 0x80 is the disable bit and 0x40 the AIS insert option; b1 and b2 are the options 103
	// and 104.
	int tlv_point(uint16_t len, uint8_t b0, uint8_t b1, uint8_t b2, uint32_t *change)
	{
		uint8_t buf[16] = {};
		auto *t = reinterpret_cast<iftlv_hdr *>(buf);
		t->type = IFTLV_APS;
		t->len = len;
		buf[4] = b0;
		buf[5] = b1;
		buf[6] = b2;
		return if_pfe_sonet_aps_pointchange(d, t, &o, change);
	}
	void SetUp() override
	{
		fixture::SetUp();
		d->ifd_type = 46;	// neither 14, 25 nor 26
		d->ifd_ifflags &= ~IFD_PFE_APS_DISABLE;
	}
	void TearDown() override
	{
		d->ifd_ifflags &= ~IFD_PFE_APS_DISABLE;
		d->ifd_encaps = 0;
		// The hook is global and would otherwise still be called in later tests.
		if_pfe_fr_ka_onoff_on_aps_pointchange = nullptr;
		fixture::TearDown();
	}
};

TEST_F(SonetApsPoint, ShortTlvIsRefused)
{
	uint32_t change = 0;
	EXPECT_EQ(tlv_point(7, 0xc0, 1, 2, &change), EINVAL);
	EXPECT_TRUE(console_has("APS pointchange(ge-0/1/0): length mismatch (Got 7, Expected 8)"));
	EXPECT_EQ(change, 0u);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_103), 0);
}

TEST_F(SonetApsPoint, SameDisableBitStoresOnlyTheOptions)
{
	uint32_t change = 0;
	EXPECT_EQ(tlv_point(8, 0x40, 5, 6, &change), 0);
	EXPECT_EQ(change, 0x1001u);
	EXPECT_EQ(d->ifd_ifflags & IFD_PFE_APS_DISABLE, 0u);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_AIS_INSERT), 1);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_103), 5);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_104), 6);
	// Nothing differs the second time.
	change = 0;
	EXPECT_EQ(tlv_point(8, 0x40, 5, 6, &change), 0);
	EXPECT_EQ(change, 0u);
}

TEST_F(SonetApsPoint, DisableBitSwitchesTheFamilies)
{
	uint32_t change = 0;
	EXPECT_EQ(tlv_point(8, 0x80, 0, 0, &change), 0);
	// Options of 0 match what is stored, so only the switch is reported, without the 0x1001 of
	// changed options.
	EXPECT_EQ(change, 0x2u);
	EXPECT_NE(d->ifd_ifflags & IFD_PFE_APS_DISABLE, 0u);
	change = 0;
	EXPECT_EQ(tlv_point(8, 0x00, 0, 0, &change), 0);
	EXPECT_EQ(change, 0x2u);
	EXPECT_EQ(d->ifd_ifflags & IFD_PFE_APS_DISABLE, 0u);
	// Port types 14, 25 and 26 switch whatever the bit.
	d->ifd_type = 25;
	change = 0;
	EXPECT_EQ(tlv_point(8, 0x00, 0, 0, &change), 0);
	EXPECT_EQ(change, 0x2u);
}

TEST_F(SonetApsPoint, KeepaliveFailureLeavesTheOptions)
{
	if_pfe_fr_ka_onoff_on_aps_pointchange = [](ifd *) { return int(ENOMEM); };
	uint32_t change = 0;
	// Not frame relay: the keepalive layer is not asked.
	EXPECT_EQ(tlv_point(8, 0xc0, 9, 9, &change), 0);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_103), 9);
	d->ifd_encaps = 5;
	change = 0;
	EXPECT_EQ(tlv_point(8, 0x00, 4, 4, &change), ENOMEM);
	EXPECT_TRUE(console_has("APS pointchange(ge-0/1/0): keepalive processing returned 12"));
	// The failure returns before the options are stored, so the 9s of the first call remain
	// instead of the 4s.
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_103), 9);
	EXPECT_EQ(*sonet_option_field(&o, SONET_OPT_APS_104), 9);
}

} // namespace sonet
