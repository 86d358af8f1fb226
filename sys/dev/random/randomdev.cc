// The random device's kernel entry points. read_random asks the installed
// read function: until the Yarrow generator is seeded that is the pre-seed
// generator, a hash of the small pool that harvested samples (the machine's
// boot-time sources, later everything offered) are folded into, a counter
// that never goes back and the time counters, mixed with a hardware
// generator when the machine has one; the Yarrow generator's output is
// never handed out before its first reseed. Once a harvester is installed,
// samples are queued for it as well. Every harvest asks the RC4 generator
// to stir again.

#include "crypto/crypto_wipe.h"
#include "crypto/sha256.h"
#include "sys/libkern.h"
#include "sys/mutex.h"
#include "sys/systm.h"
#include "sys/time.h"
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
uint64_t random_pool_counter;	// one a block handed out: no two hash inputs alike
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
	// Each block hashes the pool, the next counter value and the time
	// counters: two reads never give the same bytes, harvested or not.
	struct {
		uint8_t pool[RANDOM_POOL_BYTES];
		uint64_t counter;
		uint64_t tsc;
		struct bintime up;
	} in = {};
	binuptime(&in.up);
	in.tsc = rdtsc_if_present();
	uint8_t block[SHA256_DIGEST_LENGTH];
	for (int at = 0; at < count; at += SHA256_DIGEST_LENGTH) {
		{
			mtx_spin_guard g(&random_pool_mtx);
			memcpy(in.pool, random_pool, sizeof in.pool);
			in.counter = random_pool_counter++;
		}
		SHA256_CTX ctx;
		SHA256_Init(&ctx);
		SHA256_Update(&ctx, &in, sizeof in);
		SHA256_Final(block, &ctx);
		int m = count - at < SHA256_DIGEST_LENGTH ? count - at : SHA256_DIGEST_LENGTH;
		for (int i = 0; i < m; i++)
			out[at + i] = at + i < n ? uint8_t(out[at + i] ^ block[i]) : block[i];
	}
	crypto_wipe(&in, sizeof in);
	crypto_wipe(block, sizeof block);
	return count;
}

int
read_random(void *buf, int count)
{
	if (count <= 0)
		return 0;
	return read_func(buf, count);
}

} // namespace kernel
