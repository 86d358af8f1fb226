#pragma once
// A CardBus function's card information structure: located through its
// CIS pointer (configuration space, a BAR or an expansion-ROM image), its
// tuples read one by one and decoded into what the bus keeps of the
// function. The CIS comes from the card: every read stays inside the
// space it was found in.

#include <cstdint>

namespace kernel {

// What the CIS tells of a function.
struct cardbus_cis_info {
	uint16_t mprefetchable;		// bit n: BAR 0x10 + 4n; bit 8: the ROM
	uint16_t mfrid, prodid;
	int funcid;			// -1 until a function ID tuple
	uint8_t lan_nid[6];
	uint8_t lan_nid_len;
	uint32_t funce_mask;		// bit t: a function extension of type t seen
};

// How the reader reaches the function.
struct cardbus_cis_io {
	void *arg;
	uint32_t (*cfg_read)(void *arg, int reg, int width);
	void (*cfg_write)(void *arg, int reg, uint32_t value, int width);
	// A memory window of size bytes, aligned to its size: its start and its
	// bytes; false when none can be had.
	bool (*window_alloc)(void *arg, uint32_t size, uint32_t *start, const uint8_t **bytes);
	void (*window_release)(void *arg);
	// A BAR the CIS declares: type 0 memory, 1 I/O.
	void (*add_bar)(void *arg, int type, int reg, uint32_t len);
	// Decoding of memory (type 0) or I/O (type 1) on or off.
	void (*enable)(void *arg, int type, bool on);
	bool debug;			// hw.cardbus.cis_debug
};

constexpr int CARDBUS_CIS_PTR = 0x28;
constexpr int CARDBUS_ROM_REG = 0x30;

// Reads and decodes the CIS: a negative result (an unhandled tuple) makes
// the bus drop the function; anything else gives 0.
int cardbus_do_cis(cardbus_cis_io *io, cardbus_cis_info *info);

} // namespace kernel
