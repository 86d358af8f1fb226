// The requests every keyboard driver shares. Key and function-key
// numbers come from the caller and are checked before any copy.

#include "dev/kbd/kbd_ioctl.h"
#include "dev/kbd/kbdreg.h"
#include "sys/pcpu.h"
#include "sys/priv.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/timepps.h"

namespace kernel {

// Serves the requests common to keyboards by reading or changing the record and the maps it points
// to. Reads need no privilege. A change is first compared with the present entry at the current
// restriction level, and the calling thread's privilege is tested if that comparison asks for it;
// the write comes after. The argument is used in place, so data must point to an object of the
// command's type.
int keymap_restrict_change = 1;

SYSCTL_NODE(_hw, OID_AUTO, kbd, CTLFLAG_RD, nullptr, "kbd");
SYSCTL_INT(_hw_kbd, OID_AUTO, keymap_restrict_change, CTLFLAG_RW, &keymap_restrict_change, 0,
	   "restrict ability to change keymap");

namespace {

int
check(bool needed)
{
	// A harmless change succeeds without the privilege test; otherwise the error from suser is
	// handed back.
	return needed ? suser(curthread) : 0;
}

} // namespace

int
genkbd_commonioctl(keyboard_t *kbd, u_long cmd, void *data)
{
	// Read once, so a whole request is judged by one level even if the sysctl changes meanwhile.
	int level = keymap_restrict_change;
	switch (cmd) {
	case KBIO_GET_INFO: {
		keyboard_info_t *ki = static_cast<keyboard_info_t *>(data);
		*ki = {};
		ki->kb_index = kbd->kb_index;
		strlcpy(ki->kb_name, kbd->kb_name, sizeof(ki->kb_name));
		ki->kb_unit = kbd->kb_unit;
		ki->kb_type = kbd->kb_type;
		ki->kb_config = kbd->kb_config;
		ki->kb_flags = kbd->kb_flags;
		return 0;
	}
	case KBIO_GET_TYPE:
		*static_cast<int *>(data) = kbd->kb_type;
		return 0;
	case KBIO_GET_REPEAT: {
		int *r = static_cast<int *>(data);
		r[0] = kbd->kb_delay1;
		r[1] = kbd->kb_delay2;
		return 0;
	}
	case KMIO_GET_KEYMAP:
		memcpy(data, kbd->kb_keymap, sizeof(keymap_t));
		return 0;
	case KMIO_SET_KEYMAP: {
		const keymap_t *km = static_cast<const keymap_t *>(data);
		// All keys are checked before anything is written, so a refusal at a late key leaves the
		// old keymap and accents whole.
		for (int i = 0; i < NUM_KEYS; i++)
			if (int error = check(keymap_change_needs_priv(level, kbd->kb_keymap->key[i], km->key[i])))
				return error;
		// A new keymap drops the old accents, so a program that wants accents must send them after
		// the keymap, not before.
		memset(kbd->kb_accentmap, 0, sizeof(accentmap_t));
		memcpy(kbd->kb_keymap, km, sizeof(keymap_t));
		return 0;
	}
	case KMIO_GET_KEY: {
		keyarg_t *k = static_cast<keyarg_t *>(data);
		// The number is unsigned, so the upper bound is the whole check.
		if (k->keynum >= NUM_KEYS)
			return EINVAL;
		k->key = kbd->kb_keymap->key[k->keynum];
		return 0;
	}
	case KMIO_SET_KEY: {
		const keyarg_t *k = static_cast<const keyarg_t *>(data);
		if (k->keynum >= NUM_KEYS)
			return EINVAL;
		if (int error = check(keymap_change_needs_priv(level, kbd->kb_keymap->key[k->keynum], k->key)))
			return error;
		kbd->kb_keymap->key[k->keynum] = k->key;
		return 0;
	}
	case KMIO_GET_ACCENTS:
		memcpy(data, kbd->kb_accentmap, sizeof(accentmap_t));
		return 0;
	case KMIO_SET_ACCENTS: {
		const accentmap_t *am = static_cast<const accentmap_t *>(data);
		if (int error = check(accentmap_change_needs_priv(level, *kbd->kb_accentmap, *am)))
			return error;
		memcpy(kbd->kb_accentmap, am, sizeof(accentmap_t));
		return 0;
	}
	case KMIO_GET_FKEY: {
		fkeyarg_t *f = static_cast<fkeyarg_t *>(data);
		// The bound is the size given to kbd_set_maps. It is 0 until then, which refuses all
		// numbers before the null table is touched.
		if (f->keynum >= kbd->kb_fkeytab_size)
			return EINVAL;
		const fkeytab_t &t = kbd->kb_fkeytab[f->keynum];
		// Bounds the copy to keydef; bytes past the length are left as the caller had them.
		u_char len = t.len > MAXFK ? MAXFK : t.len;
		memcpy(f->keydef, t.str, len);
		f->flen = char(len);
		return 0;
	}
	case KMIO_SET_FKEY: {
		const fkeyarg_t *f = static_cast<const fkeyarg_t *>(data);
		if (f->keynum >= kbd->kb_fkeytab_size)
			return EINVAL;
		fkeytab_t t{};
		// Going through u_char turns a negative length into a large one, such as -1 into 255,
		// which is then cut to MAXFK.
		u_char len = u_char(f->flen);
		t.len = len > MAXFK ? MAXFK : len;
		memcpy(t.str, f->keydef, t.len);
		// The comparison sees the entry already cut and zero-filled, exactly as it will be stored.
		if (int error = check(fkey_change_needs_priv(level, kbd->kb_fkeytab[f->keynum], t)))
			return error;
		kbd->kb_fkeytab[f->keynum] = t;
		return 0;
	}
	default:
		// Tells the calling driver that the command belongs to another layer, as distinct from a
		// bad argument.
		return ENOIOCTL;
	}
}

} // namespace kernel
