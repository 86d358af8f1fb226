// Keymaps and the translation of key codes into key actions that every
// keyboard driver shares: shift, control, alt and lock states, dead keys
// and function keys; and the rule for who may change a keymap.
#pragma once

#include "sys/types.h"

namespace kernel {

constexpr int NUM_KEYS = 256;
constexpr int NUM_STATES = 8;
constexpr int NUM_DEADKEYS = 15;
constexpr int NUM_ACCENTCHARS = 52;
constexpr int NUM_FKEYS = 96;
constexpr int MAXFK = 16;

struct keyent_t {
	u_char map[NUM_STATES];	// column: bit 0 shift, bit 1 control, bit 2 alt
	u_char spcl;		// 0x80 >> column: the column's action is special
	u_char flgs;		// FLAG_LOCK_C, FLAG_LOCK_N
};
static_assert(sizeof(keyent_t) == 10);

struct keymap_t {
	uint16_t n_keys;
	keyent_t key[NUM_KEYS];
};
static_assert(sizeof(keymap_t) == 2562);

struct acc_t {
	u_char accchar;
	u_char map[NUM_ACCENTCHARS][2];
};
static_assert(sizeof(acc_t) == 105);

struct accentmap_t {
	uint16_t n_accs;
	acc_t acc[NUM_DEADKEYS];
};
static_assert(sizeof(accentmap_t) == 1578);

struct fkeytab_t {
	u_char str[MAXFK];
	u_char len;
};
static_assert(sizeof(fkeytab_t) == 17);

enum : u_char { FLAG_LOCK_C = 0x1, FLAG_LOCK_N = 0x2 };

// Shift-state word.
enum : int {
	CLKED = 0x1, NLKED = 0x2, SLKED = 0x4, ALKED = 0x8, LOCK_MASK = 0xf,
	SHIFTS1 = 0x10000, SHIFTS2 = 0x20000, SHIFTS = SHIFTS1 | SHIFTS2,
	CTLS1 = 0x40000, CTLS2 = 0x80000, CTLS = CTLS1 | CTLS2,
	ALTS1 = 0x100000, ALTS2 = 0x200000, ALTS = ALTS1 | ALTS2,
	AGRS1 = 0x400000, AGRS2 = 0x800000, AGRS = AGRS1 | AGRS2,
	METAS1 = 0x1000000, METAS2 = 0x2000000, METAS = METAS1 | METAS2,
	NLKDOWN = 0x4000000, SLKDOWN = 0x8000000, CLKDOWN = 0x10000000, ALKDOWN = 0x20000000,
	SHIFTAON = 0x40000000,
};

// Key actions.
enum : int {
	NOKEY = 0x100, FKEY = 0x200, MKEY = 0x400, BKEY = 0x800, ERRKEY = 0x2000,
	RELKEY = 0x4000, SPCLKEY = 0x8000,
};

// Special action codes.
enum : int {
	NOP = 0, LSH = 2, RSH = 3, CLK = 4, NLK = 5, SLK = 6, LALT = 7, BTAB = 8, LCTR = 9,
	NEXT = 10, F_SCR = 11, L_SCR = 26, F_FN = 27, L_FN = 122, RCTR = 128, RALT = 129,
	ALK = 130, ASH = 131, META = 132, RBT = 133, DBG = 134, SUSP = 135, SPSC = 136,
	F_ACC = 137, L_ACC = 151, STBY = 152, PREV = 153, PNC = 154, LSHA = 155, RSHA = 156,
	LCTRA = 157, RCTRA = 158, LALTA = 159, RALTA = 160, HALT = 161, PDWN = 162, PASTE = 163,
};

constexpr int fkey_action(int n) { return F_FN + n - 1; }	// function key n, from 1

// Keyboard types.
enum : int { KB_OTHER = 0, KB_84 = 1, KB_101 = 2 };
// Modes: scan codes, key actions, key codes.
enum : int { K_RAW = 0, K_XLATE = 1, K_CODE = 2 };

// Keys beyond this half of a keymap are its alt-gr half.
constexpr int ALTGR_OFFSET = 128;

struct keyboard_t;

// The key action of key code k (0-127) pressed or released on a keyboard
// with the given shift-state word and pending accent; a lock key's
// toggle lights the LEDs through the keyboard's own ioctl.
int genkbd_keyaction(keyboard_t *kbd, int k, bool up, int *shiftstate, int *accents);
// The string of a function-key action, or null.
const u_char *genkbd_get_fkeystr(keyboard_t *kbd, int fkey, size_t *len);

// The US English maps every keyboard starts with.
extern const keymap_t key_map;
extern const accentmap_t accent_map;
extern const fkeytab_t (&fkey_tab)[NUM_FKEYS];

// Whether replacing key entry old by new needs privilege at the given
// restriction level (1: only what moves a restricted special action).
bool keymap_change_needs_priv(int level, const keyent_t &oldk, const keyent_t &newk);
bool accentmap_change_needs_priv(int level, const accentmap_t &oldm, const accentmap_t &newm);
bool fkey_change_needs_priv(int level, const fkeytab_t &oldf, const fkeytab_t &newf);

} // namespace kernel
