// The 8255x access layer on the model: which devices the driver serves
// and what they are called, the serial EEPROM (size detection, reads,
// the defaults for a blank or unreadable word, the dynamic-standby fix with its checksum),
// the chip facts of each revision and the configure command they give.

#include "fxp_fixture.h"
#include "machine/host_console.h"

using namespace kernel;
using namespace fxptest;

TEST(FxpIdent, TheFirstMatchingEntryNamesTheDevice)
{
	struct Case {
		uint16_t vendor, device;
		int revision;
		const char *name;
	};
	const Case cases[] = {
		{0x8086, 0x1229, 1, "Intel 82557 Pro/100 Ethernet"},
		{0x8086, 0x1229, 5, "Intel 82558 Pro/100 Ethernet"},
		{0x8086, 0x1229, 8, "Intel 82559 Pro/100 Ethernet"},
		{0x8086, 0x1229, 9, "Intel 82559ER Pro/100 Ethernet"},
		{0x8086, 0x1229, 10, "Intel 82557/8/9 Pro/100 Ethernet"},
		{0x8086, 0x1229, 11, "Intel 82557/8/9 Pro/100 Ethernet"},
		{0x8086, 0x1229, 14, "Intel 82550 Pro/100 Ethernet"},
		{0x8086, 0x1229, 16, "Intel 82551 Pro/100 Ethernet"},
		{0x8086, 0x1229, 17, "Intel 82557/8/9 Pro/100 Ethernet"},
		{0x8086, 0x1209, 14, "Intel 82559ER Embedded 10/100 Ethernet"},
		{0x8086, 0x27DC, 3, "Intel 82801GB (ICH7) 10/100 Ethernet"},
		{0x8086, 0x1029, 0, "Intel 82559 PCI/CardBus Pro/100"},
		{0x8086, 0x100e, 2, nullptr},	// a gigabit controller
		{0x10ec, 0x1229, 8, nullptr},	// another vendor
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << std::hex << c.device << " rev " << c.revision);
		const char *got = fxp_ident(c.vendor, c.device, c.revision);
		if (c.name == nullptr) {
			EXPECT_EQ(got, nullptr);
		} else {
			ASSERT_NE(got, nullptr);
			EXPECT_STREQ(got, c.name);
		}
	}
}

class FxpEeprom : public FxpAdapter {};

TEST_F(FxpEeprom, SizeIsDetectedAndWordsRead)
{
	for (int bits : {6, 8}) {
		SCOPED_TRACE(bits);
		FakeFxp f(bits, STATION);
		for (size_t i = 0; i < f.eeprom.size(); i++)
			f.eeprom[i] = uint16_t(0x1000 + i * 3);
		fxp_softc s{};
		s.csr_model = &f;
		fxp_autosize_eeprom(&s);
		EXPECT_EQ(s.eeprom_size, bits);
		uint16_t w[4];
		fxp_read_eeprom(&s, w, 1, 4);
		for (int i = 0; i < 4; i++)
			EXPECT_EQ(w[i], 0x1000 + (i + 1) * 3);
		fxp_read_eeprom(&s, w, int(f.eeprom.size()) - 1, 1);
		EXPECT_EQ(w[0], 0x1000 + (f.eeprom.size() - 1) * 3);
	}
}

// A line that drops data-out before any part would (after three or five
// address bits) is sized as the smallest part: the write commands need
// room for their operand.
TEST_F(FxpEeprom, AnEarlyLowOnDataOutIsTheSmallestPart)
{
	for (int bits : {3, 5}) {
		SCOPED_TRACE(bits);
		FakeFxp f(bits, STATION);
		fxp_softc s{};
		s.csr_model = &f;
		fxp_autosize_eeprom(&s);
		EXPECT_EQ(s.eeprom_size, 6);
	}
}

// A word that reads all ones (a blank part, or one bad read of a good
// one) gives the defaults and never a write: the part keeps its address.
TEST_F(FxpEeprom, AnAllOnesWordGivesDefaultsAndWritesNothing)
{
	struct Case {
		const char *what;
		bool blank;		// every word all ones
		int ones_word;		// else this word alone
		int offset, words;
		uint16_t first;		// what the read gives first
		bool no_address;	// the missing address is reported
	};
	const Case cases[] = {
		{"blank, word 6", true, -1, 6, 1, 0x4701, false},
		{"blank, words 0-2", true, -1, 0, 3, 0, true},
		{"good part, word 6 reads ones", false, 6, 6, 1, 0x4701, false},
		{"good part, word 0 reads ones", false, 0, 0, 3, 0, true},
		{"good part, word 6 reads zero", false, -1, 6, 1, 0x4701, false},
	};
	world();
	for (const Case &c : cases) {
		SCOPED_TRACE(c.what);
		FakeFxp f(6, STATION);
		if (c.blank)
			std::fill(f.eeprom.begin(), f.eeprom.end(), 0xffff);
		else if (c.ones_word >= 0)
			f.eeprom[size_t(c.ones_word)] = 0xffff;
		else
			f.eeprom[6] = 0;
		f.fix_checksum();
		const std::vector<uint16_t> before = f.eeprom;
		fxp_softc s{};
		s.csr_model = &f;
		fxp_autosize_eeprom(&s);
		host_console_clear();
		uint16_t w[3] = {1, 1, 1};
		fxp_read_eeprom(&s, w, c.offset, c.words);
		EXPECT_EQ(w[0], c.first);
		for (int i = 1; i < c.words; i++)
			EXPECT_EQ(w[i], 0) << i;
		EXPECT_EQ(f.ee_writes, 0);
		EXPECT_EQ(f.eeprom, before);
		EXPECT_EQ(std::string(host_console_text()).find("Could not derive MAC address") !=
		    std::string::npos, c.no_address) << host_console_text();
	}
}

