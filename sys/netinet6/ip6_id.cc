// The IPv6 identifier and flow-label generators.

#include "netinet6/ip6_id.h"

#include "sys/libkern.h"
#include "sys/time.h"

namespace kernel {

// Both public calls draw from one of these two shared records through randomid, which steps a
// linear sequence, raises ru_g to the masked state modulo ru_n and adds the cycle's top bit.
// initid picks the random parameters whenever the count or the time runs out. As ru_reseed starts
// at 0, the first call reseeds before it draws.
randomtab randomtab_32 = {32, 180, 1000000000, 2, 2147483629, 7, 1836660096,
    {2, 3, 59652323, 0}, 0, 0, 0, 0, 0, 0, 0, 0, 0};
randomtab randomtab_20 = {20, 180, 200000, 2, 524269, 7, 279936, {2, 3, 14563, 0}, 0, 0,
    0, 0, 0, 0, 0, 0, 0};

namespace {

uint32_t
low_bits(uint32_t v, int bits)
{
	return bits >= 32 ? v : v & ((1u << bits) - 1);
}

} // namespace

uint32_t
pmod(uint32_t base, uint32_t exponent, uint32_t modulus)
{
	uint64_t s = 1, t = base % modulus;
	for (uint32_t u = exponent; u != 0; u >>= 1) {
		if (u & 1)
			s = s * t % modulus;
		t = t * t % modulus;
	}
	return uint32_t(s);
}

void
initid(randomtab *p)
{
	p->ru_x = arc4random() % p->ru_m;
	// Both seeds are one bit short of the width, which leaves the top bit to ru_msb alone.
	p->ru_seed = low_bits(arc4random(), p->ru_bits - 1);
	p->ru_seed2 = low_bits(arc4random(), p->ru_bits - 1);
	p->ru_b = low_bits(arc4random(), p->ru_bits) | 1;
	// The even exponent makes a - 1 a multiple of 48 (7 * 7 = 49). With b odd and not divisible by
	// 3, the step visits all m states, as m has no prime factors but 2 and 3.
	p->ru_a = pmod(p->ru_agen, low_bits(arc4random(), p->ru_bits) & ~1u, p->ru_m);
	while (p->ru_b % 3 == 0)
		p->ru_b += 2;
	uint32_t j = arc4random() % p->ru_n;
	// Only a j sharing no factor with n - 1 makes g a generator too; j = 0 counts as divisible and
	// moves on to 1.
	for (;;) {
		bool divisible = false;
		for (uint32_t f : p->pfacts)
			divisible = divisible || (f != 0 && j % f == 0);
		if (!divisible)
			break;
		j = (j + 1) % p->ru_n;
	}
	p->ru_g = pmod(p->ru_gen, j, p->ru_n);
	p->ru_counter = 0;
	p->ru_reseed = time_second + p->ru_out;
	p->ru_msb = p->ru_msb == 0 ? 1u << (p->ru_bits - 1) : 0;
}

uint32_t
randomid(randomtab *p)
{
	if (p->ru_counter >= p->ru_max || time_second > p->ru_reseed)
		initid(p);
	uint32_t k = arc4random() & 3;
	if (p->ru_counter + k >= p->ru_max)
		initid(p);
	// The step is taken in 64 bits: a product wrapped at 32 bits is no
	// longer a full-period step modulo m, and values would repeat within
	// a cycle.
	for (uint32_t i = 0; i <= k; i++)
		p->ru_x = uint32_t((uint64_t(p->ru_a) * p->ru_x + p->ru_b) % p->ru_m);
	// Skipped states count as well, so a cycle yields fewer than ru_max values.
	p->ru_counter += k + 1;
	return (pmod(p->ru_g, p->ru_seed2 ^ p->ru_x, p->ru_n) ^ p->ru_seed) | p->ru_msb;
}

uint32_t
ip6_randomid()
{
	return randomid(&randomtab_32);
}

uint32_t
ip6_randomflowlabel()
{
	return randomid(&randomtab_20) & 0xfffff;
}

} // namespace kernel
