// The default pager: anonymous memory that has no backing store yet. Its
// first page-out hands the object to the swap pager, which makes it a swap
// object.

#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

[[gnu::weak]] extern pagerops swappagerops;

namespace {

vm_object_t
default_pager_alloc(void *handle, vm_ooffset_t size, vm_prot_t, vm_ooffset_t offset)
{
	if (handle != nullptr)
		panic("default_pager_alloc: handle specified");
	return vm_object_allocate(OBJT_DEFAULT,
	    OFF_TO_IDX(offset + size + PAGE_MASK));
}

void
default_pager_dealloc(vm_object_t)
{
}

int
default_pager_getpages(vm_object_t, vm_page_t *, int, int)
{
	return VM_PAGER_FAIL;
}

void
default_pager_putpages(vm_object_t object, vm_page_t *m, int count, int flags,
    int *rtvals)
{
	if (&swappagerops != nullptr && swappagerops.pgo_putpages != nullptr) {
		swappagerops.pgo_putpages(object, m, count, flags, rtvals);
		return;
	}
	// No swap: the pages cannot be written and stay dirty.
	for (int i = 0; i < count; i++)
		rtvals[i] = VM_PAGER_FAIL;
}

bool
default_pager_haspage(vm_object_t, vm_pindex_t, int *, int *)
{
	return false;
}

} // namespace

pagerops defaultpagerops = {
	nullptr, default_pager_alloc, default_pager_dealloc, default_pager_getpages,
	default_pager_putpages, default_pager_haspage, nullptr,
};

} // namespace kernel
