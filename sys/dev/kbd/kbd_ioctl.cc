// The keymap requests. Key and function-key numbers come from the caller
// and are checked before any copy.

#include "dev/kbd/kbd_ioctl.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/timepps.h"

namespace kernel {

int keymap_restrict_change = 1;

SYSCTL_NODE(_hw, OID_AUTO, kbd, CTLFLAG_RD, nullptr, "kbd");
SYSCTL_INT(_hw_kbd, OID_AUTO, keymap_restrict_change, CTLFLAG_RW, &keymap_restrict_change, 0,
	   "restrict ability to change keymap");

namespace {

int
check(bool needed, int (*priv)(void *), void *ctx)
{
	return needed && priv != nullptr ? priv(ctx) : 0;
}

} // namespace

int
kbd_keymap_ioctl(kbd_maps *maps, u_long cmd, void *data, int (*priv)(void *ctx), void *ctx)
{
	int level = keymap_restrict_change;
	switch (cmd) {
	case KMIO_GET_KEYMAP:
		memcpy(data, maps->keymap, sizeof(keymap_t));
		return 0;
	case KMIO_SET_KEYMAP: {
		const keymap_t *km = static_cast<const keymap_t *>(data);
		for (int i = 0; i < NUM_KEYS; i++)
			if (int error = check(keymap_change_needs_priv(level, maps->keymap->key[i], km->key[i]),
					      priv, ctx))
				return error;
		if (maps->accents != nullptr)
			*maps->accents = 0;
		memset(maps->accentmap, 0, sizeof(accentmap_t));
		memcpy(maps->keymap, km, sizeof(keymap_t));
		return 0;
	}
	case KMIO_GET_KEY: {
		keyarg_t *k = static_cast<keyarg_t *>(data);
		if (k->keynum >= NUM_KEYS)
			return EINVAL;
		k->key = maps->keymap->key[k->keynum];
		return 0;
	}
	case KMIO_SET_KEY: {
		const keyarg_t *k = static_cast<const keyarg_t *>(data);
		if (k->keynum >= NUM_KEYS)
			return EINVAL;
		if (int error = check(keymap_change_needs_priv(level, maps->keymap->key[k->keynum], k->key),
				      priv, ctx))
			return error;
		if (maps->accents != nullptr)
			*maps->accents = 0;
		maps->keymap->key[k->keynum] = k->key;
		return 0;
	}
	case KMIO_GET_ACCENTS:
		memcpy(data, maps->accentmap, sizeof(accentmap_t));
		return 0;
	case KMIO_SET_ACCENTS: {
		const accentmap_t *am = static_cast<const accentmap_t *>(data);
		if (int error = check(accentmap_change_needs_priv(level, *maps->accentmap, *am), priv, ctx))
			return error;
		if (maps->accents != nullptr)
			*maps->accents = 0;
		memcpy(maps->accentmap, am, sizeof(accentmap_t));
		return 0;
	}
	case KMIO_GET_FKEY: {
		fkeyarg_t *f = static_cast<fkeyarg_t *>(data);
		if (f->keynum >= maps->fkeytab_size)
			return EINVAL;
		const fkeytab_t &t = maps->fkeytab[f->keynum];
		u_char len = t.len > MAXFK ? MAXFK : t.len;
		memcpy(f->keydef, t.str, len);
		f->flen = char(len);
		return 0;
	}
	case KMIO_SET_FKEY: {
		const fkeyarg_t *f = static_cast<const fkeyarg_t *>(data);
		if (f->keynum >= maps->fkeytab_size)
			return EINVAL;
		fkeytab_t t{};
		u_char len = u_char(f->flen);
		t.len = len > MAXFK ? MAXFK : len;
		memcpy(t.str, f->keydef, t.len);
		if (int error = check(fkey_change_needs_priv(level, maps->fkeytab[f->keynum], t), priv, ctx))
			return error;
		maps->fkeytab[f->keynum] = t;
		return 0;
	}
	default:
		return ENOIOCTL;
	}
}

} // namespace kernel
