// Zone allocator debugging: constructors that catch writes to freed items,
// and checks that a freed item belongs to its slab and is not freed twice.
// Nothing installs them by default.

#include "sys/malloc.h"
#include "sys/systm.h"
#include "vm/uma_backend.h"
#include "vm/uma_int.h"

namespace kernel {

namespace {

// Detects misuse of freed items in two ways. The trash functions fill an item with a known word
// when it is freed and look for that word at the next constructor or fini call, so a stray write
// shows up late but with its address. The mtrash ones spare the last 4 bytes for a malloc type
// pointer and panic on a mismatch. uma_dbg_alloc and uma_dbg_free instead mark the item's entry in
// the slab's free list.
constexpr uint32_t uma_junk = 0xdeadc0de;

void
trash_fill(void *mem, int words)
{
	auto *p = static_cast<uint32_t *>(mem);
	for (int i = 0; i < words; i++)
		p[i] = uma_junk;
}

// The first word that is not the filler, or null.
uint32_t *
trash_check(void *mem, int size, int words)
{
	auto *p = static_cast<uint32_t *>(mem);
	for (int i = 0; i < words; i++) {
		if (p[i] != uma_junk) {
			printf("Memory modified after free %p(%d) val=%x @ %p\n", mem, size,
			    p[i], &p[i]);
			return &p[i];
		}
	}
	return nullptr;
}

// The malloc variants keep the type that last used the item in its last word.
void
mtrash_check(void *mem, int size)
{
	// A 64-byte item has 15 words of filler, and its type pointer sits at byte 60, outside the
	// comparison.
	int words = (size - 4) / 4;
	if (trash_check(mem, size - 4, words) != nullptr) {
		auto *ksp = *reinterpret_cast<malloc_type **>(static_cast<uint8_t *>(mem) +
		    size - 4);
		panic("Most recently used by %s\n", ksp ? ksp->ks_shortdesc : "none");
	}
}

} // namespace

int
trash_ctor(void *mem, int size, void *, int)
{
	(void)trash_check(mem, size, size / 4);
	// The allocation goes on even after a mismatch was printed.
	return 0;
}

void
trash_dtor(void *mem, int size, void *)
{
	// Whole words only: with size 10, two words are filled and the last two bytes are neither
	// filled nor checked.
	trash_fill(mem, size / 4);
}

int
trash_init(void *mem, int size, int)
{
	trash_fill(mem, size / 4);
	return 0;
}

void
trash_fini(void *mem, int size)
{
	(void)trash_check(mem, size, size / 4);
}

int
mtrash_ctor(void *mem, int size, void *, int)
{
	mtrash_check(mem, size);
	return 0;
}

void
mtrash_dtor(void *mem, int size, void *)
{
	// The last word is left alone, so the type stored there survives for mtrash_check to name.
	trash_fill(mem, (size - 4) / 4);
}

int
mtrash_init(void *mem, int size, int)
{
	trash_fill(mem, (size - 4) / 4);
	*reinterpret_cast<malloc_type **>(static_cast<uint8_t *>(mem) + size - 4) = nullptr;
	return 0;
}

void
mtrash_fini(void *mem, int size)
{
	mtrash_check(mem, size);
}

uma_slab_t
uma_dbg_getslab(uma_zone_t zone, void *item)
{
	return uma_item_slab(zone, item);
}

void
uma_dbg_alloc(uma_zone_t zone, uma_slab_t slab, void *item)
{
	if (slab == nullptr && (slab = uma_dbg_getslab(zone, item)) == nullptr)
		panic("uma: item %p did not belong to zone %s\n", item, zone->uz_name);
	uma_keg_t keg = zone->uz_keg;
	slab->next(slab_index(keg, slab, item), keg_refcnt(keg)) = UMA_ITEM_ALLOCATED;
}

void
uma_dbg_free(uma_zone_t zone, uma_slab_t slab, void *item)
{
	if (slab == nullptr && (slab = uma_dbg_getslab(zone, item)) == nullptr)
		panic("uma: Freed item %p did not belong to zone %s\n", item, zone->uz_name);
	uma_keg_t keg = zone->uz_keg;
	int freei = slab_index(keg, slab, item);
	if (freei < 0 || freei >= keg->uk_ipers)
		panic("zone: %s(%p) slab %p freelist %d out of range 0-%d\n", zone->uz_name,
		    zone, slab, freei, keg->uk_ipers - 1);
	// slab_index rounds down, so a pointer into the middle of an item passes the range check. With
	// uk_rsize 64, offset 100 gives index 1, whose item starts at 64, and the mismatch panics.
	void *expected = slab_item(keg, slab, freei);
	if (expected != item) {
		printf("zone: %s(%p) slab %p freed address %p unaligned.\n", zone->uz_name,
		    zone, slab, item);
		panic("should be %p\n", expected);
	}
	uint8_t &mark = slab->next(freei, keg_refcnt(keg));
	if (mark != UMA_ITEM_ALLOCATED) {
		printf("Slab at %p, freei %d = %d.\n", slab, freei, mark);
		panic("Duplicate free of item %p from zone %p(%s)\n", item, zone, zone->uz_name);
	}
	// With the mark gone, a second free of the item fails the test above.
	mark = 0;
}

} // namespace kernel
