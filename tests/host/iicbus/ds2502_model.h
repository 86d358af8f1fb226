#pragma once
// A DS2502 as its data sheet describes it, one 1-wire byte at a time
// (reset and presence, Read ROM, Skip ROM, Read Memory with its two CRC8
// bytes), filled with contents the boards' page format accepts; and the
// I2C-to-1-wire bridge in front of it as a peer of the PCF8584 model.

#include <cstdint>
#include <string>
#include <vector>

#include "pcf8584_model.h"

namespace kernel::test {

// The 1-wire CRC8 and the boards' page CRC16, computed bit by bit.
inline uint8_t
ow_crc8(const uint8_t *p, size_t n)
{
	uint8_t crc = 0;
	for (size_t i = 0; i < n; i++)
		for (int k = 0; k < 8; k++) {
			bool mix = ((p[i] >> k) ^ crc) & 1;
			crc = uint8_t(crc >> 1);
			if (mix)
				crc ^= 0x8c;
		}
	return crc;
}

// The remainder of the page's bytes, last to first, shifted in most
// significant bit first, divided by x^16 + x^15 + x^2 + 1.
inline uint16_t
page_crc16(const uint8_t *page)
{
	uint32_t crc = 0;
	for (int i = 29; i >= 0; i--)
		for (int k = 7; k >= 0; k--) {
			bool top = crc & 0x8000;
			crc = ((crc << 1) | ((page[i] >> k) & 1)) & 0xffff;
			if (top)
				crc ^= 0x8005;
		}
	return uint16_t(crc);
}

struct Ds2502Chip {
	uint8_t rom[8] = {};
	uint8_t mem[128] = {};
	bool present = true;
	enum Phase { IDLE, ROM_CMD, SEND_ROM, FN_CMD, ADDR_LO, ADDR_HI, SEND_MEM } phase = IDLE;
	std::vector<uint8_t> out;	// what the chip sends next
	size_t at = 0;
	uint16_t addr = 0;
	std::vector<uint8_t> heard;	// every byte the master wrote
	int resets = 0;
	int bad_rom_passes = 0;	// Read ROMs that answer a wrong CRC byte

	// A family code, a serial number and four pages of data, each
	// page's CRC16 in its last two bytes.
	Ds2502Chip()
	{
		const uint8_t id[7] = {0x09, 0x51, 0x62, 0x73, 0x84, 0x95, 0xa6};
		std::copy(id, id + 7, rom);
		rom[7] = ow_crc8(rom, 7);
		for (int i = 0; i < 128; i++)
			mem[i] = uint8_t(3 * i + 7);
		seal();
	}
	void seal()
	{
		for (int p = 0; p < 4; p++) {
			uint16_t c = page_crc16(mem + 32 * p);
			mem[32 * p + 30] = uint8_t(c);
			mem[32 * p + 31] = uint8_t(c >> 8);
		}
	}
	bool reset()
	{
		resets++;
		phase = present ? ROM_CMD : IDLE;
		out.clear();
		at = 0;
		return present;
	}
	bool sending() const { return at < out.size(); }
	void write(uint8_t b)
	{
		heard.push_back(b);
		switch (phase) {
		case ROM_CMD:
			if (b == 0x33) {
				out.assign(rom, rom + 8);
				if (bad_rom_passes > 0) {
					out[7] ^= 0x5a;
					bad_rom_passes--;
				}
				at = 0;
				phase = SEND_ROM;
			} else {
				phase = b == 0xcc ? FN_CMD : IDLE;
			}
			break;
		case FN_CMD:
			phase = b == 0xf0 ? ADDR_LO : IDLE;
			break;
		case ADDR_LO:
			addr = b;
			phase = ADDR_HI;
			break;
		case ADDR_HI: {
			addr = uint16_t(addr | b << 8);
			const uint8_t cmd[3] = {0xf0, uint8_t(addr), uint8_t(addr >> 8)};
			out.assign(1, ow_crc8(cmd, 3));
			if (addr < 128)
				out.insert(out.end(), mem + addr, mem + 128);
			out.push_back(ow_crc8(out.data() + 1, out.size() - 1));
			at = 0;
			phase = SEND_MEM;
			break;
		}
		default:
			break;
		}
	}
	// A read slot: the next byte, or all ones once there is nothing to send.
	uint8_t read()
	{
		if (!sending())
			return 0xff;
		uint8_t v = out[at++];
		if (!sending() && phase == SEND_ROM)
			phase = FN_CMD;
		return v;
	}
};

// The bridge: a pointer to its status or read-data register, 1-wire
// reset, byte read and byte write commands, each leaving the 1-wire side
// busy for a number of status reads.
struct Ds2502Bridge : Peer {
	Ds2502Chip *chip;
	std::vector<uint8_t> cmd;
	bool point_status = true, presence = false;
	uint8_t data = 0;
	int busy_reads = 0;	// per command
	int busy_left = 0;
	bool busy_forever = false;
	int busy_after_polls = -1;	// status reads before the 1-wire side hangs; -1 never
	int polls = 0;
	uint8_t corrupt_first_read = 0;	// XORed into the first data read after the memory command
	std::string trace;	// the commands, in order

	explicit Ds2502Bridge(Ds2502Chip *c) : chip(c) {}
	void start(bool read) override
	{
		if (!read)
			cmd.clear();
	}
	void put(uint8_t b) override { cmd.push_back(b); }
	uint8_t get() override
	{
		if (!point_status)
			return data;
		polls++;
		bool busy = busy_forever || busy_left > 0 ||
		    (busy_after_polls >= 0 && polls > busy_after_polls);
		if (busy_left > 0)
			busy_left--;
		return uint8_t((busy ? 0x01 : 0) | (presence ? 0x02 : 0));
	}
	void stop() override
	{
		if (cmd.empty())
			return;
		char b[16];
		for (uint8_t c : cmd) {
			snprintf(b, sizeof b, "%02x", c);
			trace += b;
		}
		trace += ' ';
		if (cmd.size() == 2 && cmd[0] == 0xe1) {
			point_status = cmd[1] == 0xf0;
			cmd.clear();
			return;
		}
		switch (cmd[0]) {
		case 0xb4:
			presence = chip->reset();
			break;
		case 0x96: {
			bool after_memory_cmd = chip->phase == Ds2502Chip::SEND_MEM && chip->at == 0;
			data = chip->read();
			if (after_memory_cmd)
				data ^= corrupt_first_read;
			break;
		}
		case 0xa5:
			if (cmd.size() == 2)
				chip->write(cmd[1]);
			break;
		default:
			break;
		}
		busy_left = busy_reads;
		cmd.clear();
	}
};

} // namespace kernel::test
