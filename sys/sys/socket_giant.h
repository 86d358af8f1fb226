#pragma once
// Giant around socket-layer work in the system calls, unless the network
// stack is marked MP-safe (debug.mpsafenet).

#include "sys/mutex.h"

namespace kernel {

extern int debug_mpsafenet;

struct net_giant {
	bool held;
	net_giant() : held(!debug_mpsafenet) { if (held) mtx_lock(&Giant); }
	~net_giant() { if (held) mtx_unlock(&Giant); }
	net_giant(const net_giant &) = delete;
	net_giant &operator=(const net_giant &) = delete;
};

} // namespace kernel
