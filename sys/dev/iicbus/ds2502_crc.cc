// The checks of what a DS2502 returns: the 1-wire CRC8 of the ROM id and
// the table-driven CRC16 of each memory page.

#include "dev/iicbus/ds2502.h"
#include "vlx/vlx_serialid.h"

namespace kernel {

uint32_t crc_table[256];

void
init_crc_table(uint32_t poly, int width)
{
	uint32_t top = 1u << (width - 1), mask = top | (top - 1);
	for (uint32_t i = 0; i < 256; i++) {
		uint32_t b = i << (width - 8);
		for (int k = 0; k < 8; k++)
			b = (b & top) ? poly ^ (b << 1) : b << 1;
		crc_table[i] = b & mask;
	}
}

uint32_t
ds2502_gen_crc(const uint8_t *data, int len, int width)
{
	uint32_t mask = (1u << (width - 1)) | ((1u << (width - 1)) - 1), crc = 0;
	for (int i = len - 1; i >= 0; i--)
		crc = (((crc << 8) | data[i]) ^ crc_table[(crc >> (width - 8)) & 0xff]) & mask;
	return crc;
}

bool
ds2502_contents_valid(const uint8_t *rom, const uint8_t *mem)
{
	if (crc_table[1] == 0)
		init_crc_table(0x8005, 16);
	for (int p = 0; p < DS2502_MEM_LEN / DS2502_PAGE; p++) {
		const uint8_t *page = mem + p * DS2502_PAGE;
		uint32_t stored = page[DS2502_PAGE_DATA] | uint32_t(page[DS2502_PAGE_DATA + 1]) << 8;
		if (ds2502_gen_crc(page, DS2502_PAGE_DATA, 16) != stored)
			return false;
	}
	// A line held low reads all zeros, which both CRCs pass: no chip has
	// family code 0.
	return rom[0] != 0 && dallas_crc(rom, DS2502_ROM_LEN - 1) == rom[DS2502_ROM_LEN - 1];
}

} // namespace kernel
