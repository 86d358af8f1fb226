#pragma once
// The random device's generator adaptors: the software Yarrow generator or
// a processor's hardware generator, chosen when the device loads, and the
// kernel's harvest and read entry points they install.

#include "sys/selinfo.h"
#include "sys/types.h"

namespace kernel {

struct thread;

struct random_adaptor {
	selinfo rsel;		// pollers waiting for the first reseed
	const char *ident;	// e.g. "Hardware, VIA Nehemiah"
	int seeded;		// non-zero: reads need not block
	void (*init)();
	void (*deinit)();
	int (*block)(int flags);	// waits until seeded; null: never blocks
	int (*read)(void *buf, int count);	// bytes stored
	void (*write)(void *buf, int count);
	int (*poll)(int events, thread *td);	// null: always ready
	void (*reseed)();
};

// The adaptors, and the live copy the device works through.
extern random_adaptor random_yarrow;
extern random_adaptor random_systat;

// The empty write and reseed operations of a generator that takes neither.
void random_null_func();
void random_null_func(void *buf, int count);

using random_reap_t = void (*)(uint64_t counter, const void *entropy, u_int count,
    u_int bits, u_int frac, int source);
using random_read_t = int (*)(void *buf, int count);

// The harvest function (null until a generator takes samples) and the
// read function read_random calls (read_random_phony until then).
extern random_reap_t reap_func;
extern random_read_t read_func;

// Before the generator is seeded: SHA-256 blocks over the small pre-seed
// pool that boot-time samples are folded into, a counter that advances with
// every block and the time counters, mixed with the hardware generator's
// bytes when there is one. Delivers count bytes; no two reads alike.
int read_random_phony(void *buf, int count);

void random_yarrow_init_harvester(random_reap_t reap, random_read_t read);
void random_yarrow_deinit_harvester();

// Makes ra (already probed) the hardware source that read_random_phony mixes
// in; null for none. Runs ra's init.
void random_set_hardware(random_adaptor *ra);
random_adaptor *random_hardware();

// *ra becomes the processor's hardware generator when it has one, else
// the Yarrow adaptor.
void random_ident_hardware(random_adaptor *ra);

// The Yarrow adaptor's operations.
void random_yarrow_init();
void random_yarrow_deinit();
int random_yarrow_block(int flags);
int random_yarrow_poll(int events, thread *td);
void random_yarrow_unblock();

// The harvest queues (also driven by the host tests): set up the free
// events, queue one sample, count a source's queue, and one pass of the
// "yarrow" thread (every queued event fed to the generator; the count).
// The queues' set-up also readies the lock that readers block under.
constexpr int RANDOM_FIFO_MAX = 256;
void random_harvest_queues_init();
void random_harvest_queues_free();
void random_harvest_internal(uint64_t counter, const void *entropy, u_int count, u_int bits,
    u_int frac, int source);
int random_harvest_queued(int source);
struct harvest;
const harvest *random_harvest_peek(int source, int n);	// the n-th queued, or null
int random_harvest_free_count();
int random_kthread_pass();

// Harvest sources, by the value producers pass.
enum : int {
	RANDOM_WRITE = 0, RANDOM_KEYBOARD = 1, RANDOM_MOUSE = 2, RANDOM_INTERRUPT = 4,
};

// Which entropy sources the producers harvest; non-zero means yes.
struct harvest_select {
	int ethernet;
	int point_to_point;
	int interrupt;
	int swi;
};
extern harvest_select harvest_switches;

struct cdevsw;
extern cdevsw random_cdevsw;

} // namespace kernel
