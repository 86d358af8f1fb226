// Fuzz target for the keyboard requests every keyboard driver shares, as a
// process makes them, and for typing through what they set: each input is
// a series of steps, a request (the first byte picks the request and, in
// bit 7, an unprivileged caller) with its argument record filled from the
// input, exactly as long as the request's size so that the sanitizers see
// a byte read or written past it; or (request byte 0xff) a run of scan
// codes, as the keyboard sends them, through the key translation with the
// maps the requests left. A refused request must leave the maps as they
// were; the translation must stay sane after every scan code with any
// maps: a prefix is one of the four, a pending accent names an accent,
// key actions are in their range, and a function key's string is in its
// table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbd_ioctl.h"
#include "dev/kbd/kbdreg.h"
#include "machine/host_sched.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/timepps.h"
#include "sys/ucred.h"
#include "fuzz_once.h"
#include "kbd_fuzz.h"

using namespace kernel;

namespace {

keymap_t keymap;
accentmap_t accents;
fkeytab_t fkeys[NUM_FKEYS];
keyboard_t kbd;
ucred *root_cred, *user_cred;

void
build()
{
	host_kernel_init();
	root_cred = curthread->td_ucred;
	user_cred = crget();
	user_cred->cr_uid = user_cred->cr_ruid = 1001;
	kbd_fuzz::register_keyboard(&kbd);
}

constexpr u_long requests[] = {
	KBIO_GET_INFO, KBIO_GET_TYPE, KBIO_GET_REPEAT, KMIO_GET_KEYMAP, KMIO_SET_KEYMAP,
	KMIO_GET_KEY, KMIO_SET_KEY, KMIO_GET_ACCENTS, KMIO_SET_ACCENTS, KMIO_GET_FKEY,
	KMIO_SET_FKEY, KBIO_SET_LEDS, 0x20004b99,
};

// The argument record's size, as the request number carries it.
size_t
request_size(u_long cmd)
{
	return (cmd >> 16) & 0x1fff;
}

} // namespace

FUZZ_TARGET(build, 1, 16384)
{
	keymap = key_map;
	accents = accent_map;
	memcpy(fkeys, fkey_tab, sizeof(fkeys));
	kbd_set_maps(&kbd, &keymap, &accents, fkeys, NUM_FKEYS);
	memset(kbd.kb_lastact, 0, sizeof(kbd.kb_lastact));
	atkbd_state st{};
	st.mode = data[0] % 3;
	keymap_restrict_change = (data[0] >> 2) % 5;
	size_t at = 1;
	while (at + 2 <= size) {
		uint8_t req = data[at], len = data[at + 1];
		at += 2;
		if (req == 0xff) {
			size_t n = len < size - at ? len : size - at;
			kbd_fuzz::type(&st, &kbd, data + at, n, false);
			at += n;
			continue;
		}
		u_long cmd = requests[(req & 0x7f) % (sizeof requests / sizeof requests[0])];
		std::vector<uint8_t> arg(request_size(cmd));
		size_t n = arg.size() < size - at ? arg.size() : size - at;
		if (n > 0)
			memcpy(arg.data(), data + at, n);
		at += n;
		keymap_t km_before = keymap;
		accentmap_t acc_before = accents;
		fkeytab_t fk_before[NUM_FKEYS];
		memcpy(fk_before, fkeys, sizeof fkeys);
		curthread->td_ucred = (req & 0x80) ? user_cred : root_cred;
		int e = genkbd_commonioctl(&kbd, cmd, arg.data());
		curthread->td_ucred = root_cred;
		if (e != 0 && (memcmp(&km_before, &keymap, sizeof keymap) != 0 ||
			       memcmp(&acc_before, &accents, sizeof accents) != 0 ||
			       memcmp(fk_before, fkeys, sizeof fkeys) != 0))
			abort();	// a refused request changed the maps
	}
	keymap_restrict_change = 1;
}
