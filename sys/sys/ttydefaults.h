#pragma once
// The modes a terminal starts with.

#include "sys/termios.h"

namespace kernel {

constexpr tcflag_t TTYDEF_IFLAG = BRKINT | ICRNL | IXON | IXANY | IMAXBEL | IBSDEL;
constexpr tcflag_t TTYDEF_OFLAG = OPOST | ONLCR;
constexpr tcflag_t TTYDEF_CFLAG = CREAD | CS8 | HUPCL;
constexpr tcflag_t TTYDEF_LFLAG_ECHO = ECHOKE | ECHOE | ECHO | ECHOCTL | ISIG | ICANON | IEXTEN;
constexpr tcflag_t TTYDEF_LFLAG_NOECHO = ISIG | ICANON | IEXTEN;
constexpr speed_t TTYDEF_SPEED = 9600;
static_assert(TTYDEF_IFLAG == 0x6B02 && TTYDEF_CFLAG == 0x4B00);
static_assert(TTYDEF_LFLAG_ECHO == 0x5CB && TTYDEF_LFLAG_NOECHO == 0x580);

// Control characters, indexed as termios::c_cc.
inline constexpr cc_t ttydefchars[NCCS] = {
	0x04, 0xff, 0xff, 0x7f, 0x17, 0x15, 0x12, 0x08, 0x03, 0x1c,
	0x1a, 0x19, 0x11, 0x13, 0x16, 0x0f, 1, 0, 0x14, 0xff,
};

} // namespace kernel
