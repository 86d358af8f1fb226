// Scan codes are bytes from the keyboard: any prefix or code is taken,
// unknown ones after a prefix are dropped, and the prefix never outlives
// the byte after it.

#include "dev/kbd/atkbd_scan.h"
#include "dev/kbd/kbdreg.h"

namespace kernel {

namespace {

constexpr u_char SCAN_PREFIX_E0 = 0xe0;
constexpr u_char SCAN_PREFIX_E1 = 0xe1;
constexpr u_char SCAN_PREFIX_CTL = 0x1d;
constexpr int SCAN_RELEASE = 0x80;
constexpr int SCAN_LALT = 0x38;

// Key code after 0xe0, 0 for none.
int
e0_code(int code)
{
	switch (code) {
	case 0x1c: return 89;	// keypad enter
	case 0x1d: return 90;	// right control
	case 0x35: return 91;	// keypad slash
	case 0x37: return 92;	// print screen
	case 0x38: return 93;	// right alt
	case 0x46: return 104;	// control-break as pause
	case 0x47: return 94;	// home
	case 0x48: return 95;	// up
	case 0x49: return 96;	// page up
	case 0x4b: return 97;	// left
	case 0x4d: return 98;	// right
	case 0x4f: return 99;	// end
	case 0x50: return 100;	// down
	case 0x51: return 101;	// page down
	case 0x52: return 102;	// insert
	case 0x53: return 103;	// delete
	case 0x5b: return 105;	// left logo
	case 0x5c: return 106;	// right logo
	case 0x5d: return 107;	// menu
	case 0x5e: return 109;	// power
	case 0x5f: return 110;	// sleep
	case 0x63: return 111;	// wake
	default: return 0;	// the fake shifts and the rest
	}
}

// The digit a keypad key composes, -1 for another key.
int
keypad_digit(int code)
{
	switch (code) {
	case 0x47: case 0x48: case 0x49: return code - 0x47 + 7;
	case 0x4b: case 0x4c: case 0x4d: return code - 0x4b + 4;
	case 0x4f: case 0x50: case 0x51: return code - 0x4f + 1;
	case 0x52: return 0;
	default: return -1;
	}
}

} // namespace

int
atkbd_take_composed(atkbd_state *st)
{
	if ((st->flags & ATKBD_COMPOSE) || st->composed == 0)
		return NOKEY;
	u_int c = st->composed;
	st->composed = 0;
	return c > 0xff ? ERRKEY : int(c);
}

int
atkbd_scan_action(atkbd_state *st, keyboard_t *kbd, int scancode)
{
	scancode &= 0xff;
	if (st->mode == K_RAW)
		return scancode;
	int keycode = scancode & 0x7f;
	switch (st->prefix) {
	case 0:
		switch (scancode) {
		case SCAN_LALT:
			if (!(st->flags & ATKBD_COMPOSE)) {
				st->flags |= ATKBD_COMPOSE;
				st->composed = 0;
			}
			break;
		case SCAN_LALT | SCAN_RELEASE:
			if (st->flags & ATKBD_COMPOSE) {
				st->flags &= ~ATKBD_COMPOSE;
				if (st->composed > 0xff)
					st->composed = 0;
			}
			break;
		case SCAN_PREFIX_E0:
		case SCAN_PREFIX_E1:
			st->prefix = u_char(scancode);
			return NOKEY;
		default:
			break;
		}
		break;
	case SCAN_PREFIX_E0:
		st->prefix = 0;
		keycode = e0_code(keycode);
		if (keycode == 0)
			return NOKEY;
		break;
	case SCAN_PREFIX_E1:
		st->prefix = keycode == SCAN_PREFIX_CTL ? SCAN_PREFIX_CTL : 0;
		return NOKEY;
	case SCAN_PREFIX_CTL:
		st->prefix = 0;
		if (keycode != 0x45)
			return NOKEY;
		keycode = 104;	// pause
		break;
	default:
		st->prefix = 0;
		return NOKEY;
	}

	if (kbd->kb_type == KB_84) {
		if (keycode == 0x37 && (st->shiftstate & SHIFTS))
			keycode = 92;
		else if (keycode == 0x45 && (st->shiftstate & CTLS))
			keycode = 104;
		else if (keycode == 0x46 && (st->shiftstate & CTLS))
			keycode = 108;
	} else if (kbd->kb_type == KB_101) {
		if (keycode == 92 && (st->shiftstate & ALTS))
			keycode = 84;
		else if (keycode == 104 && (st->shiftstate & CTLS))
			keycode = 108;
	}
	if (st->mode == K_CODE)
		return (scancode & SCAN_RELEASE) | keycode;

	if ((st->flags & ATKBD_COMPOSE) && keycode != SCAN_LALT) {
		int digit = keycode == scancode ? keypad_digit(scancode) : -1;
		if (digit >= 0) {
			if (st->composed <= 0xff)
				st->composed = st->composed * 10 + u_int(digit);
			if (st->composed > 0xff)
				return ERRKEY;
			return NOKEY;
		}
		if ((scancode & SCAN_RELEASE) && keypad_digit(keycode) >= 0 && keycode == (scancode & 0x7f))
			return NOKEY;	// a digit's release
		if (st->composed > 0) {
			st->flags &= ~ATKBD_COMPOSE;
			st->composed = 0;
			return ERRKEY;
		}
	}
	return genkbd_keyaction(kbd, keycode, (scancode & SCAN_RELEASE) != 0, &st->shiftstate,
				&st->accents);
}

} // namespace kernel
