// Hash-table allocation: arrays of empty list heads, sized to a power of
// two (masked lookups) or to a prime (modulo lookups).

#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Allocates hash tables as arrays of list heads set to null, and frees them after checking that
// the chains are empty. One form hands back a mask, the other a prime entry count, and callers
// need that number for lookups.
static hash_head *
hash_alloc(u_long n, malloc_type *type)
{
	auto *t = static_cast<hash_head *>(malloc(n * sizeof(hash_head), type, M_WAITOK));
	for (u_long i = 0; i < n; i++)
		t[i].lh_first = nullptr;
	return t;
}

hash_head *
hashinit(int elements, malloc_type *type, u_long *hashmask)
{
	if (elements <= 0)
		panic("hashinit: bad elements");
	u_long size = 1;
	// Rounds down: 100 elements give 64 heads and a mask of 63.
	while (size * 2 <= u_long(elements))
		size *= 2;
	*hashmask = size - 1;
	return hash_alloc(size, type);
}

static const int primes[] = {1, 13, 31, 61, 127, 251, 509, 761, 1021, 1531,
	2039, 2557, 3067, 3583, 4093, 4603, 5119, 5623, 6143, 6653, 7159, 7673,
	8191, 12281, 16381, 24571, 32749};

hash_head *
phashinit(int elements, malloc_type *type, u_long *nentries)
{
	if (elements <= 0)
		panic("phashinit: bad elements");
	constexpr int n = sizeof(primes) / sizeof(primes[0]);
	int i = 1;
	// Takes the largest listed prime not above elements: 100 gives 61, 1 to 12 give 1, and 32749
	// or more gives 32749.
	while (i < n && primes[i] <= elements)
		i++;
	*nentries = primes[i - 1];
	return hash_alloc(primes[i - 1], type);
}

void
hashdestroy(void *table, malloc_type *type, u_long hashmask)
{
	auto *t = static_cast<hash_head *>(table);
	// The bound is inclusive because a mask is size - 1; a table from phashinit needs its entry
	// count less one here.
	for (u_long i = 0; i <= hashmask; i++)
		if (t[i].lh_first != nullptr)
			panic("hashdestroy: hash not empty");
	free(table, type);
}

} // namespace kernel
