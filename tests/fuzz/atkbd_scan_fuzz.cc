// Fuzz target for the AT keyboard's scan codes: the bytes a keyboard
// sends, as the controller hands them over, through the key translation
// with the default US maps. The first byte picks the mode and the
// keyboard type. The translation state must stay sane after every byte:
// a prefix is one of the four, a pending accent names an accent, key
// actions are in their range.

#include <cstdint>
#include <cstdlib>

#include "dev/kbd/atkbd_scan.h"

using namespace kernel;

namespace {

keymap_t keymap;
accentmap_t accents;
fkeytab_t fkeys[NUM_FKEYS];
int led_calls;

void
count_leds(void *, int locks)
{
	if (locks & ~LOCK_MASK)
		abort();
	led_calls++;
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size < 1)
		return 0;
	static bool maps_ready;
	if (!maps_ready) {
		kbd_default_keymap(&keymap);
		kbd_default_accentmap(&accents);
		// A dead key, so that accents are reached.
		keymap.key[41].map[0] = F_ACC;
		keymap.key[41].spcl |= 0x80;
		maps_ready = true;
	}
	int nf = 0;
	kbd_default_fkeytab(fkeys, &nf);
	kbd_xlate kx{};
	kx.keymap = &keymap;
	kx.accentmap = &accents;
	kx.fkeytab = fkeys;
	kx.fkeytab_size = nf;
	kx.set_leds = count_leds;
	atkbd_state st;
	st.mode = data[0] % 3;
	st.type = (data[0] >> 2) % 3;
	for (size_t i = 1; i < size; i++) {
		int a = atkbd_scan_action(&st, &kx, data[i]);
		if (st.prefix != 0 && st.prefix != 0xe0 && st.prefix != 0xe1 && st.prefix != 0x1d)
			abort();
		if (st.accents < 0 || st.accents > NUM_DEADKEYS)
			abort();
		if (a < 0 || a > 0xffff)
			abort();
		if ((a & SPCLKEY) && (a & FKEY)) {
			size_t len = 0;
			const u_char *s = genkbd_get_fkeystr(&kx, a & 0xff, &len);
			if (s == nullptr || len > MAXFK)
				abort();
		}
		int c = atkbd_take_composed(&st);
		if (c != NOKEY && c != ERRKEY && (c < 0 || c > 0xff))
			abort();
	}
	return 0;
}
