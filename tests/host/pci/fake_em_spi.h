#pragma once
// A serial SPI EEPROM behind the NVM control register of the register
// model: chip select active low, a bit taken on each rising clock edge,
// the status, write-enable, read and write commands, and a log of the
// commands each selection carried.

#include <cstdint>
#include <vector>

#include "fake_em_regs.h"

struct FakeEmSpi : FakeEmRegs {
	struct command {
		uint8_t opcode;
		uint32_t address;	// byte address, the A8 bit of the opcode included
		uint32_t bytes;		// data bytes read or written
	};
	std::vector<uint8_t> mem;
	int address_bits;
	std::vector<command> log;

	FakeEmSpi(size_t words, int address_bits_) : mem(words * 2, 0xff), address_bits(address_bits_)
	{
		read = [](em_reg_model *m, uint32_t r) { return static_cast<FakeEmSpi *>(m)->spi_rd(r); };
		write = [](em_reg_model *m, uint32_t r, uint32_t v) {
			static_cast<FakeEmSpi *>(m)->spi_wr(r, v);
		};
	}
	// Word w as the controller reads it: the low byte is stored first.
	void set_word(size_t w, uint16_t v)
	{
		mem[2 * w] = uint8_t(v);
		mem[2 * w + 1] = uint8_t(v >> 8);
	}
	uint16_t word(size_t w) const { return uint16_t(mem[2 * w] | mem[2 * w + 1] << 8); }
	// The strapping bits the NVM control register reads with (type, size).
	void strap(uint32_t bits) { eecd = bits | kernel::E1000_EECD_CS; }

private:
	enum phase { OPCODE, ADDRESS, OUT, IN, DONE };
	uint32_t eecd = 0;
	bool out_bit = false, write_enabled = false;
	phase ph = DONE;
	int nbits = 0;
	uint32_t shift = 0, at = 0;
	uint8_t status = 0;

	uint32_t spi_rd(uint32_t r)
	{
		if (r != kernel::E1000_EECD)
			return rd(r);
		uint32_t v = eecd & ~kernel::E1000_EECD_DO;
		if (eecd & kernel::E1000_EECD_REQ)
			v |= kernel::E1000_EECD_GNT;
		return out_bit ? v | kernel::E1000_EECD_DO : v;
	}
	void spi_wr(uint32_t r, uint32_t v)
	{
		if (r != kernel::E1000_EECD) {
			wr(r, v);
			return;
		}
		using namespace kernel;
		uint32_t was = eecd;
		eecd = v;
		if ((was & E1000_EECD_CS) && !(v & E1000_EECD_CS))
			begin();
		else if (!(was & E1000_EECD_CS) && (v & E1000_EECD_CS))
			end();
		if (!(v & E1000_EECD_CS) && !(was & E1000_EECD_SK) && (v & E1000_EECD_SK))
			clock((v & E1000_EECD_DI) != 0);
	}
	void begin()
	{
		ph = OPCODE;
		nbits = 0;
		shift = 0;
		out_bit = false;
	}
	// Deselected: a write cycle ends and takes the write enable with it.
	void end()
	{
		if (ph == IN)
			write_enabled = false;
		ph = DONE;
	}
	void clock(bool di)
	{
		switch (ph) {
		case OPCODE:
			shift = shift << 1 | di;
			if (++nbits < 8)
				return;
			log.push_back({uint8_t(shift), 0, 0});
			nbits = 0;
			if (shift == 0x05) {
				ph = OUT;
				status = 0;
				at = ~0u;
			} else if (shift == 0x06) {
				write_enabled = true;
				ph = DONE;
			} else if ((shift & ~0x08u) == 0x03 || (shift & ~0x08u) == 0x02) {
				ph = ADDRESS;
			} else {
				ph = DONE;
			}
			shift = 0;
			return;
		case ADDRESS:
			shift = shift << 1 | di;
			if (++nbits < address_bits)
				return;
			at = shift | ((log.back().opcode & 0x08) ? 0x100 : 0);
			log.back().address = at;
			nbits = 0;
			shift = 0;
			ph = (log.back().opcode & ~0x08) == 0x03 ? OUT : IN;
			if (ph == IN && !write_enabled)
				ph = DONE;
			return;
		case OUT: {
			uint8_t byte = at == ~0u ? status : mem[at % mem.size()];
			out_bit = (byte >> (7 - nbits)) & 1;
			if (++nbits == 8) {
				nbits = 0;
				if (at != ~0u) {
					at++;
					log.back().bytes++;
				}
			}
			return;
		}
		case IN:
			shift = shift << 1 | di;
			if (++nbits < 8)
				return;
			mem[at % mem.size()] = uint8_t(shift);
			at++;
			log.back().bytes++;
			nbits = 0;
			shift = 0;
			return;
		case DONE:
			return;
		}
	}
};
