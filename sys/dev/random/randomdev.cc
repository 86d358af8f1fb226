// The random device's kernel entry points. Until the Yarrow generator is
// seeded, harvested samples (the machine's boot-time sources, later
// interrupt timings) are folded into a small pool that read_random draws
// from, with a hardware generator when the machine has one; the generator's
// output is never handed out before its first reseed. Once the harvester
// runs, samples are queued for it as well. Every harvest asks the RC4
// generator to stir again.

#include "sys/libkern.h"
#include "sys/mutex.h"
#include "dev/random/randomdev.h"
#include "dev/random/yarrow.h"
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

} // namespace

void (*random_reap_func)(uint64_t counter, const void *entropy, u_int count, u_int bits,
    u_int frac, int source);
int random_generator_seeded;

void
random_set_hardware(random_adaptor *ra)
{
	random_pool_init();
	if (ra != nullptr && ra->init != nullptr)
		ra->init();
	random_hw = ra;
	arc4_entropy_arrived();
}

void
random_harvest(const void *entropy, u_int count, u_int bits, u_int frac, int source)
{
	random_pool_init();
	const auto *b = static_cast<const uint8_t *>(entropy);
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
	if (random_reap_func != nullptr)
		random_reap_func(rdtsc(), entropy, count, bits, frac, source);
	if (count != 0)
		arc4_entropy_arrived();
}

int
read_random(void *buf, int count)
{
	if (count <= 0)
		return 0;
	if (random_generator_seeded && random_hw == nullptr) {
		int done = 0;
		while (done < count)
			done += random_yarrow_read(static_cast<uint8_t *>(buf) + done, count - done);
		return done;
	}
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

} // namespace kernel
