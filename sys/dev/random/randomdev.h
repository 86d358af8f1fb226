#pragma once
// A source the random device reads from: the software generator or a
// processor's hardware generator.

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

} // namespace kernel
