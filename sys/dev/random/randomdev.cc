// The random device's kernel entry points. read_random asks the installed
// read function: until the Yarrow generator is seeded that is the small
// pre-seed pool that harvested samples (the machine's boot-time sources,
// later everything offered) are folded into, mixed with a hardware
// generator when the machine has one; the generator's output is never
// handed out before its first reseed. Once a harvester is installed,
// samples are queued for it as well. Every harvest asks the RC4 generator
// to stir again.

#include "sys/libkern.h"
#include "sys/mutex.h"
#include "dev/random/randomdev.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr int RANDOM_POOL_BYTES = 32;

// Written from interrupt handlers too: a spin lock.
mtx random_pool_mtx;
bool random_pool_ready;
uint8_t random_pool[RANDOM_POOL_BYTES];
u_int random_pool_pos;
u_int random_pool_harvested;	// bytes folded in, saturating
random_adaptor *random_hw;	// the hardware generator, if any

void
random_pool_init()
{
	if (random_pool_ready)
		return;
	mtx_init(&random_pool_mtx, "random pool", nullptr, MTX_SPIN);
	random_pool_ready = true;
}

void
random_pool_fold(const uint8_t *b, u_int count)
{
	mtx_spin_guard g(&random_pool_mtx);
	for (u_int n = 0; n < count; n++) {
		u_int at = random_pool_pos;
		uint8_t old = random_pool[at];
		uint8_t mixed = uint8_t((old << 3) | (old >> 5)) ^ b[n] ^
		    random_pool[(at + 13) % RANDOM_POOL_BYTES];
		random_pool[at] = uint8_t(mixed * 167 + 29);
		random_pool_pos = (at + 1) % RANDOM_POOL_BYTES;
	}
	if (random_pool_harvested < 0x10000000)
		random_pool_harvested += count;
}

} // namespace

random_reap_t reap_func;
random_read_t read_func = read_random_phony;

void random_null_func() {}
void random_null_func(void *, int) {}

void
random_set_hardware(random_adaptor *ra)
{
	random_pool_init();
	if (ra != nullptr && ra->init != nullptr)
		ra->init();
	random_hw = ra;
	arc4_entropy_arrived();
}

random_adaptor *
random_hardware()
{
	return random_hw;
}

void
random_yarrow_init_harvester(random_reap_t reap, random_read_t read)
{
	reap_func = reap;
	read_func = read;
}

void
random_yarrow_deinit_harvester()
{
	reap_func = nullptr;
	read_func = read_random_phony;
}

void
random_harvest(const void *entropy, u_int count, u_int bits, u_int frac, int source)
{
	random_pool_init();
	random_pool_fold(static_cast<const uint8_t *>(entropy), count);
	if (random_reap_t reap = reap_func)
		reap(rdtsc_if_present(), entropy, count, bits, frac, source);
	if (count != 0)
		arc4_entropy_arrived();
}

int
read_random_phony(void *buf, int count)
{
	if (count <= 0)
		return 0;
	random_pool_init();
	auto *out = static_cast<uint8_t *>(buf);
	int n = 0;
	if (random_hw != nullptr)
		n = random_hw->read(out, count);
	mtx_spin_guard g(&random_pool_mtx);
	if (random_pool_harvested == 0)
		return n;
	int m = count < RANDOM_POOL_BYTES ? count : RANDOM_POOL_BYTES;
	for (int i = 0; i < m; i++)
		out[i] = i < n ? uint8_t(out[i] ^ random_pool[i]) : random_pool[i];
	return n > m ? n : m;
}

int
read_random(void *buf, int count)
{
	if (count <= 0)
		return 0;
	return read_func(buf, count);
}

} // namespace kernel
