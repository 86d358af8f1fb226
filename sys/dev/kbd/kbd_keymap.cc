// Key translation shared by the keyboard drivers. The key code comes
// from a driver that clipped it to 0-127; the keymap from a program
// through the keymap requests, so every index into it is bounded here.

#include "dev/kbd/kbd_keymap.h"
#include "dev/kbd/kbdreg.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
held_bit(int action)
{
	switch (action) {
	case LSH: return SHIFTS1;
	case RSH: return SHIFTS2;
	case LCTR: return CTLS1;
	case RCTR: return CTLS2;
	case LALT: return ALTS1;
	case RALT: return ALTS2;
	case ASH: return AGRS1;
	case META: return METAS1;
	default: return 0;
	}
}

// The plain key behind a shift that also toggles alt lock.
int
plain_of_alock(int action)
{
	constexpr int plain[] = {LSH, RSH, LCTR, RCTR, LALT, RALT};
	return plain[action - LSHA];
}

struct lock_key {
	int action, locked, down;
};
constexpr lock_key lock_keys[] = {
	{CLK, CLKED, CLKDOWN}, {NLK, NLKED, NLKDOWN}, {SLK, SLKED, SLKDOWN}, {ALK, ALKED, ALKDOWN},
};

const lock_key *
find_lock(int action)
{
	for (const lock_key &l : lock_keys)
		if (l.action == action)
			return &l;
	return nullptr;
}

// Only a registered keyboard has a switch to send its LEDs through.
void
send_leds(keyboard_t *kbd, int state)
{
	int leds = state & LOCK_MASK;
	if (kbd_is_valid(kbd))
		(void)kbd_switch(kbd)->ioctl(kbd, KBIO_SET_LEDS, &leds);
}

int
dead_key(const keyboard_t *kbd, int action, int *accents)
{
	int i = action - F_ACC + 1;
	const accentmap_t *am = kbd->kb_accentmap;
	if (am == nullptr || i > am->n_accs || i > NUM_DEADKEYS || am->acc[i - 1].accchar == 0) {
		*accents = 0;
		return ERRKEY;
	}
	if (i == *accents) {
		*accents = 0;
		return am->acc[i - 1].accchar;
	}
	*accents = i;
	return NOKEY;
}

int
combine(const keyboard_t *kbd, int c, int *accents)
{
	int i = *accents;
	*accents = 0;
	const accentmap_t *am = kbd->kb_accentmap;
	if (am == nullptr || i < 1 || i > NUM_DEADKEYS)
		return ERRKEY;
	const acc_t &acc = am->acc[i - 1];
	if (c == ' ')
		return acc.accchar;
	for (int j = 0; j < NUM_ACCENTCHARS && acc.map[j][0] != 0; j++)
		if (acc.map[j][0] == c)
			return acc.map[j][1];
	return ERRKEY;
}

bool
restricted(int action)
{
	switch (action) {
	case RBT: case DBG: case SUSP: case STBY: case PNC: case HALT: case PDWN:
		return true;
	default:
		return false;
	}
}

} // namespace