TEST(FxpEepromWord10, OnlyASetBitOfARealWordMeansDynamicStandby)
{
	EXPECT_TRUE(fxp_dynamic_standby(0x0002));
	EXPECT_TRUE(fxp_dynamic_standby(0x0102));
	EXPECT_FALSE(fxp_dynamic_standby(0x0100));
	EXPECT_FALSE(fxp_dynamic_standby(0xffff));	// blank or unread
}

TEST_F(FxpEeprom, DynamicStandbyIsClearedWithANewChecksum)
{
	fake.eeprom[10] = 0x0002 | 0x0100;
	fake.eeprom[6] = 0;	// summed as held, not as the PHY default
	fake.fix_checksum();
	attach(8);
	uint16_t w10;
	fxp_read_eeprom(sc, &w10, 10, 1);
	fxp_disable_dynamic_standby(sc, w10);
	EXPECT_EQ(fake.eeprom[10], 0x0100);
	uint16_t sum = 0;
	for (uint16_t w : fake.eeprom)
		sum = uint16_t(sum + w);
	EXPECT_EQ(sum, 0xbaba);
}

TEST(FxpChip, RevisionsGiveTheirFlagsAndAreas)
{
	struct Case {
		int revision;
		uint16_t device;
		bool mwi;
		int cachelnsz;
		uint32_t flags;
		int rfa, maxseg;
		uint16_t txcmd;
		uint8_t byte0, byte6, byte7;
	};
	const Case cases[] = {
		// An 82557 saves bad frames and has none of the extended blocks.
		{1, 0x1229, true, 8, FXP_FLAG_SAVE_BAD, 16, 32, FXP_CB_COMMAND_XMIT, 22, 0xb2, 0x03},
		{8, 0x1229, false, 8, 0x28, 16, 32, FXP_CB_COMMAND_XMIT, 22, 0x22, 0x03},
		{8, 0x1229, true, 0, 0x28, 16, 32, FXP_CB_COMMAND_XMIT, 22, 0x22, 0x03},
		{8, 0x1229, true, 8, 0x29, 16, 32, FXP_CB_COMMAND_XMIT, 22, 0x22, 0x03},
		{14, 0x1229, false, 0, 0x428, 32, 31, FXP_CB_COMMAND_IPCBXMIT, 32, 0x22, 0x23},
		// The emulators' 82559ER shows an 82550's revision.
		{14, 0x1209, false, 0, 0x28, 16, 32, FXP_CB_COMMAND_XMIT, 22, 0x22, 0x03},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(testing::Message() << "rev " << c.revision << " dev " << c.device);
		fxp_softc s{};
		s.revision = c.revision;
		fxp_chip_facts(&s, c.device, c.mwi, c.cachelnsz);
		EXPECT_EQ(s.flags, c.flags);
		EXPECT_EQ(s.rfa_size, c.rfa);
		EXPECT_EQ(s.maxtxseg, c.maxseg);
		EXPECT_EQ(s.tx_cmd, c.txcmd);
		EXPECT_EQ(s.flowcontrol_off, 1);
		uint8_t b[FXP_CONFIG_LEN_EXT];
		fxp_build_config(&s, b);
		EXPECT_EQ(b[0], c.byte0);
		EXPECT_EQ(b[6], c.byte6);
		EXPECT_EQ(b[7], c.byte7);
		EXPECT_EQ(b[3] & 1, (c.flags & FXP_FLAG_MWI_ENABLE) ? 1 : 0);
		EXPECT_EQ(b[18], (c.flags & FXP_FLAG_LONG_PKT_EN) ? 0xbb : 0xb3);
		EXPECT_EQ(b[22], (c.flags & FXP_FLAG_EXT_RFA) ? 1 : 0);
	}
}

TEST(FxpChip, PromiscuousLoopbackAndMultipleAddressesReachTheConfiguration)
{
	fxp_softc s{};
	s.revision = 8;
	fxp_chip_facts(&s, 0x1229, false, 0);
	uint8_t plain[FXP_CONFIG_LEN_EXT], b[FXP_CONFIG_LEN_EXT];
	fxp_build_config(&s, plain);
	const uint8_t want_plain[FXP_CONFIG_LEN] = {0x16, 0x08, 0x00, 0x00, 0x00, 0x00, 0x22,
	    0x03, 0x01, 0x00, 0x2e, 0x00, 0x60, 0x00, 0xf2, 0x48, 0x00, 0x40, 0xbb, 0x80, 0x3f,
	    0x05};
	EXPECT_EQ(memcmp(plain, want_plain, FXP_CONFIG_LEN), 0);
	s.ifd.ifd_down_reason = IFD_DOWN_PROMISC;
	s.fxp_loopback = 1;
	s.multi_ia = 1;
	fxp_build_config(&s, b);
	EXPECT_EQ(b[6], 0xa2);		// save bad frames
	EXPECT_EQ(b[7], 0x02);		// keep short frames
	EXPECT_EQ(b[10], 0x6e);		// internal loopback
	EXPECT_EQ(b[15], 0x49);		// promiscuous
	EXPECT_EQ(b[18], 0xba);
	EXPECT_EQ(b[20], 0x7f);		// multiple individual addresses
}
