// The US English keymap, accent map and function-key strings that every
// keyboard starts with, built at compile time. The keymap is built from
// the layout's rows: the character pairs of the main block give the
// plain, shift and alt columns, and control gives the control character.

#include "dev/kbd/kbd_keymap.h"

namespace kernel {

namespace {

// Builds the default tables from small helpers, each filling one kind of key. A key has eight
// columns, numbered by adding 1 for shift, 2 for control and 4 for alt. Its spcl byte marks the
// columns that hold an action instead of a character, with 0x80 for column 0 down to 0x01 for
// column 7. make_key_map starts from zeroes, lays down whole rows and then overrides single
// columns, so an override must follow its helper and set the spcl bit where the helper left it
// clear. Function-key actions count from 1 and lead to the strings of make_fkey_tab, which count
// from 0.
constexpr int DEFAULT_KEYS = 109;

constexpr void
all_special(keyent_t *k, int action)
{
	for (u_char &m : k->map)
		m = u_char(action);
	k->spcl = 0xff;
}

constexpr int
control_of(char c)
{
	// The low five bits of a letter are its control character: 'c' is 0x63 and gives 3.
	if (c >= 'a' && c <= 'z')
		return c & 0x1f;
	switch (c) {
	case '6': return 30;
	case '-': return 31;
	case '[': return 27;
	case ']': return 29;
	case '\\': return 28;
	default: return -1;	// nothing
	}
}

constexpr void
character_key(keyent_t *k, char plain, char shifted)
{
	int ctl = control_of(plain);
	// Control with 2 gives the NUL character. It is set here because 0 is a real result, while
	// control_of uses -1 for none.
	if (plain == '2')
		ctl = 0;
	for (int col = 0; col < NUM_STATES; col++) {
		if (col & 2) {
			if (ctl < 0) {
				k->map[col] = NOP;
				// NOP is an action, so its column needs the spcl bit. A key without a control
				// character ends up with columns 2, 3, 6 and 7 marked, 0x33.
				k->spcl |= u_char(0x80 >> col);
			} else {
				k->map[col] = u_char(ctl);
			}
		} else {
			k->map[col] = u_char((col & 1) ? shifted : plain);
		}
	}
	// Caps lock applies to letters alone; digits and punctuation keep their plain column.
	if (plain >= 'a' && plain <= 'z')
		k->flgs = FLAG_LOCK_C;
}

constexpr void
row_of(keymap_t *km, int first, const char *plain, const char *shifted)
{
	// The plain string sets the length, so the shifted one must be at least as long. In the digit
	// row, first is 2 and '=' lands on key 13.
	for (int i = 0; plain[i] != '\0'; i++)
		character_key(&km->key[first + i], plain[i], shifted[i]);
}

constexpr void
same_in_all(keyent_t *k, int c)
{
	for (u_char &m : k->map)
		m = u_char(c);
}

// Function key n: F(n) plain, F(n + 12) shift, F(n + 24) control,
// F(n + 36) control and shift; alt switches to screen n, shift and alt
// to screen n + 10 for the first six.
constexpr void
function_key(keyent_t *k, int n)
{
	const int fn[4] = {fkey_action(n), fkey_action(n + 12), fkey_action(n + 24),
			   fkey_action(n + 36)};
	for (int col = 0; col < NUM_STATES; col++) {
		if (col & 4) {
			// Control makes no difference once alt is held. Key 1 with shift and alt is column 5:
			// screen 11, stored as F_SCR + 10. Key 7 stays on screen 7, since the shifted range
			// ends at six.
			int screen = (col & 1) && n <= 6 ? n + 10 : n;
			k->map[col] = u_char(F_SCR + screen - 1);
		} else {
			k->map[col] = u_char(fn[col & 3]);
		}
	}
	k->spcl = 0xff;
}

constexpr void
keypad_key(keyent_t *k, int fn, char c)
{
	// Column 0 is the function key and the other seven type the character, hence spcl 0x80. The
	// num lock flag lets the lock pick between them.
	for (int col = 0; col < NUM_STATES; col++)
		k->map[col] = u_char(col == 0 ? fn : c);
	k->spcl = 0x80;
	k->flgs = FLAG_LOCK_N;
}

constexpr void
nav_key(keyent_t *k, int n)
{
	all_special(k, fkey_action(n));
}

constexpr void
copy8(u_char *to, const u_char (&from)[8])
{
	for (int i = 0; i < 8; i++)
		to[i] = from[i];
}

constexpr keymap_t
make_key_map()
{
	keymap_t map{};
	keymap_t *km = &map;
	// Valid keys are 0 to 108; entries from 109 up stay zero.
	km->n_keys = DEFAULT_KEYS;
	all_special(&km->key[0], NOP);
	same_in_all(&km->key[1], 27);
	// Column 6 is control and alt, whose spcl bit is 0x80 >> 6, or 0x02.
	km->key[1].map[6] = DBG;
	km->key[1].spcl = 0x02;
	row_of(km, 2, "1234567890-=", "!@#$%^&*()_+");
	const u_char bs[8] = {8, 8, 127, 127, 8, 8, 127, 127};
	copy8(km->key[14].map, bs);
	keyent_t &tab = km->key[15];
	// Plain and alt give a tab, shift gives BTAB and control nothing. The marked columns add up to
	// spcl 0x77.
	for (int col = 0; col < NUM_STATES; col++) {
		if (col & 2) {
			tab.map[col] = NOP;
			tab.spcl |= u_char(0x80 >> col);
		} else if (col & 1) {
			tab.map[col] = BTAB;
			tab.spcl |= u_char(0x80 >> col);
		} else {
			tab.map[col] = 9;
		}
	}
	row_of(km, 16, "qwertyuiop[]", "QWERTYUIOP{}");
	// Carriage return, or line feed in the four control columns.
	const u_char enter[8] = {13, 13, 10, 10, 13, 13, 10, 10};
	copy8(km->key[28].map, enter);
	all_special(&km->key[29], LCTR);
	row_of(km, 30, "asdfghjkl;'`", "ASDFGHJKL:\"~");
	all_special(&km->key[42], LSH);
	row_of(km, 43, "\\zxcvbnm,./", "|ZXCVBNM<>?");
	all_special(&km->key[54], RSH);
	same_in_all(&km->key[55], '*');
	keyent_t &space = km->key[57];
	same_in_all(&space, ' ');
	// Control alone is silenced and control with alt suspends; the remaining columns, control with
	// shift among them, still type a space.
	space.map[2] = NOP;
	space.spcl = 0x20;
	space.map[6] = SUSP;
	space.spcl |= 0x02;
	all_special(&km->key[56], LALT);
	all_special(&km->key[58], CLK);
	for (int n = 1; n <= 10; n++)
		function_key(&km->key[58 + n], n);
	all_special(&km->key[69], NLK);
	all_special(&km->key[70], SLK);
	const char pad[] = "789-456+1230";
	// Keys 71 to 82 take actions 49 to 60 in the order of pad. Key 74 is '-' with action 52, whose
	// string is also "-", so it types a minus whatever the num lock state.
	for (int i = 0; i < 12; i++)
		keypad_key(&km->key[71 + i], fkey_action(49 + i), pad[i]);
	keypad_key(&km->key[83], fkey_action(61), '.');
	km->key[83].map[6] = RBT;	// control, alt and delete
	// keypad_key marked column 0 alone, so both reboot columns need their bits added, giving 0x83.
	km->key[83].spcl |= 0x02;
	km->key[83].map[7] = RBT;
	km->key[83].spcl |= 0x01;
	all_special(&km->key[84], NOP);
	all_special(&km->key[85], NOP);
	all_special(&km->key[86], NOP);
	function_key(&km->key[87], 11);
	function_key(&km->key[88], 12);
	copy8(km->key[89].map, enter);
	all_special(&km->key[90], RCTR);
	same_in_all(&km->key[91], '/');
	keyent_t &prtsc = km->key[92];	// print screen: screens and the debugger
	all_special(&prtsc, NEXT);
	// all_special has already marked all eight columns, so these overrides need no change to spcl.
	prtsc.map[1] = prtsc.map[5] = PREV;
	prtsc.map[2] = prtsc.map[3] = DBG;
	all_special(&km->key[93], RALT);
	// The same strings as on the keypad. The gaps at 52, 54 and 56 are the keypad's minus, 5 and
	// plus, which have no key in this block.
	const int nav[] = {49, 50, 51, 53, 55, 57, 58, 59, 60, 61};	// home .. delete
	for (int i = 0; i < 10; i++)
		nav_key(&km->key[94 + i], nav[i]);
	km->key[102].map[1] = PASTE;	// shift and insert
	km->key[103].map[6] = km->key[103].map[7] = RBT;
	keyent_t &pause = km->key[104];
	all_special(&pause, SLK);
	pause.map[1] = SPSC;
	pause.map[4] = SUSP;
	for (int k = 105; k <= 107; k++)	// the logo and menu keys
		nav_key(&km->key[k], 62 + k - 105);
	all_special(&km->key[108], NOP);
	return map;
}

constexpr accentmap_t
make_accent_map()
{
	accentmap_t map{};
	accentmap_t *am = &map;
	am->n_accs = 11;
	struct accent {
		int index;
		u_char ch;
		const char *letters;	// lower and upper case pairs follow from ISO 8859-1
		const u_char *lower;
		const u_char *upper;
	};
	const u_char grave_l[] = {0xe0, 0xe8, 0xec, 0xf2, 0xf9};
	const u_char grave_u[] = {0xc0, 0xc8, 0xcc, 0xd2, 0xd9};
	const u_char acute_l[] = {0xe1, 0xe9, 0xed, 0xf3, 0xfa, 0xfd};
	const u_char acute_u[] = {0xc1, 0xc9, 0xcd, 0xd3, 0xda, 0xdd};
	const u_char circ_l[] = {0xe2, 0xea, 0xee, 0xf4, 0xfb};
	const u_char circ_u[] = {0xc2, 0xca, 0xce, 0xd4, 0xdb};
	const u_char tilde_l[] = {0xe3, 0xf1, 0xf5};
	const u_char tilde_u[] = {0xc3, 0xd1, 0xd5};
	const u_char diae_l[] = {0xe4, 0xeb, 0xef, 0xf6, 0xfc, 0xff};
	const u_char diae_u[] = {0xc4, 0xcb, 0xcf, 0xd6, 0xdc};
	const u_char ring_l[] = {0xe5};
	const u_char ring_u[] = {0xc5};
	const u_char ced_l[] = {0xe7};
	const u_char ced_u[] = {0xc7};
	const accent accents[] = {
		{1, 0x60, "aeiou", grave_l, grave_u}, {2, 0xb4, "aeiouy", acute_l, acute_u},
		{3, 0x5e, "aeiou", circ_l, circ_u}, {4, 0x7e, "ano", tilde_l, tilde_u},
		{8, 0xa8, "aeiouy", diae_l, diae_u}, {10, 0xb0, "a", ring_l, ring_u},
		{11, 0xb8, "c", ced_l, ced_u},
	};
	for (const accent &a : accents) {
		// Slots follow the accent's number less one. Numbers 5, 6, 7 and 9 are not listed and stay
		// zero, though n_accs counts up to 11.
		acc_t &acc = am->acc[a.index - 1];
		acc.accchar = a.ch;
		int j = 0;
		int n = 0;
		while (a.letters[n] != '\0')
			n++;
		// Lower case pairs go in first and upper case follows without a gap. For acute, 'a' to
		// 0xe1 is pair 0 and 'A' to 0xc1 is pair 6.
		for (int i = 0; i < n; i++) {
			acc.map[j][0] = u_char(a.letters[i]);
			acc.map[j++][1] = a.lower[i];
		}
		for (int i = 0; i < n; i++) {
			// diae_u has five entries for six letters, so the skip also keeps the index inside the
			// array.
			if (a.letters[i] == 'y' && a.index == 8)
				continue;	// no capital y with diaeresis in the set
			acc.map[j][0] = u_char(a.letters[i] - 'a' + 'A');
			acc.map[j++][1] = a.upper[i];
		}
	}
	return map;
}

struct fkey_table {
	fkeytab_t f[NUM_FKEYS];
};

constexpr fkey_table
make_fkey_tab()
{
	fkey_table t{};
	fkeytab_t *ft = t.f;
	const char finals[] = "MNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz@[\\]^_`{";
	// Escape, bracket and one final character. F1 ends in M; shifted F1 is function key 13, index
	// 12, and ends in Y.
	for (int i = 0; i < 48; i++) {
		ft[i].str[0] = 27;
		ft[i].str[1] = '[';
		ft[i].str[2] = u_char(finals[i]);
		ft[i].len = 3;
	}
	const char *const keypad[16] = {"\033[H", "\033[A", "\033[I", "-", "\033[D", "\033[E",
					"\033[C", "+", "\033[F", "\033[B", "\033[G", "\033[L",
					"\177", "\033[J", "\033[~", "\033[}"};
	// These fill indices 48 to 63, actions 49 to 64. Lengths are measured because some keys send
	// one character and others three.
	for (int i = 0; i < 16; i++) {
		int n = 0;
		for (; keypad[i][n] != '\0'; n++)
			ft[48 + i].str[n] = u_char(keypad[i][n]);
		ft[48 + i].len = u_char(n);
	}
	return t;
}

// The array sits in a struct because a function cannot return an array; fkey_tab below refers to
// the member.
constexpr fkey_table fkeys = make_fkey_tab();

} // namespace

constinit const keymap_t key_map = make_key_map();
constinit const accentmap_t accent_map = make_accent_map();
constinit const fkeytab_t (&fkey_tab)[NUM_FKEYS] = fkeys.f;

} // namespace kernel
