#pragma once
// Generic descriptor ioctl requests.

#include "sys/types.h"

namespace kernel {
enum : u_long {
	FIOCLEX = 0x20006601, FIONCLEX = 0x20006602,
	FIONREAD = 0x4004667f,	// out int: bytes ready to read
	FIONBIO = 0x8004667e,	// in int: non-zero for non-blocking
	FIOASYNC = 0x8004667d,	// in int: non-zero for SIGIO
	FIOSETOWN = 0x8004667c,	// in int: SIGIO owner (pid, or -pgid)
	FIOGETOWN = 0x4004667b,	// out int: SIGIO owner
};
}
