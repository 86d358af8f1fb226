// The Yarrow generator: pools, reseeds, the generation gate and output.

#include "dev/random/yarrow.h"

#include "sys/mutex.h"
#include "sys/systm.h"

namespace kernel {

// Events are hashed alternately into the fast and slow pools, and once enough sources pass a
// pool's threshold a reseed turns the pool hashes and the old key into a new key and counter.
// Output is the counter, bumped and encrypted for each 32-byte block. Every gengateinterval blocks
// the gate replaces the key with generator output, which limits how many blocks share one key.
// Reads and reseeds take turns on random_reseed_mtx, which random_yarrow_init_alg creates, so that
// must run first.
struct random_state random_state;
void (*random_yarrow_reseeded)();

namespace {

mtx random_reseed_mtx;
bool reseed_mtx_ready;

// The read side: the last block, how many of its bytes are unused, and
// whether the gate is still to run before the first read.
uint8_t genval[32];
int cur;
int gate = 1;

void
counter_encrypt(uint8_t out[32])
{
	yarrow_encrypt(&random_state.key, reinterpret_cast<const uint8_t *>(random_state.counter),
	    out);
}

void
generator_gate()
{
	uint8_t temp[32];
	random_state.counter[0]++;
	counter_encrypt(temp);
	yarrow_encrypt_init(&random_state.key, temp);
	bzero(temp, sizeof(temp));
}

enum { RESEED_FAST = 0, RESEED_SLOW = 1 };

void
reseed(int fastslow)
{
	// Static, so 512 bytes and a hash context stay off the kernel stack; the mutex keeps two
	// reseeds from using them at once.
	static uint8_t v[16][32];
	static SHA256_CTX context;
	uint8_t hash[32];
	mtx_lock(&random_reseed_mtx);
	// 1: the pools' hash states themselves, not their digests.
	yarrow_hash_init(&context);
	// A fast reseed uses the fast pool alone. The pool hashes are not restarted afterwards, so
	// later reseeds still include earlier samples.
	if (fastslow == RESEED_SLOW)
		yarrow_hash_iterate(&context, &random_state.pool[SLOW].hash, sizeof(SHA256_CTX));
	yarrow_hash_iterate(&context, &random_state.pool[FAST].hash, sizeof(SHA256_CTX));
	yarrow_hash_finish(&context, v[0]);
	// 2
	if (random_state.bins > 16)
		random_state.bins = 16;
	for (u_int i = 1; i < random_state.bins; i++) {
		yarrow_hash_init(&context);
		yarrow_hash_iterate(&context, v[i - 1], 32);
		yarrow_hash_iterate(&context, v[0], 32);
		uint32_t n = i;
		yarrow_hash_iterate(&context, &n, sizeof(n));
		yarrow_hash_finish(&context, v[i]);
	}
	// 3
	yarrow_hash_init(&context);
	// The old key goes in too, so the new one still depends on what came before it. With bins at
	// 10 the hash covers the key and v[1] to v[9].
	yarrow_hash_iterate(&context, &random_state.key, 32);
	for (u_int i = 1; i < random_state.bins; i++)
		yarrow_hash_iterate(&context, v[i], 32);
	yarrow_hash_finish(&context, hash);
	yarrow_encrypt_init(&random_state.key, hash);
	// 4
	bzero(random_state.counter, sizeof(random_state.counter));
	// A separate buffer, because random_state.counter is the input being encrypted.
	uint8_t c[32];
	counter_encrypt(c);
	bcopy(c, random_state.counter, sizeof(random_state.counter));
	// 5
	for (int i = 0; i < ENTROPYSOURCE; i++) {
		random_state.pool[FAST].source[i] = {};
		if (fastslow == RESEED_SLOW)
			random_state.pool[SLOW].source[i] = {};
	}
	// 6
	bzero(v, sizeof(v));
	bzero(hash, sizeof(hash));
	bzero(c, sizeof(c));
	bzero(&context, sizeof(context));
	// Released before the callback, so the mutex is free for the readers it wakes.
	mtx_unlock(&random_reseed_mtx);
	if (random_yarrow_reseeded != nullptr)
		random_yarrow_reseeded();
}

// One output block: bump the counter, encrypt it, gate when due.
void
next_block(uint8_t out[32])
{
	random_state.counter[0]++;
	counter_encrypt(out);
	// With the interval at 10 the tenth block runs the gate. The >= also catches an interval
	// lowered below the current count.
	if (++random_state.outputblocks >= random_state.gengateinterval) {
		generator_gate();
		random_state.outputblocks = 0;
	}
}

} // namespace

void yarrow_hash_init(SHA256_CTX *ctx) { SHA256_Init(ctx); }
void yarrow_hash_iterate(SHA256_CTX *ctx, const void *data, size_t len)
{
	SHA256_Update(ctx, data, len);
}
void yarrow_hash_finish(SHA256_CTX *ctx, uint8_t digest[32]) { SHA256_Final(digest, ctx); }
void yarrow_encrypt_init(rijndael_key *key, const uint8_t data[32])
{
	rijndael_set_key256(key, data);
}
void yarrow_encrypt(const rijndael_key *key, const uint8_t in[32], uint8_t out[32])
{
	rijndael_cbc_encrypt(key, in, out, 32);
}

void
random_yarrow_init_alg()
{
	random_state = {};
	random_state.gengateinterval = 10;
	random_state.bins = 10;
	random_state.pool[FAST].thresh = 192;
	random_state.pool[SLOW].thresh = 256;
	random_state.slowoverthresh = 2;
	random_state.which = FAST;
	for (yarrow_pool &p : random_state.pool)
		yarrow_hash_init(&p.hash);
	static const uint8_t zero_key[32] = {};
	yarrow_encrypt_init(&random_state.key, zero_key);
	cur = 0;
	gate = 1;
	if (!reseed_mtx_ready) {
		mtx_init(&random_reseed_mtx, "random reseed", nullptr, MTX_DEF);
		reseed_mtx_ready = true;
	}
}

void
random_yarrow_deinit_alg()
{
	mtx_destroy(&random_reseed_mtx);
	reseed_mtx_ready = false;
}

void
random_process_event(harvest *event)
{
	yarrow_pool *pool = &random_state.pool[random_state.which];
	yarrow_hash_iterate(&pool->hash, event->entropy, sizeof(event->entropy));
	yarrow_hash_iterate(&pool->hash, &event->somecounter, sizeof(event->somecounter));
	if (event->source >= 0 && event->source < ENTROPYSOURCE) {
		yarrow_source *s = &pool->source[event->source];
		// frac is in 1024ths of a bit: 1000 held plus 500 new is 1500, which adds 1 to bits and
		// leaves 476.
		s->frac += u_int(event->frac);
		s->bits += (s->frac >> 10) + u_int(event->bits);
		s->frac &= 0x3ff;
	}
	// The comparison is strict: at a threshold of 192 a source counts from 193 bits. Both tallies
	// are taken before any reseed, so one event can cause both kinds.
	u_int over[2] = {0, 0};
	for (u_int p = FAST; p <= SLOW; p++)
		for (int i = 0; i < ENTROPYSOURCE; i++)
			if (random_state.pool[p].source[i].bits > random_state.pool[p].thresh)
				over[p]++;
	if (over[FAST] > 0)
		reseed(RESEED_FAST);
	if (over[SLOW] >= random_state.slowoverthresh)
		reseed(RESEED_SLOW);
	random_state.which = !random_state.which;
}

int
random_yarrow_read(void *buf, int count)
{
	auto *out = static_cast<uint8_t *>(buf);
	int retval;
	mtx_lock(&random_reseed_mtx);
	if (gate) {
		generator_gate();
		random_state.outputblocks = 0;
		gate = 0;
	}
	if (count >= 32) {
		retval = 0;
		for (int i = 0; i < count; i += 32) {
			next_block(genval);
			int n = count - i < 32 ? count - i : 32;
			bcopy(genval, out + i, size_t(n));
		}
		retval = count;
	} else if (cur == 0) {
		next_block(genval);
		bcopy(genval, out, size_t(count));
		cur = 32 - count;
		retval = count;
	} else {
		retval = cur < count ? cur : count;
		bcopy(genval + 32 - cur, out, size_t(retval));
		cur -= retval;
	}
	mtx_unlock(&random_reseed_mtx);
	return retval;
}

void
random_yarrow_reseed()
{
	// Uses both pools, whatever the tallies say.
	reseed(RESEED_SLOW);
}

} // namespace kernel