int
genkbd_keyaction(keyboard_t *kbd, int k, bool up, int *shiftstate, int *accents)
{
	if (kbd->kb_keymap == nullptr || k < 0 || k >= 128)
		return NOKEY;
	int state = *shiftstate;
	int row = k;
	int sel = state & (AGRS1 | AGRS2 | ALKED);
	if ((sel == AGRS1 || sel == AGRS2 || sel == ALKED) && k + 128 < kbd->kb_keymap->n_keys)
		row = k + 128;
	if (row >= kbd->kb_keymap->n_keys)
		return NOKEY;
	const keyent_t &key = kbd->kb_keymap->key[row];
	int col = 0;
	if (state & SHIFTS)
		col |= 1;
	if (state & CTLS)
		col |= 2;
	if (state & ALTS)
		col |= 4;
	if (((key.flgs & FLAG_LOCK_C) && (state & CLKED)) ||
	    ((key.flgs & FLAG_LOCK_N) && (state & NLKED)))
		col ^= 1;

	if (up) {
		int action = kbd->kb_lastact[k];
		kbd->kb_lastact[k] = 0;
		if (action == NOP) {
			*shiftstate = state & ~SHIFTAON;
			return NOKEY;
		}
		if (int bit = held_bit(action)) {
			state &= ~bit;
		} else if (const lock_key *l = find_lock(action)) {
			state &= ~l->down;
		} else if (action >= LSHA && action <= RALTA) {
			if (state & SHIFTAON) {
				if (!(state & ALKDOWN)) {
					state ^= ALKED;
					send_leds(kbd, state);
				}
			}
			state &= ~ALKDOWN;
			action = plain_of_alock(action);
			state &= ~held_bit(action);
		}
		*shiftstate = state & ~SHIFTAON;
		return SPCLKEY | RELKEY | action;
	}

	int action = key.map[col];
	if (key.spcl & (0x80 >> col)) {
		state &= ~SHIFTAON;
		if (kbd->kb_lastact[k] == 0)
			kbd->kb_lastact[k] = action;
		else if (kbd->kb_lastact[k] != action)
			action = NOP;
		if (action == NOP) {
			*shiftstate = state;
			return NOKEY;
		}
		if (int bit = held_bit(action)) {
			state |= bit;
		} else if (const lock_key *l = find_lock(action)) {
			if (!(state & l->down)) {
				state |= l->down;
				state ^= l->locked;
				send_leds(kbd, state);
			}
		} else if (action >= LSHA && action <= RALTA) {
			action = plain_of_alock(action);
			state |= SHIFTAON | held_bit(action);
		} else if (action == BTAB) {
			*accents = 0;
			action |= BKEY;
		} else if (action == NEXT || (action >= RBT && action <= SPSC) ||
			   (action >= STBY && action <= PNC) || action == HALT || action == PDWN) {
			*accents = 0;
		} else {
			*shiftstate = state;
			if (action >= F_ACC && action <= L_ACC) {
				int r = dead_key(kbd, action, accents);
				if (r != NOKEY && r != ERRKEY && (state & METAS))
					r |= MKEY;
				return r;
			}
			if (*accents > 0) {
				*accents = 0;
				return ERRKEY;
			}
			if (action >= F_FN && action <= L_FN)
				action |= FKEY;
			return SPCLKEY | action;
		}
		*shiftstate = state;
		return SPCLKEY | action;
	}
	kbd->kb_lastact[k] = 0;
	*shiftstate = state;
	int c = action;
	if (*accents > 0) {
		c = combine(kbd, c, accents);
		if (c == ERRKEY)
			return ERRKEY;
	}
	if (state & METAS)
		c |= MKEY;
	return c;
}

const u_char *
genkbd_get_fkeystr(keyboard_t *kbd, int fkey, size_t *len)
{
	if (kbd == nullptr || kbd->kb_fkeytab == nullptr)
		return nullptr;
	int i = fkey - F_FN;
	if (i < 0 || i >= kbd->kb_fkeytab_size)
		return nullptr;
	const fkeytab_t &f = kbd->kb_fkeytab[i];
	*len = f.len > MAXFK ? MAXFK : f.len;
	return f.str;
}

bool
keymap_change_needs_priv(int level, const keyent_t &oldk, const keyent_t &newk)
{
	if (level <= 0)
		return false;
	if (level >= 2)
		return memcmp(&oldk, &newk, sizeof(keyent_t)) != 0;
	for (int col = 0; col < NUM_STATES; col++) {
		u_char bit = u_char(0x80 >> col);
		bool old_r = (oldk.spcl & bit) && restricted(oldk.map[col]);
		bool new_r = (newk.spcl & bit) && restricted(newk.map[col]);
		if (!old_r && !new_r)
			continue;
		if ((oldk.spcl & bit) != (newk.spcl & bit) || oldk.map[col] != newk.map[col])
			return true;
	}
	return false;
}

bool
accentmap_change_needs_priv(int level, const accentmap_t &oldm, const accentmap_t &newm)
{
	if (level < 3)
		return false;
	if (oldm.n_accs != newm.n_accs)
		return true;
	for (int i = 0; i < NUM_DEADKEYS; i++) {
		const acc_t &a = oldm.acc[i], &b = newm.acc[i];
		if (a.accchar != b.accchar)
			return true;
		for (int j = 0; j < NUM_ACCENTCHARS; j++) {
			if (a.map[j][0] != b.map[j][0] || a.map[j][1] != b.map[j][1])
				return true;
			if (a.map[j][0] == 0)
				break;
		}
	}
	return false;
}

bool
fkey_change_needs_priv(int level, const fkeytab_t &oldf, const fkeytab_t &newf)
{
	if (level < 4)
		return false;
	return oldf.len != newf.len || memcmp(oldf.str, newf.str, MAXFK) != 0;
}

} // namespace kernel
