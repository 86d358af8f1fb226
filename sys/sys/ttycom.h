#pragma once
// Terminal ioctl requests (group 't', and the 'f' descriptor requests a
// terminal answers) and the window-size record.

#include "sys/filio.h"
#include "sys/types.h"

namespace kernel {

struct winsize {
	uint16_t ws_row;
	uint16_t ws_col;
	uint16_t ws_xpixel;
	uint16_t ws_ypixel;
};
static_assert(sizeof(winsize) == 8);

enum : u_long {
	TIOCHPCL = 0x20007402,
	TIOCEXCL = 0x2000740D,
	TIOCNXCL = 0x2000740E,
	TIOCFLUSH = 0x80047410,
	TIOCGETA = 0x402C7413,
	TIOCSETA = 0x802C7414,
	TIOCSETAW = 0x802C7415,
	TIOCSETAF = 0x802C7416,
	TIOCGETD = 0x4004741A,
	TIOCSETD = 0x8004741B,
	TIOCGDRAINWAIT = 0x40047456,
	TIOCSDRAINWAIT = 0x80047457,
	TIOCGDTRWAIT = 0x4004745A,
	TIOCSDTRWAIT = 0x8004745B,
	TIOCDRAIN = 0x2000745E,
	TIOCSIG = 0x2000745F,
	TIOCEXT = 0x80047460,
	TIOCSCTTY = 0x20007461,
	TIOCCONS = 0x80047462,
	TIOCSTAT = 0x20007465,
	TIOCUCNTL = 0x80047466,
	TIOCSWINSZ = 0x80087467,
	TIOCGWINSZ = 0x40087468,
	TIOCMGET = 0x4004746A,
	TIOCMBIC = 0x8004746B,
	TIOCMBIS = 0x8004746C,
	TIOCMSET = 0x8004746D,
	TIOCSTART = 0x2000746E,
	TIOCSTOP = 0x2000746F,
	TIOCPKT = 0x80047470,
	TIOCSTI = 0x80017472,
	TIOCOUTQ = 0x40047473,
	TIOCSPGRP = 0x80047476,
	TIOCGPGRP = 0x40047477,
	TIOCCDTR = 0x20007478,
	TIOCSDTR = 0x20007479,
	TIOCCBRK = 0x2000747A,
	TIOCSBRK = 0x2000747B,
};

// Modem bits of TIOCMGET and friends.
enum : int { TIOCM_LE = 0x1, TIOCM_DTR = 0x2, TIOCM_RTS = 0x4 };

// Line disciplines.
enum : int { TTYDISC = 0, NTTYDISC = 2 };

// Packet-mode status bits (first byte of a pseudo-terminal master read).
enum : u_char {
	TIOCPKT_DATA = 0x00, TIOCPKT_FLUSHREAD = 0x01, TIOCPKT_FLUSHWRITE = 0x02,
	TIOCPKT_STOP = 0x04, TIOCPKT_START = 0x08, TIOCPKT_NOSTOP = 0x10,
	TIOCPKT_DOSTOP = 0x20, TIOCPKT_IOCTL = 0x40,
};

} // namespace kernel
