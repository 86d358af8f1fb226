// The mouse records of the 'M' requests, shared by the PS/2 mouse and
// the console's sysmouse device.
#pragma once

#include "sys/types.h"

namespace kernel {

struct mousehw_t {
	int buttons;
	int iftype;	// MOUSE_IF_*
	int type;	// MOUSE_UNKNOWN, MOUSE_MOUSE, MOUSE_TRACKBALL
	int model;	// MOUSE_MODEL_*
	// The low byte is the device ID; psmattach prints the bits above it separately.
	int hwid;
};
static_assert(sizeof(mousehw_t) == 20);

// The older record has no model field, and its hwid is filled with the low byte only.
struct old_mousehw_t {
	int buttons;
	int iftype;
	int type;
	int hwid;
};
static_assert(sizeof(old_mousehw_t) == 16);

// Six ints and two bytes make 26 bytes, padded to 28.
struct mousemode_t {
	int protocol;
	int rate;
	int resolution;
	int accelfactor;
	int level;
	int packetsize;
	// Level 1 reports 0xf8 and 0x80, which the bytes 0x80 to 0x87 match.
	u_char syncmask[2];	// mask, bits
};
static_assert(sizeof(mousemode_t) == 28);

struct old_mousemode_t {
	int protocol;
	int rate;
	int resolution;
	int accelfactor;
};
static_assert(sizeof(old_mousemode_t) == 16);

struct mousestatus_t {
	int flags;	// changed buttons, MOUSE_POSCHANGED
	int button;
	int obutton;
	int dx;
	int dy;
	int dz;
};
static_assert(sizeof(mousestatus_t) == 24);

constexpr int MOUSE_MAXBUTTON = 31;
// Bit 31, just above the 31 button bits 0 to 30, so both fit in one flags word.
constexpr int MOUSE_POSCHANGED = int(0x80000000u);

enum : int {
	MOUSE_BUTTON1DOWN = 0x01, MOUSE_BUTTON2DOWN = 0x02, MOUSE_BUTTON3DOWN = 0x04,
	MOUSE_BUTTON4DOWN = 0x08, MOUSE_BUTTON5DOWN = 0x10,
	MOUSE_BUTTON6DOWN = 0x20, MOUSE_BUTTON7DOWN = 0x40,
};

struct mousedata_t {
	// Going in, the number of ints wanted, 0 to 16; coming out, the number read.
	int len;
	int buf[16];
};
static_assert(sizeof(mousedata_t) == 68);

struct mousevar_t {
	int var[16];
};
static_assert(sizeof(mousevar_t) == 64);

// Each code holds its record's size in bits 16 and up, so the static_asserts above guard these
// values. The old and new requests differ only there: 0x40144d01 carries 0x14 = 20 bytes,
// 0x40104d01 carries 0x10 = 16.
enum : u_long {
	MSIO_GET_STATUS = 0x40184d00, MSIO_GET_HW_INFO = 0x40144d01, OLD_MOUSE_GETHWINFO = 0x40104d01,
	MSIO_GET_MODE = 0x401c4d02, OLD_MOUSE_GETMODE = 0x40104d02, MSIO_SET_MODE = 0x801c4d03,
	OLD_MOUSE_SETMODE = 0x80104d03, MSIO_GET_LEVEL = 0x40044d04, MSIO_SET_LEVEL = 0x80044d05,
	MOUSE_GETVARS = 0x40404d06, MOUSE_SETVARS = 0x80404d07, MSIO_READ_STATE = 0xc0444d08,
	MSIO_READ_DATA = 0xc0444d09, MOUSE_SYN_GETHWINFO = 0x40404d64,
};

enum : int { MOUSE_IF_PS2 = 3, MOUSE_IF_SYSMOUSE = 4 };
enum : int { MOUSE_UNKNOWN = -1, MOUSE_MOUSE = 0, MOUSE_TRACKBALL = 1 };
enum : int { MOUSE_PROTO_SYSMOUSE = 1, MOUSE_PROTO_PS2 = 7, MOUSE_PROTO_SYSMOUSE8 = 12 };

enum : int {
	MOUSE_MODEL_GENERIC = 0, MOUSE_MODEL_GLIDEPOINT = 1, MOUSE_MODEL_NETSCROLL = 2,
	MOUSE_MODEL_NET = 3, MOUSE_MODEL_INTELLI = 4, MOUSE_MODEL_THINK = 5,
	MOUSE_MODEL_MOUSEMANPLUS = 7, MOUSE_MODEL_VERSAPAD = 9, MOUSE_MODEL_EXPLORER = 10,
	MOUSE_MODEL_4D = 11, MOUSE_MODEL_4DPLUS = 12, MOUSE_MODEL_SYNAPTICS = 13,
};

// The 3-byte PS/2 packet's first byte.
enum : int {
	// The device's order differs from MOUSE_BUTTON*DOWN: bit 0x02 is button 3 here but button 2
	// there, so the bits must be translated and not copied.
	MOUSE_PS2_BUTTON1DOWN = 0x01, MOUSE_PS2_BUTTON3DOWN = 0x02, MOUSE_PS2_BUTTON2DOWN = 0x04,
	MOUSE_PS2_TAP = 0x08, MOUSE_PS2_XNEG = 0x10, MOUSE_PS2_YNEG = 0x20,
};

} // namespace kernel
