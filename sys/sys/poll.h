#pragma once
// Poll event bits, as the poll operations of objects see them.

namespace kernel {
enum : int {
	POLLIN = 0x0001, POLLPRI = 0x0002, POLLOUT = 0x0004, POLLRDNORM = 0x0040,
	POLLWRNORM = POLLOUT, POLLRDBAND = 0x0080, POLLWRBAND = 0x0100,
	POLLERR = 0x0008, POLLHUP = 0x0010, POLLNVAL = 0x0020,
	// Every bit that poll defines.
	POLLSTANDARD = 0x01ff,
};
}
