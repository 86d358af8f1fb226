// Growable bit vectors, grown a whole 32-bit word at a time.

#include "sys/bit_vector.h"
#include "sys/malloc.h"
#include "sys/systm.h"

namespace kernel {

// Keeps a bit set in one block, header and bytes together, that starts without bit storage and
// grows when a high bit is set. Bits beyond the storage read as clear, so testing and clearing do
// not grow it. Growth moves the block, which is why the setter takes a pointer to the caller's
// pointer; other copies of the old pointer go stale.
bit_vector *
bit_vector_init(uint32_t limit)
{
	auto *v = static_cast<bit_vector *>(malloc(sizeof(bit_vector), M_TEMP,
	    M_WAITOK | M_ZERO));
	if (v != nullptr)
		v->bv_limit = limit;
	return v;
}

void
bit_vector_free(bit_vector *v)
{
	free(v, M_TEMP);
}

int
bit_vector_isset(const bit_vector *v, uint32_t bit)
{
	return bit / 8 < v->bv_bytes && (v->bv_data[bit / 8] & (1 << (bit % 8)));
}

int
bit_vector_set(bit_vector **vp, uint32_t bit)
{
	bit_vector *v = *vp;
	if (v->bv_limit != 0 && bit >= v->bv_limit)
		return 1;
	if (bit / 8 >= v->bv_bytes) {
		// Whole words: bit 40 gives (1 + 1) * 4 = 8 bytes.
		uint32_t bytes = (bit / 32 + 1) * 4;
		auto *n = static_cast<bit_vector *>(malloc(sizeof(bit_vector) + bytes,
		    M_TEMP, M_WAITOK));
		if (n == nullptr)
			return 1;
		bcopy(v, n, sizeof(bit_vector) + v->bv_bytes);
		// The new block was not allocated zeroed, so the added bytes are cleared here.
		bzero(n->bv_data + v->bv_bytes, bytes - v->bv_bytes);
		n->bv_bytes = bytes;
		free(v, M_TEMP);
		*vp = v = n;
	}
	v->bv_data[bit / 8] |= uint8_t(1 << (bit % 8));
	return 0;
}

int
bit_vector_reset(bit_vector **vp, uint32_t bit)
{
	bit_vector *v = *vp;
	if (v->bv_limit != 0 && bit >= v->bv_limit)
		return 1;
	if (bit / 8 < v->bv_bytes)
		v->bv_data[bit / 8] &= uint8_t(~(1 << (bit % 8)));
	return 0;
}

static uint32_t
word(const bit_vector *v, uint32_t w)
{
	uint32_t x;
	__builtin_memcpy(&x, v->bv_data + w * 4, 4);
	return x;	// little-endian: bit n of the word is bit n of the vector
}

uint32_t
bit_vector_ffr(const bit_vector *v)
{
	uint32_t words = v->bv_bytes / 4;
	for (uint32_t w = 0; w < words; w++) {
		uint32_t x = word(v, w);
		// The test also keeps __builtin_ctz away from 0, for which its result is undefined.
		if (x != 0xFFFFFFFFu)
			return w * 32 + __builtin_ctz(~x);
	}
	// With no clear bit in storage, the answer is the bit just past it; bv_limit is not consulted.
	return words * 32;
}

int
bit_vector_isclear(const bit_vector *v)
{
	for (uint32_t w = 0; w < v->bv_bytes / 4; w++)
		if (word(v, w) != 0)
			return 0;
	return 1;
}

} // namespace kernel
