// What a kernel panic says, caught in a test: the host machine throws where
// the kernel would stop.

#pragma once

#include <string>

#include "machine/md_shutdown.h"

namespace kernel {

// The message of the panic that fn raises, or "" when it returns.
template <class F>
std::string
panic_of(F fn)
{
	try {
		fn();
	} catch (const host_panic &p) {
		std::string m = p.message;
		host_reset_panic();
		return m;
	}
	return "";
}

} // namespace kernel
