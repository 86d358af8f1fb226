// Boot arena: a first-fit list of blocks inside the image's BSS. Small and
// slow on purpose; it only carries the kernel until the zone allocator runs.

#include "sys/systm.h"
#include "machine/early_alloc.h"

namespace kernel {

namespace {

constexpr size_t ARENA_SIZE = 2 * 1024 * 1024;
constexpr size_t ALIGN = 16;

struct block {
	size_t size;	// bytes of payload, a multiple of ALIGN
	bool free;
	block *next;
	uint32_t pad;
};
static_assert(sizeof(block) == ALIGN);

alignas(ALIGN) char arena[ARENA_SIZE];
block *head;

void
arena_setup()
{
	head = reinterpret_cast<block *>(arena);
	head->size = ARENA_SIZE - sizeof(block);
	head->free = true;
	head->next = nullptr;
}

} // namespace

void *
early_alloc(unsigned long size)
{
	if (head == nullptr)
		arena_setup();
	if (size > ARENA_SIZE)
		return nullptr;
	size = (size + ALIGN - 1) & ~(ALIGN - 1);
	if (size == 0)
		size = ALIGN;
	for (block *b = head; b; b = b->next) {
		if (!b->free || b->size < size)
			continue;
		if (b->size >= size + 2 * sizeof(block)) {
			auto *rest = reinterpret_cast<block *>(
			    reinterpret_cast<char *>(b + 1) + size);
			rest->size = b->size - size - sizeof(block);
			rest->free = true;
			rest->next = b->next;
			b->next = rest;
			b->size = size;
		}
		b->free = false;
		return b + 1;
	}
	return nullptr;
}

void
early_free(void *p)
{
	block *b = static_cast<block *>(p) - 1;
	b->free = true;
	// Coalesce with the following free blocks.
	while (b->next && b->next->free) {
		b->size += sizeof(block) + b->next->size;
		b->next = b->next->next;
	}
}

unsigned long
early_alloc_size(void *p)
{
	return (static_cast<block *>(p) - 1)->size;
}

} // namespace kernel
