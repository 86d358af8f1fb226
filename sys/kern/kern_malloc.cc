// Kernel malloc, early form: typed allocation over the machine's early
// allocator. The size buckets and per-type statistics arrive with the zone
// allocator; the interface and the malloc types are already final.

#include "sys/malloc.h"
#include "sys/systm.h"
#include "machine/early_alloc.h"

namespace kernel {

MALLOC_DEFINE(M_TEMP, "temp", "misc temporary data buffers");
MALLOC_DEFINE(M_DEVBUF, "devbuf", "device driver memory");

malloc_type *kmemstatistics;

void
malloc_init(void *data)
{
	auto *type = static_cast<malloc_type *>(data);
	type->ks_next = kmemstatistics;
	kmemstatistics = type;
}

void
malloc_uninit(void *data)
{
	auto *type = static_cast<malloc_type *>(data);
	for (malloc_type **pp = &kmemstatistics; *pp; pp = &(*pp)->ks_next) {
		if (*pp == type) {
			*pp = type->ks_next;
			break;
		}
	}
	type->ks_next = nullptr;
	type->ks_handle = nullptr;
}

void *
malloc(unsigned long size, malloc_type *type, int flags)
{
	void *p = early_alloc(size);
	if (p == nullptr) {
		if (!(flags & M_NOWAIT))
			panic("malloc(%lu, %s): out of memory", size,
			    type->ks_shortdesc);
		return nullptr;
	}
	if (flags & M_ZERO)
		bzero(p, size);
	return p;
}

void
free(void *addr, malloc_type *)
{
	if (addr != nullptr)
		early_free(addr);
}

void *
realloc(void *addr, unsigned long size, malloc_type *type, int flags)
{
	if (addr == nullptr)
		return malloc(size, type, flags);
	unsigned long old = early_alloc_size(addr);
	if (size <= old)
		return addr;
	void *p = malloc(size, type, flags & ~M_ZERO);
	if (p == nullptr)
		return nullptr;
	bcopy(addr, p, old);
	free(addr, type);
	return p;
}

void *
reallocf(void *addr, unsigned long size, malloc_type *type, int flags)
{
	void *p = realloc(addr, size, type, flags);
	if (p == nullptr)
		free(addr, type);
	return p;
}

} // namespace kernel
