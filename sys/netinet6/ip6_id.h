#pragma once
// Unpredictable, non-repeating IPv6 values: 32-bit fragment identifiers
// and 20-bit flow labels. Each width has a generator record: a linear
// step modulo m mapped through exponentiation modulo the prime n and
// masked with random seeds; a cycle ends after a count of values or 180
// seconds, and the top bit flips from cycle to cycle. No lock: callers
// run under Giant.

#include "sys/types.h"

namespace kernel {

struct randomtab {
	// Constant per width.
	const int ru_bits;
	const int32_t ru_out;		// reseed period, seconds
	const uint32_t ru_max;		// values per cycle
	const uint32_t ru_gen;		// generator of the exponent group
	const uint32_t ru_n;		// prime modulus
	const uint32_t ru_agen;		// base of the multiplier
	const uint32_t ru_m;		// modulus of the linear step
	const uint32_t pfacts[4];	// prime factors of n - 1, 0-terminated
	// State, filled by the first reseed.
	uint32_t ru_counter;
	uint32_t ru_msb;
	uint32_t ru_x;
	uint32_t ru_seed, ru_seed2;
	uint32_t ru_a, ru_b;
	uint32_t ru_g;
	int32_t ru_reseed;
};

extern randomtab randomtab_32, randomtab_20;

// base ** exponent mod modulus, with 64-bit intermediate products.
uint32_t pmod(uint32_t base, uint32_t exponent, uint32_t modulus);
// Reseeds a generator; its top bit flips.
void initid(randomtab *p);
uint32_t randomid(randomtab *p);
uint32_t ip6_randomid();
uint32_t ip6_randomflowlabel();

// The upper-layer checksum over the pseudo-header of the packet's IPv6
// header (at the start of its first buffer) and len bytes from off: 0 for
// a correct received segment; on output the field is zeroed first.
uint16_t in6_cksum(struct mbuf *m, uint8_t nxt, uint32_t off, uint32_t len);

} // namespace kernel
