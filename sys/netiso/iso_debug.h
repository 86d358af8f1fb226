#pragma once
// The family's debug switches (set from the kernel debugger) and the
// formatters behind its debug lines.

#include "sys/types.h"

namespace kernel {

struct iso_address;

// Switches: 1 input, 2 output, 4 error-report input, 6 options,
// 12 forwarding, 13 output dumps, 14 input dumps, 15 error-report
// emission, 17 reassembly.
extern uint8_t argo_debug[128];
enum : int {
	D_INPUT = 1, D_OUTPUT = 2, D_ERINPUT = 4, D_OPTIONS = 6, D_FORWARD = 12,
	D_DUMPOUT = 13, D_DUMPIN = 14, D_DISCARD = 15, D_REASS = 17,
};
inline bool iso_debug(int sw) { return argo_debug[sw] != 0; }

// Two lower-case hexadecimal digits per byte; returns the text's end.
char *clnp_hexp(const uint8_t *src, int len, char *where);
// "[len] " and the address in hexadecimal, in a shared static buffer.
const char *clnp_iso_addrp(const iso_address *a);
void Dump_buf(const void *buf, int len);

} // namespace kernel
