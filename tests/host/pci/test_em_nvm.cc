// The gigabit controller's SPI NVM on a bit-level EEPROM model: the read
// opcode and address of each part size, writes split at page boundaries,
// and the checksum rule over words 0 to 63.

#include <gtest/gtest.h>

#include "dev/em/if_em_hw.h"
#include "fake_em_spi.h"

using namespace kernel;

namespace {

// An 82541 with an SPI part of 8 or 16 address bits; word 18 sizes it.
struct spi_nvm {
	FakeEmSpi regs;
	explicit spi_nvm(bool wide, size_t words = 256) : regs(words, wide ? 16 : 8)
	{
		regs.hw.mac_type = em_82541;
		regs.strap(E1000_EECD_TYPE | (wide ? E1000_EECD_ADDR_BITS : 0));
		// Word 18's size field n gives 1 << (n + 1 + 6) words.
		int n = words == 256 ? 1 : 0;
		regs.set_word(18, uint16_t(n << 10));
		EXPECT_EQ(em_init_eeprom_params(&regs.hw), E1000_SUCCESS);
		regs.log.clear();
	}
	em_hw *hw() { return &regs.hw; }
	// The read and write commands sent, without the status polls and
	// write enables.
	std::vector<FakeEmSpi::command> data_commands() const
	{
		std::vector<FakeEmSpi::command> v;
		for (const auto &c : regs.log)
			if (c.opcode != 0x05 && c.opcode != 0x06)
				v.push_back(c);
		return v;
	}
	int write_enables() const
	{
		int n = 0;
		for (const auto &c : regs.log)
			n += c.opcode == 0x06;
		return n;
	}
};

TEST(EmNvm, SpiGeometry)
{
	spi_nvm narrow(false), wide(true);
	EXPECT_EQ(narrow.hw()->eeprom.type, em_eeprom_spi);
	EXPECT_EQ(narrow.hw()->eeprom.address_bits, 8);
	EXPECT_EQ(narrow.hw()->eeprom.page_size, 8);
	EXPECT_EQ(narrow.hw()->eeprom.word_size, 256);
	EXPECT_EQ(wide.hw()->eeprom.address_bits, 16);
	EXPECT_EQ(wide.hw()->eeprom.page_size, 32);
}

TEST(EmNvm, SpiReadOpcodeAndAddress)
{
	struct row {
		bool wide;
		uint16_t word;
		uint8_t opcode;
		uint32_t address;
	} rows[] = {
	    {false, 10, 0x03, 20},
	    {false, 127, 0x03, 254},
	    // Byte 256 and up: the ninth address bit rides in the opcode.
	    {false, 128, 0x0b, 256},
	    {false, 200, 0x0b, 400},
	    {true, 200, 0x03, 400},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(testing::Message() << "word " << r.word << (r.wide ? " wide" : ""));
		spi_nvm n(r.wide);
		n.regs.set_word(r.word, 0x1234);
		n.regs.set_word(r.word + 1u, 0xbeef);
		uint16_t got[2] = {};
		ASSERT_EQ(em_read_eeprom(n.hw(), r.word, 2, got), E1000_SUCCESS);
		EXPECT_EQ(got[0], 0x1234);
		EXPECT_EQ(got[1], 0xbeef);
		auto cmds = n.data_commands();
		ASSERT_EQ(cmds.size(), 1u);
		EXPECT_EQ(cmds[0].opcode, r.opcode);
		EXPECT_EQ(cmds[0].address, r.address);
		EXPECT_EQ(cmds[0].bytes, 4u);
	}
}

TEST(EmNvm, SpiWritesStopAtPageBoundaries)
{
	struct cycle {
		uint8_t opcode;
		uint32_t address, bytes;
	};
	struct row {
		const char *what;
		bool wide;
		uint16_t offset, words;
		std::vector<cycle> cycles;
	} rows[] = {
	    {"5 words at 14, 8-byte pages", false, 14, 5, {{0x02, 28, 4}, {0x02, 32, 6}}},
	    {"within one page", false, 16, 4, {{0x02, 32, 8}}},
	    {"5 words at 14, 32-byte pages", true, 14, 5, {{0x02, 28, 4}, {0x02, 32, 6}}},
	    // Past byte 255 the later pages carry the ninth address bit.
	    {"across byte 256", false, 126, 4, {{0x02, 252, 4}, {0x0a, 256, 4}}},
	};
	for (const row &r : rows) {
		SCOPED_TRACE(r.what);
		spi_nvm n(r.wide);
		std::vector<uint16_t> data;
		for (uint16_t i = 0; i < r.words; i++)
			data.push_back(uint16_t(0xa000 + i));
		ASSERT_EQ(em_write_eeprom(n.hw(), r.offset, r.words, data.data()), E1000_SUCCESS);
		auto cmds = n.data_commands();
		ASSERT_EQ(cmds.size(), r.cycles.size());
		for (size_t i = 0; i < cmds.size(); i++) {
			EXPECT_EQ(cmds[i].opcode, r.cycles[i].opcode) << i;
			EXPECT_EQ(cmds[i].address, r.cycles[i].address) << i;
			EXPECT_EQ(cmds[i].bytes, r.cycles[i].bytes) << i;
		}
		EXPECT_EQ(n.write_enables(), int(r.cycles.size()));
		for (uint16_t i = 0; i < r.words; i++)
			EXPECT_EQ(n.regs.word(r.offset + i), data[i]) << i;
		EXPECT_EQ(n.regs.word(0), 0xffff) << "nothing written elsewhere";
	}
}

TEST(EmNvm, ChecksumOfTheFirst64Words)
{
	spi_nvm n(false);
	uint32_t sum = 0;
	for (uint16_t w = 0; w < 63; w++) {
		n.regs.set_word(w, uint16_t(w * 0x101));
		sum += w * 0x101u;
	}
	n.regs.set_word(63, uint16_t(0xbaba - sum));
	EXPECT_EQ(em_validate_eeprom_checksum(n.hw()), E1000_SUCCESS);
	n.regs.set_word(63, uint16_t(0xbaba - sum + 1));
	EXPECT_LT(em_validate_eeprom_checksum(n.hw()), 0) << "a sum of 0xBABA + 1";
	// The update writes word 63 from words 0 to 62, and it validates.
	n.regs.set_word(5, 0x5555);
	ASSERT_EQ(em_update_eeprom_checksum(n.hw()), E1000_SUCCESS);
	uint16_t total = 0;
	for (uint16_t w = 0; w < 64; w++)
		total = uint16_t(total + n.regs.word(w));
	EXPECT_EQ(total, 0xbaba);
	EXPECT_EQ(em_validate_eeprom_checksum(n.hw()), E1000_SUCCESS);
}

} // namespace
