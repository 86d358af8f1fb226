#pragma once
// Terminal modes: the 44-byte mode record that the get- and set-mode
// requests carry to and from user memory, and its flag bits.

#include "sys/types.h"

namespace kernel {

using tcflag_t = uint32_t;
using cc_t = u_char;
using speed_t = uint32_t;

constexpr int NCCS = 20;
constexpr cc_t TTY_VDISABLE = 0xff;

// Control-character indexes.
enum : int {
	VEOF = 0, VEOL = 1, VEOL2 = 2, VERASE = 3, VWERASE = 4, VKILL = 5,
	VREPRINT = 6, VERASE2 = 7, VINTR = 8, VQUIT = 9, VSUSP = 10,
	VDSUSP = 11, VSTART = 12, VSTOP = 13, VLNEXT = 14, VDISCARD = 15,
	VMIN = 16, VTIME = 17, VSTATUS = 18,
};

// Input flags.
enum : tcflag_t {
	IGNBRK = 0x1, BRKINT = 0x2, IGNPAR = 0x4, PARMRK = 0x8, INPCK = 0x10,
	ISTRIP = 0x20, INLCR = 0x40, IGNCR = 0x80, ICRNL = 0x100, IXON = 0x200,
	IXOFF = 0x400, IXANY = 0x800, IMAXBEL = 0x2000,
	IBSDEL = 0x4000,	// backspace and delete both erase
};

// Output flags.
enum : tcflag_t {
	OPOST = 0x1, ONLCR = 0x2, OXTABS = 0x4, ONOEOT = 0x8, OCRNL = 0x10,
	ONOCR = 0x40,
};

// Control flags.
enum : tcflag_t {
	CIGNORE = 0x1, CSIZE = 0x300, CS5 = 0x0, CS6 = 0x100, CS7 = 0x200,
	CS8 = 0x300, CSTOPB = 0x400, CREAD = 0x800, PARENB = 0x1000,
	PARODD = 0x2000, HUPCL = 0x4000, CLOCAL = 0x8000,
	CCTS_OFLOW = 0x10000, CRTS_IFLOW = 0x20000, MDMBUF = 0x100000,
};

// Local flags.
enum : tcflag_t {
	ECHOKE = 0x1, ECHOE = 0x2, ECHOK = 0x4, ECHO = 0x8, ECHONL = 0x10,
	ECHOPRT = 0x20, ECHOCTL = 0x40, ISIG = 0x80, ICANON = 0x100,
	ALTWERASE = 0x200, IEXTEN = 0x400, EXTPROC = 0x800,
	TOSTOP = 0x400000, FLUSHO = 0x800000, NOKERNINFO = 0x2000000,
	PENDIN = 0x20000000, NOFLSH = 0x80000000,
};

struct termios {
	tcflag_t c_iflag;
	tcflag_t c_oflag;
	tcflag_t c_cflag;
	tcflag_t c_lflag;
	cc_t c_cc[NCCS];
	speed_t c_ispeed;
	speed_t c_ospeed;
};
static_assert(sizeof(termios) == 44);
static_assert(offsetof(termios, c_cc) == 16);
static_assert(offsetof(termios, c_ispeed) == 36);

} // namespace kernel
