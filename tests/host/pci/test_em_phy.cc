// The gigabit hardware layer against a register model with a PHY behind
// the MDI control register: PHY information, the MDI check, copper
// negotiation, the firmware's host interface and the identification table.

#include <gtest/gtest.h>

#include "dev/em/if_em.h"
#include "fake_em_regs.h"
#include "machine/clock.h"

namespace kernel {
// A running total of delay time. Tests compare its value before and after a call, so time added by
// earlier tests does not matter.
extern long host_delay_total_us;
}

using namespace kernel;

namespace {

// One row of the PHY information test. The phy map preloads registers by number, with the page
// included for a paged PHY. The want member is compared byte for byte, so its fields must stay in
// the order of em_phy_info.
struct PhyCase {
	const char *name;
	em_phy_type type;
	std::map<uint32_t, uint16_t> phy;
	int32_t result;
	em_phy_info want;
};

TEST(EmPhy, InformationByPhyFamilyAndSpeed)
{
	constexpr uint32_t NA = em_phy_info_undefined;
	const std::map<uint32_t, uint16_t> igp_agc = {
		{0x1172, 40 << 7}, {0x1272, 40 << 7}, {0x1472, 40 << 7}, {0x1872, 40 << 7}};
	// Map insert keeps a key that is already there, so the row's own registers win over the shared
	// ones. The bad AGC row depends on this: its {0x1172, 0} survives the merge with 40 << 7.
	auto with = [](std::map<uint32_t, uint16_t> a, const std::map<uint32_t, uint16_t> &b) {
		a.insert(b.begin(), b.end());
		return a;
	};
	// In the first row 2 << 7 in register 17 comes back as cable length 2. Register 10 holds
	// 0x2000 there, for receivers 1 and 0, and 0x3000 in the 40 m row, for 1 and 1.
	const PhyCase cases[] = {
		// cable, ext. distance, polarity, downshift, correction, MDI-X, local, remote
		{"m88 1000", em_phy_m88,
		 {{1, 0x0004}, {16, 0x0082}, {17, 0x8000 | (2 << 7) | 0x0040 | 0x0002}, {10, 0x2000}},
		 0, {2, 1, 1, 1, 1, 1, 1, 0}},
		{"m88 100 leaves cable and receivers unknown", em_phy_m88,
		 {{1, 0x0004}, {17, 0x4000}}, 0, {NA, 0, 0, 1, 0, 0, NA, NA}},
		{"igp 1000 at 40 m", em_phy_igp,
		 with({{1, 0x0004}, {17, 0xc800}, {180, 0x0008}, {10, 0x3000}}, igp_agc),
		 0, {0, 0, 1, 1, 0, 1, 1, 1}},
		{"igp 100 polarity unshifted", em_phy_igp, {{1, 0x0004}, {17, 0x4002}},
		 0, {NA, 0, 2, 1, 0, 0, NA, NA}},
		{"igp bad AGC", em_phy_igp,
		 with({{1, 0x0004}, {17, 0xc000}, {0x1172, 0}}, igp_agc), E1000_ERR_PHY,
		 {NA, 0, 0, 1, 0, 0, 0, 0}},
		{"no link", em_phy_m88, {{1, 0x0000}}, E1000_ERR_CONFIG, {NA, NA, NA, NA, NA, NA, NA, NA}},
	};
	for (const auto &c : cases) {
		FakeEmRegs f;
		f.hw.mac_type = em_82541;
		f.hw.phy_type = c.type;
		f.paged = c.type != em_phy_m88;
		f.phy = c.phy;
		// This is why each row with link expects a downshift of 1.
		f.hw.speed_downgraded = 1;
		em_phy_info got;
		// A pattern that no expected field holds, so a field the call leaves unwritten fails the
		// comparison.
		memset(&got, 0x5a, sizeof(got));
		EXPECT_EQ(em_phy_get_info(&f.hw, &got), c.result) << c.name;
		// After E1000_ERR_PHY only the return code counts, so the want values of the bad AGC row
		// are not compared. A configuration error must still set each field to undefined.
		if (c.result == 0 || c.result == E1000_ERR_CONFIG) {
			EXPECT_EQ(memcmp(&got, &c.want, sizeof(got)), 0) << c.name
			    << ": cable " << got.cable_length << " ext " << got.extended_10bt_distance
			    << " pol " << got.cable_polarity << " down " << got.downshift
			    << " corr " << got.polarity_correction << " mdix " << got.mdix_mode
			    << " rx " << got.local_rx << "/" << got.remote_rx;
		}
	}
	// Fibre has no copper PHY to ask: the call fails with the result already marked undefined and
	// without a single MDI access.
	FakeEmRegs fibre;
	fibre.hw.media_type = em_media_type_fiber;
	em_phy_info got;
	EXPECT_EQ(em_phy_get_info(&fibre.hw, &got), E1000_ERR_CONFIG);
	EXPECT_EQ(got.cable_length, NA);
	EXPECT_TRUE(fibre.phy_log.empty());
}

TEST(EmPhy, IgpRegisterAboveFifteenIsReachedThroughPageSelect)
{
	FakeEmRegs f;
	f.hw.mac_type = em_82541;
	f.hw.phy_type = em_phy_igp;
	f.paged = true;
	f.phy[0x1f35] = 0x1234;
	uint16_t v = 0;
	ASSERT_EQ(em_read_phy_reg(&f.hw, 0x1f35, &v), 0);
	EXPECT_EQ(v, 0x1234);
	ASSERT_EQ(f.phy_log.size(), 2u);
	// The full number 0x1f35 goes to the page select register, 31, first. The read then uses the
	// low five bits, 0x1f35 & 0x1f = 0x15. In the other order the read would hit whichever page
	// was selected before.
	EXPECT_TRUE(f.phy_log[0].write);
	EXPECT_EQ(f.phy_log[0].reg, 31u);
	EXPECT_EQ(f.phy_log[0].value, 0x1f35);
	EXPECT_FALSE(f.phy_log[1].write);
	EXPECT_EQ(f.phy_log[1].reg, 0x15u);
}

TEST(EmPhy, ManagementReadThatNeverCompletesFailsAfterSixtyFourPolls)
{
	FakeEmRegs f;
	f.hw.mac_type = em_82540;
	f.phy_hangs = true;
	long before = host_delay_total_us;
	uint16_t v;
	EXPECT_EQ(em_read_phy_reg(&f.hw, 1, &v), E1000_ERR_PHY);
	// 64 polls of 50 us each, 3200 us in all, bound the wait on a dead PHY.
	EXPECT_EQ(host_delay_total_us - before, 64 * 50);
	EXPECT_EQ(em_read_phy_reg(&f.hw, 32, &v), E1000_ERR_PARAM);	// one page of 32
}

TEST(EmPhy, MdiSettingFollowsNegotiation)
{
	// With negotiation off, mdix 0 and 3 are refused and the field is reset to 1, while 2 is kept.
	// With negotiation on, both 0 and 3 pass unchanged.
	const struct { uint8_t autoneg, mdix; int32_t result; uint8_t after; } cases[] = {
		{0, 0, E1000_ERR_CONFIG, 1}, {0, 3, E1000_ERR_CONFIG, 1}, {0, 2, 0, 2},
		{1, 0, 0, 0}, {1, 3, 0, 3},
	};
	for (auto c : cases) {
		em_hw hw = {};
		hw.autoneg = c.autoneg;
		hw.mdix = c.mdix;
		EXPECT_EQ(em_validate_mdi_setting(&hw), c.result) << int(c.autoneg) << int(c.mdix);
		EXPECT_EQ(hw.mdix, c.after) << int(c.autoneg) << int(c.mdix);
	}
}

TEST(EmLink, CopperNegotiationAdvertisesSupportedSpeedsAndRestarts)
{
	// The request is masked with 0x2f. 0x10 leaves nothing, which counts as no request and becomes
	// all five modes; in the last row 0x40 drops out and 100 full stays. Flow control adds 0x0c00
	// for full, 0x0800 for transmit pause and nothing for none.
	const struct { uint16_t advertised; em_fc_type fc; uint16_t reg4, reg9, kept; } cases[] = {
		{0, em_fc_full, 0x01e0 | 0x0c00, 0x0200, 0x2f},		// nothing: all five
		{0x10, em_fc_none, 0x01e0, 0x0200, 0x2f},		// 1000 half only: unsupported
		{ADVERTISE_100_FULL | 0x40, em_fc_tx_pause, 0x0100 | 0x0800, 0, ADVERTISE_100_FULL},
	};
	for (auto c : cases) {
		FakeEmRegs f;
		f.hw.mac_type = em_82540;
		f.hw.phy_type = em_phy_m88;
		f.hw.autoneg_advertised = c.advertised;
		f.hw.fc = c.fc;
		f.phy[4] = 0x01e0 | 0x0c00;	// stale bits the set-up must replace
		// Both gigabit bits start set; 0x0100, the half duplex one, must be gone in each row.
		f.phy[9] = 0x0300;
		ASSERT_EQ(em_copper_link_autoneg(&f.hw), 0);
		EXPECT_EQ(f.hw.autoneg_advertised, c.kept);
		EXPECT_EQ(f.phy[4], c.reg4) << std::hex << c.advertised;
		EXPECT_EQ(f.phy[9], c.reg9) << std::hex << c.advertised;
		// Bits 0x1000 and 0x0200 of the control register enable negotiation and restart it.
		EXPECT_EQ(f.phy[0] & 0x1200, 0x1200);
		EXPECT_EQ(f.hw.get_link_status, 1u);
	}
}

TEST(EmLink, CopperPreconfigurationDetectsThePhyOfTheMac)
{
	// The low nibble of id2 is the revision: 0x0c21 matches as 0x0c20 and leaves phy_revision at
	// 1.
	const struct { em_mac_type mac; uint16_t id1, id2; int32_t result; } cases[] = {
		{em_82540, 0x0141, 0x0c21, 0},			// revision nibble ignored
		{em_82545_rev_3, 0x0141, 0x0c50, E1000_ERR_PHY},	// 82543's PHY
	};
	for (auto c : cases) {
		FakeEmRegs f;
		f.hw.mac_type = c.mac;
		f.phy[2] = c.id1;
		f.phy[3] = c.id2;
		f.regs[E1000_CTRL / 4] = E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX;
		EXPECT_EQ(em_copper_link_preconfig(&f.hw), c.result) << c.mac;
		uint32_t ctrl = f.regs[E1000_CTRL / 4];
		// Checked for the failing row too: the link is set up and the forced speed and duplex are
		// cleared even when the PHY is then refused.
		EXPECT_EQ(ctrl & (E1000_CTRL_SLU | E1000_CTRL_FRCSPD | E1000_CTRL_FRCDPX),
		    E1000_CTRL_SLU) << c.mac;
		if (c.result == 0) {
			EXPECT_EQ(f.hw.phy_type, em_phy_m88);
			EXPECT_EQ(f.hw.phy_revision, 1u);
		}
	}
}

uint8_t
host_if_byte(const FakeEmRegs &f, unsigned offset)
{
	// Byte 0 is the low byte of a word. Offset 6 reads the word at offset 4 and shifts it right by
	// 16.
	return uint8_t(f.regs[(E1000_HOST_IF + (offset & ~3u)) / 4] >> (8 * (offset & 3)));
}

TEST(EmMng, HostInterfaceWritePatchesAndPadsWords)
{
	FakeEmRegs f;
	f.regs[E1000_HOST_IF / 4] = 0x44332211;
	f.regs[E1000_HOST_IF / 4 + 1] = 0xffffffff;
	const uint8_t data[5] = {0xa1, 0xa2, 0xa3, 0xa4, 0xa5};
	uint8_t sum = 0;
	ASSERT_EQ(em_mng_host_if_write(&f.hw, data, 5, 2, &sum), 0);
	// Writing at offset 2 keeps the low bytes 0x11 and 0x22. The last three data bytes fill the
	// next word, whose top byte becomes zero instead of keeping 0xff.
	EXPECT_EQ(f.regs[E1000_HOST_IF / 4], 0xa2a12211u);
	EXPECT_EQ(f.regs[E1000_HOST_IF / 4 + 1], 0x00a5a4a3u);
	EXPECT_EQ(sum, uint8_t(0xa1 + 0xa2 + 0xa3 + 0xa4 + 0xa5));
	EXPECT_EQ(em_mng_host_if_write(&f.hw, data, 0, 8, &sum), E1000_ERR_PARAM);
	// 1780 + 5 = 1785 is one byte too many; the next call ends at exactly 1784 and passes.
	EXPECT_EQ(em_mng_host_if_write(&f.hw, data, 5, 1780, &sum), E1000_ERR_PARAM);
	EXPECT_EQ(em_mng_host_if_write(&f.hw, data, 4, 1780, &sum), 0);
}

TEST(EmMng, DhcpInformationIsOneCommandWhoseBytesSumToZero)
{
	FakeEmRegs f;
	f.regs[E1000_HICR / 4] = 0x1;	// interface enabled, nothing pending
	const uint8_t data[6] = {1, 2, 3, 4, 5, 250};
	ASSERT_EQ(em_mng_write_dhcp_info(&f.hw, data, sizeof(data)), 0);
	EXPECT_EQ(f.regs[E1000_HICR / 4], 0x3u);		// committed
	EXPECT_EQ(host_if_byte(f, 0), E1000_MNG_DHCP_TX_PAYLOAD_CMD);
	EXPECT_EQ(host_if_byte(f, 6) | host_if_byte(f, 7) << 8, int(sizeof(data)));
	// Sixteen bytes are 8 of header, 6 of data and 2 of padding. The sum wraps at 8 bits, so zero
	// means the header's checksum cancels all the other bytes.
	uint8_t total = 0;
	for (unsigned i = 0; i < 16; i++)
		total = uint8_t(total + host_if_byte(f, i));
	EXPECT_EQ(total, 0);
	EXPECT_EQ(host_if_byte(f, 8), 1);
	EXPECT_EQ(host_if_byte(f, 13), 250);

	FakeEmRegs busy;
	busy.regs[E1000_HICR / 4] = 0x3;	// the firmware never takes the last command
	long before = host_delay_total_us;
	EXPECT_EQ(em_mng_write_dhcp_info(&busy.hw, data, sizeof(data)),
	    E1000_ERR_HOST_INTERFACE_COMMAND);
	// Ten waits of 1000 us, then the call gives up without touching the interface memory, so the
	// pending command stays whole.
	EXPECT_EQ(host_delay_total_us - before, 10 * 1000);
	EXPECT_EQ(busy.regs[E1000_HOST_IF / 4], 0u);
	// HICR is zero here, so the interface is not enabled and the command is refused.
	FakeEmRegs off;
	EXPECT_EQ(em_mng_write_dhcp_info(&off.hw, data, sizeof(data)),
	    E1000_ERR_HOST_INTERFACE_COMMAND);
}

TEST(EmProbe, IdentificationTable)
{
	// A match gives 0 for the first and last entries alike, so the result is not a table position;
	// -1 means no match.
	const struct { uint16_t vendor, device, subvendor, subdevice; int index; } cases[] = {
		{0x8086, 0x100e, 0x1af4, 0x1100, 0},	// QEMU's 82540EM
		{0x8086, 0x109a, 0xffff, 0xffff, 0},	// last entry
		{0x8086, 0x1000, 0x0000, 0x0000, 0},	// first 82542
		{0x8086, 0x1234, 0x1af4, 0x1100, -1},
		{0x10ec, 0x100e, 0x1af4, 0x1100, -1},
		{0x0000, 0x0000, 0x0000, 0x0000, -1},	// the end marker matches nothing
	};
	for (auto c : cases)
		EXPECT_EQ(em_probe_ids(c.vendor, c.device, c.subvendor, c.subdevice), c.index)
		    << std::hex << c.vendor << ":" << c.device;
}

} // namespace
