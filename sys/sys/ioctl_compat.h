#pragma once
// The old terminal interface: speed codes, the old flag word and its three
// six-byte records, translated to and from the mode record.

#include "sys/types.h"

namespace kernel {

struct sgttyb {
	char sg_ispeed;
	char sg_ospeed;
	char sg_erase;
	char sg_kill;
	uint16_t sg_flags;
};
static_assert(sizeof(sgttyb) == 6);

struct tchars {
	char t_intrc, t_quitc, t_startc, t_stopc, t_eofc, t_brkc;
};
static_assert(sizeof(tchars) == 6);

struct ltchars {
	char t_suspc, t_dsuspc, t_rprntc, t_flushc, t_werasc, t_lnextc;
};
static_assert(sizeof(ltchars) == 6);

// The old flag word.
enum : int {
	TANDEM = 0x1, CBREAK = 0x2, OLD_ECHO = 0x8, CRMOD = 0x10, RAW = 0x20,
	ODDP = 0x40, EVENP = 0x80, ANYP = 0xC0, XTABS = 0xC00,
	CRTBS = 0x10000, PRTERA = 0x20000, CRTERA = 0x40000, MDMBUF_OLD = 0x100000,
	LITOUT = 0x200000, TOSTOP_OLD = 0x400000, FLUSHO_OLD = 0x800000,
	NOHANG = 0x1000000, CRTKIL = 0x4000000, PASS8 = 0x8000000,
	CTLECH = 0x10000000, PENDIN_OLD = 0x20000000, DECCTQ = 0x40000000,
	NOFLSH_OLD = static_cast<int>(0x80000000u),
};

enum : u_long {
	OTIOCGETD = 0x40047400,
	OTIOCSETD = 0x80047401,
	TIOCGETP = 0x40067408,
	TIOCSETP = 0x80067409,
	TIOCSETN = 0x8006740A,
	TIOCSETC = 0x80067411,
	TIOCGETC = 0x40067412,
	TIOCLGET = 0x4004747C,
	TIOCLSET = 0x8004747D,
	TIOCLBIS = 0x8004747E,
	TIOCLBIC = 0x8004747F,
	TIOCSLTC = 0x80067475,
	TIOCGLTC = 0x40067474,
	OTIOCCONS = 0x20007462,
};

} // namespace kernel
