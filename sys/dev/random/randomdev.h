#pragma once
// A source the random device reads from: the software generator or a
// processor's hardware generator.

#include "sys/types.h"

namespace kernel {

struct random_adaptor {
	const char *ident;	// e.g. "Hardware, VIA Nehemiah"
	int seeded;		// non-zero: usable at once
	void (*init)();
	void (*deinit)();
	int (*read)(void *buf, int count);	// bytes stored
	void (*write)(void *buf, int count);
	void (*reseed)();
};

} // namespace kernel

namespace kernel {

// Makes ra (already probed) the hardware source that read_random draws
// from besides the pool; null for none.
void random_set_hardware(random_adaptor *ra);

// The harvester the random device installs: queues one sample.
extern void (*random_reap_func)(uint64_t counter, const void *entropy, u_int count,
    u_int bits, u_int frac, int source);
// Non-zero once the software generator has reseeded: read_random and the
// device then draw from it.
extern int random_generator_seeded;

} // namespace kernel
