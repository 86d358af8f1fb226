#pragma once
// Plug and Play ISA cards: identifiers, quirks, and the resource data of
// a logical device turned into the configurations the ISA bus chooses
// from. The resource data comes from the card: items running past the
// data, items too short for their fields and missing end tags end the
// walk cleanly.

#include "isa/isavar.h"

namespace kernel {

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
