#pragma once
// Plug and Play ISA cards: identifiers, quirks, and the resource data of
// a logical device turned into the configurations the ISA bus chooses
// from. The resource data comes from the card: items running past the
// data, items too short for their fields and missing end tags end the
// walk cleanly.

#include "isa/isavar.h"

namespace kernel {

// Every card listens on the same two write ports; it answers on the
// read-data port the isolation protocol sets.
constexpr u_int PNP_ADDRESS = 0x279, PNP_WRITE_DATA = 0xa79;
// Card registers.
enum : uint8_t {
	PNP_SET_RD_DATA = 0x00, PNP_SERIAL_ISOLATION = 0x01, PNP_CONFIG_CONTROL = 0x02,
	PNP_WAKE = 0x03, PNP_RESOURCE_DATA = 0x04, PNP_STATUS = 0x05, PNP_SET_CSN = 0x06,
	PNP_SET_LDN = 0x07, PNP_ACTIVATE = 0x30,
	PNP_MEM_BASE_HIGH = 0x40, PNP_MEM_BASE_LOW = 0x41,	// + 8 per range
	PNP_MEM_RANGE_HIGH = 0x43, PNP_MEM_RANGE_LOW = 0x44,
	PNP_IO_BASE_HIGH = 0x60, PNP_IO_BASE_LOW = 0x61,	// + 2 per range
	PNP_IRQ_LEVEL = 0x70, PNP_IRQ_TYPE = 0x71,		// + 2 per line
	PNP_DMA_CHANNEL = 0x74,					// + 1 per channel
};
// Configuration control values.
enum : uint8_t { PNP_CONFIG_WAIT_FOR_KEY = 0x02, PNP_CONFIG_RESET_CSN = 0x04 };
// What a card can program: memory and port ranges, lines and channels.
constexpr int PNP_NMEM = 4, PNP_NPORT = 8, PNP_NIRQ = 2, PNP_NDRQ = 2;

// Writes a card register of the cards awake.
void pnp_write(uint8_t reg, uint8_t value);

// The identify method of "pnp": isolates the cards, numbers them and adds
// an ISA child for each logical device with its configurations.
void pnp_identify(driver_t *driver, device_t isa);
// The switch of one logical device (arg: its card and device numbers).
void pnp_set_config(void *arg, isa_configuration *config, int enable);
extern driver_t pnp_driver;

// The 7-character text of a compressed EISA identifier (a static buffer).
const char *pnp_eisaformat(uint32_t id);
// The compressed form of a 7-character identifier text.
constexpr uint32_t
pnp_eisa_id(const char (&s)[8])
{
	auto hex = [](char c) { return uint32_t(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10); };
	uint32_t c1 = uint32_t(s[0] - 0x40), c2 = uint32_t(s[1] - 0x40), c3 = uint32_t(s[2] - 0x40);
	uint32_t b0 = (c1 << 2 | c2 >> 3) & 0xff, b1 = ((c2 & 7) << 5 | c3) & 0xff;
	uint32_t b2 = hex(s[3]) << 4 | hex(s[4]), b3 = hex(s[5]) << 4 | hex(s[6]);
	return b0 | b1 << 8 | b2 << 16 | b3 << 24;
}
void pnp_printf(uint32_t id, const char *fmt, ...) __printflike(2, 3);
// The quirks for a card's vendor and logical identifiers: with a
// configuration, those that add ranges to it; without, those that write
// a card register.
void pnp_check_quirks(uint32_t vendor, uint32_t logical, int ldn, isa_configuration *config);

// What parsing learns of the device and where its configurations go.
struct pnp_parse_target {
	uint32_t vendor, logical;
	uint32_t compat;		// 0 until an item names one
	char desc[100];			// empty until an item names one
	int (*add)(void *arg, int priority, isa_configuration *config);
	void *arg;
};

using pnp_scan_cb = int(pnp_parse_target *t, uint8_t tag, const uint8_t *data, int len,
    isa_configuration *config, int ldn);

// One item into a configuration: 1 to stop the scan, 0 to go on.
int pnp_parse_desc(pnp_parse_target *t, uint8_t tag, const uint8_t *data, int len,
    isa_configuration *config, int ldn);
// The items of data until the callback says stop or an end tag was
// handled: the position after that item, the end of the data when
// neither came, or null when an item runs past the data.
const uint8_t *pnp_scan_resources(pnp_parse_target *t, const uint8_t *data, int len,
    isa_configuration *config, int ldn, pnp_scan_cb *cb);
const uint8_t *pnp_parse_dependant(pnp_parse_target *t, const uint8_t *data, int len,
    isa_configuration *config, int ldn);
// Appends from's entries to to's; false when a kind was full.
bool pnp_merge_resources(const isa_configuration *from, isa_configuration *to);
// One logical device's items into its configurations, handed to t->add.
void pnp_parse_resources_to(pnp_parse_target *t, const uint8_t *data, int len, int ldn);
// The same for an ISA child: its identifiers from its instance variables,
// its description and compatible identifier set, its configurations
// added to its bus.
void pnp_parse_resources(device_t dev, const uint8_t *data, int len, int ldn);

} // namespace kernel
