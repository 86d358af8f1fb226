#pragma once
// The Yarrow generator: harvested events are hashed alternately into a
// fast and a slow pool; per-source entropy estimates decide when a pool
// reseeds the key; output is AES-256 of a 256-bit counter, and the key is
// replaced from the generator's own output every gengateinterval blocks.

#include "crypto/rijndael.h"
#include "crypto/sha256.h"
#include "sys/types.h"

namespace kernel {

constexpr int ENTROPYSOURCE = 6;
constexpr int HARVESTSIZE = 16;

// One harvested event (44 bytes as the harvest queues hold it).
struct harvest {
	uint64_t somecounter;	// time stamp counter at harvest
	uint8_t entropy[HARVESTSIZE];
	int size;
	int bits;
	int frac;		// 1/1024 bits
	int source;
	harvest *next;
};
static_assert(sizeof(harvest) == 44);

enum : u_int { FAST = 0, SLOW = 1 };

struct yarrow_source {
	u_int bits;
	u_int frac;
};

struct yarrow_pool {
	yarrow_source source[ENTROPYSOURCE];
	u_int thresh;
	SHA256_CTX hash;
};

struct random_state {
	uint64_t counter[4];
	rijndael_key key;
	u_int gengateinterval;
	u_int bins;
	u_int outputblocks;
	u_int slowoverthresh;
	yarrow_pool pool[2];
	u_int which;
};

extern struct random_state random_state;

// Defaults, zeroed counter and pools; the key starts as 32 zero bytes (the
// device never hands out output before the first reseed).
void random_yarrow_init_alg();
void random_yarrow_deinit_alg();
// Adds one event; may reseed. Called by the harvesting thread only.
void random_process_event(harvest *event);
// Bytes delivered: count, or fewer for a small read served from the rest
// of the last block.
int random_yarrow_read(void *buf, int count);
// A slow reseed.
void random_yarrow_reseed();

// Told at the end of every reseed (the device marks itself seeded).
extern void (*random_yarrow_reseeded)();

void yarrow_hash_init(SHA256_CTX *ctx);
void yarrow_hash_iterate(SHA256_CTX *ctx, const void *data, size_t len);
void yarrow_hash_finish(SHA256_CTX *ctx, uint8_t digest[32]);
void yarrow_encrypt_init(rijndael_key *key, const uint8_t data[32]);
void yarrow_encrypt(const rijndael_key *key, const uint8_t in[32], uint8_t out[32]);

} // namespace kernel
