// Index buckets: the lowest free index of a fixed range from a bitmap.

#include "vlx/vlx_ratelimit.h"
#include "sys/errno.h"

namespace kernel {

MALLOC_DEFINE(M_INDEXBUCKET, "indexbucket", "index buckets");

const uint8_t index_bucket_prf_highbit[256] = {
#define R2(n) n, n
#define R4(n) R2(n), R2(n)
#define R8(n) R4(n), R4(n)
#define R16(n) R8(n), R8(n)
#define R32(n) R16(n), R16(n)
#define R64(n) R32(n), R32(n)
#define R128(n) R64(n), R64(n)
    8, 7, R2(6), R4(5), R8(4), R16(3), R32(2), R64(1), R128(0)
#undef R2
#undef R4
#undef R8
#undef R16
#undef R32
#undef R64
#undef R128
};

static bool
ib_valid(const index_bucket *b)
{
	return b != nullptr && b->ib_magic == INDEX_BUCKET_MAGIC;
}

index_bucket *
index_bucket_init(uint32_t base, uint32_t count)
{
	if (base + count < base)
		return nullptr;
	uint32_t words = (count + 31) / 32;
	auto *b = static_cast<index_bucket *>(malloc(sizeof(index_bucket) + 4 * words,
	    M_INDEXBUCKET, M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return nullptr;
	b->ib_magic = INDEX_BUCKET_MAGIC;
	b->ib_count = count;
	b->ib_base = base;
	for (uint32_t w = 0; w < count / 32; w++)
		b->ib_map[w] = 0xffffffffu;
	if (count % 32)
		b->ib_map[count / 32] = ~(0xffffffffu >> (count % 32));
	return b;
}

uint32_t
index_bucket_get(index_bucket *b)
{
	if (!ib_valid(b))
		return 0;
	uint32_t words = (b->ib_count + 31) / 32;
	for (uint32_t w = 0; w < words; w++) {
		uint32_t v = b->ib_map[w];
		if (v == 0)
			continue;
		unsigned bit = 0;
		for (int shift = 24; shift >= 0; shift -= 8) {
			uint8_t byte = uint8_t(v >> shift);
			if (byte != 0) {
				bit += index_bucket_prf_highbit[byte];
				break;
			}
			bit += 8;
		}
		b->ib_map[w] &= ~(0x80000000u >> bit);
		return b->ib_base + 32 * w + bit;
	}
	return 0;
}

static int
ib_slot(const index_bucket *b, uint32_t index, uint32_t *w, uint32_t *mask)
{
	if (!ib_valid(b) || index < b->ib_base || index - b->ib_base >= b->ib_count)
		return EINVAL;
	uint32_t k = index - b->ib_base;
	*w = k / 32;
	*mask = 0x80000000u >> (k % 32);
	return 0;
}

int
index_bucket_get_specific(index_bucket *b, uint32_t index)
{
	uint32_t w, m;
	if (ib_slot(b, index, &w, &m) != 0)
		return EINVAL;
	if (!(b->ib_map[w] & m))
		return EEXIST;
	b->ib_map[w] &= ~m;
	return 0;
}

int
index_bucket_return(index_bucket *b, uint32_t index)
{
	uint32_t w, m;
	if (ib_slot(b, index, &w, &m) != 0)
		return EINVAL;
	if (b->ib_map[w] & m)
		return ENOENT;
	b->ib_map[w] |= m;
	return 0;
}

void
index_bucket_destroy(index_bucket *b)
{
	if (!ib_valid(b))
		return;
	b->ib_magic = 0;
	free(b, M_INDEXBUCKET);
}

} // namespace kernel
