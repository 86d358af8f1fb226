// Host machine: the page region behind the zone allocator, with failure
// injection so that tests can reach every allocation-failure path.

#include <sys/mman.h>
#include <cstdlib>
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "machine/early_alloc.h"
#ifdef __SANITIZE_ADDRESS__
#include <sanitizer/asan_interface.h>
#include <sanitizer/lsan_interface.h>
#endif

namespace kernel {

namespace {
constexpr int HOST_PAGES = 32768;	// 128 MiB, touched only as used
long malloc_fail_after = -1;
long pages_fail_after = -1;
uint8_t *region;

bool
count_down(long &n)
{
	if (n == 0)
		return true;
	if (n > 0)
		n--;
	return false;
}
} // namespace

void
early_page_region(uint8_t **base, int *npages)
{
	// Code that allocates before host_kernel_init runs as thread 0, so
	// that the allocator's locks and critical sections have an owner.
	if (curthread == nullptr)
		PCPU_SET(curthread, &thread0);
	if (region == nullptr) {
		void *p = mmap(nullptr, size_t(HOST_PAGES) * 4096, PROT_READ | PROT_WRITE,
		    MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
		if (p == MAP_FAILED)
			std::abort();
		region = static_cast<uint8_t *>(p);
#ifdef __SANITIZE_ADDRESS__
		// The kernel's heap lives here, out of the leak checker's
		// sight: what only kernel records point to (a bus child's
		// ivars, a driver in a devclass, a bounce page) would be
		// reported as leaked.
		__lsan_register_root_region(p, size_t(HOST_PAGES) * 4096);
#endif
	}
	*base = region;
	*npages = HOST_PAGES;
}

void
host_malloc_fail_after(long n)
{
	malloc_fail_after = n;
}

void
host_pages_fail_after(long n)
{
	pages_fail_after = n;
}

bool
early_malloc_fail()
{
	return count_down(malloc_fail_after);
}

bool
early_pages_fail()
{
	return count_down(pages_fail_after);
}

void
md_malloc_given(void *addr, unsigned long size)
{
#ifdef __SANITIZE_ADDRESS__
	ASAN_UNPOISON_MEMORY_REGION(addr, size);
#else
	(void)addr;
	(void)size;
#endif
}

bool
md_malloc_taken_back(void *addr, unsigned long size)
{
#ifdef __SANITIZE_ADDRESS__
	if (__asan_address_is_poisoned(addr))
		return false;
	ASAN_POISON_MEMORY_REGION(addr, size);
#else
	(void)addr;
	(void)size;
#endif
	return true;
}

} // namespace kernel
