#pragma once
// Growable bit vectors: bit n is bit n % 8 of byte n / 8. The record moves
// when it grows, so set and reset take it by reference.

#include "sys/types.h"

namespace kernel {

struct bit_vector {
	uint32_t bv_bytes;	// data bytes covered
	uint32_t bv_limit;	// bits at or above it are refused; 0: none
	uint8_t bv_data[];
};
static_assert(sizeof(bit_vector) == 8);

bit_vector *bit_vector_init(uint32_t limit);
void bit_vector_free(bit_vector *v);
int bit_vector_isset(const bit_vector *v, uint32_t bit);
int bit_vector_set(bit_vector **v, uint32_t bit);
int bit_vector_reset(bit_vector **v, uint32_t bit);
uint32_t bit_vector_ffr(const bit_vector *v);
int bit_vector_isclear(const bit_vector *v);

} // namespace kernel
