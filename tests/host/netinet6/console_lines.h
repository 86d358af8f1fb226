#pragma once
// What the console shows of the per-packet lines a throttle keeps in
// bounds: how many times a text stands in it.

#include <cstddef>
#include <cstring>

#include "machine/host_console.h"

namespace inet6test {

inline size_t
console_lines(const char *text)
{
	size_t n = 0;
	for (const char *p = kernel::host_console_text(); (p = std::strstr(p, text)) != nullptr;
	     p++)
		n++;
	return n;
}

} // namespace inet6test
