// The linear congruential generator: cheap numbers where quality does
// not matter.

#include "sys/libkern.h"

namespace kernel {

uint32_t randseed = 0x813AFF7E;

static uint32_t
step()
{
	randseed = randseed * 797259821u + 1;
	return randseed;
}

void
srandom(u_long seed)
{
	randseed = uint32_t(seed) ^ 0x813AFF7E;
}

u_long
random()
{
	return step() >> 1;
}

uint32_t
randlog2(int bits)
{
	uint32_t s = step();
	if (bits >= 32)
		return s;
	if (bits <= 0)
		return 0;
	return s >> (32 - bits);
}

uint32_t
randval(uint32_t n)
{
	return uint32_t((uint64_t(step()) * n) >> 32);
}

} // namespace kernel
