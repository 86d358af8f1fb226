#pragma once
// Terminal ioctl requests that non-terminal devices also answer.

#include "sys/types.h"

namespace kernel {
enum : u_long {
	TIOCSPGRP = 0x80047476,	// in int: foreground process group
	TIOCGPGRP = 0x40047477,	// out int: foreground process group
};
}
