// Fuzz target for a CardBus function's CIS as the card presents it: the
// first four input bytes are the CIS pointer, the next four what its
// register answers to sizing, the rest the bytes of the space (the
// configuration space after the pointer's offset, or the BAR's or ROM's
// window). Whatever the card holds, the reader stays inside the space,
// gives the window back and ends.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "../host/cardbus/fake_cardbus_fn.h"
#include "console_fuzz.h"
#include "fuzz_once.h"

using namespace kernel;

FUZZ_TARGET(boot_console, 8, 1 << 17)
{
	host_console_clear();	// what earlier inputs printed
	FakeCardbusFn fn;
	uint32_t ptr, mask;
	memcpy(&ptr, data, 4);
	memcpy(&mask, data + 4, 4);
	// Windows above 64 KiB add nothing but memory.
	if ((mask & 0x0ffffff0) != 0 && (mask & 0x0ffffff0 & (~(mask & 0x0ffffff0) + 1)) > 0x10000)
		mask |= 0x0fff0000;
	fn.set_cfg32(CARDBUS_CIS_PTR, ptr);
	for (int reg : {0x10, 0x14, 0x18, 0x1c, 0x20, 0x24, CARDBUS_ROM_REG})
		fn.size_mask[reg] = mask;
	const uint8_t *body = data + 8;
	size_t n = size - 8;
	if ((ptr & 7) == 0) {
		uint32_t off = ptr & 0x0ffffff8;
		for (size_t i = 0; off + i < 256 && i < n; i++)
			fn.cfg[off + i] = body[i];
		fn.set_cfg32(CARDBUS_CIS_PTR, ptr);	// the pointer stays what it says
	} else {
		fn.memory.assign(body, body + n);
	}
	cardbus_cis_info info{};
	int r = cardbus_do_cis(&fn.io, &info);
	if (r > 0 || r < -1 || fn.window_mapped || info.lan_nid_len > 6)
		abort();
}
