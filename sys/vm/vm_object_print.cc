// Debugger output for objects: one object with its pages, and the runs of
// physically consecutive pages of every object.

#include "sys/cons.h"
#include "sys/systm.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"

namespace kernel {

// Prints objects to the console, either one object with its resident pages or, for every object on
// vm_object_list, runs of physically consecutive pages. vm_object_print passes straight on to
// vm_object_print_static, which walks page_list; vm_object_print_pages looks pages up by index
// instead. None of them takes a lock, so the lists must hold still meanwhile.
void
vm_object_print_static(vm_object_t object, bool full)
{
	if (object == nullptr)
		return;
	printf("Object %p: type=%d, size=0x%jx, res=%d, ref=%d, flags=0x%x\n",
	    object, static_cast<int>(object->type), static_cast<uintmax_t>(object->size),
	    object->resident_page_count, object->ref_count, object->flags);
	printf(" sref=%d, backing_object(%d)=(%p)+0x%jx\n", object->shadow_count,
	    object->backing_object ? object->backing_object->ref_count : 0,
	    object->backing_object, static_cast<uintmax_t>(object->backing_object_offset));
	if (!full)
		return;
	printf("  ");
	printf("memory:=");
	int count = 0;
	for (vm_page_t p = object->page_list.first(); p != nullptr;
	    p = decltype(object->page_list)::next(p)) {
		if (count == 0)
			;
		else if (count == 6) {
			// Six pages fit on a line; the seventh starts a new one and takes the count back to 1.
			printf("\n");
			printf("  ");
			printf(" ...");
			count = 0;
		} else {
			printf(",");
		}
		count++;
		printf("(off=0x%jx,page=0x%jx)", static_cast<uintmax_t>(p->pindex),
		    static_cast<uintmax_t>(VM_PAGE_TO_PHYS(p)));
	}
	if (count != 0)
		printf("\n");
}

void
vm_object_print(vm_object_t object, bool full)
{
	vm_object_print_static(object, full);
}

// An open run is rcount pages from index fidx, with pa as its base address. nl counts printed
// lines: after 20 the output waits for a key, and anything but a space ends it.
void
vm_object_print_pages()
{
	int nl = 0;
	for (vm_object_t object = vm_object_list.first(); object != nullptr;
	    object = decltype(vm_object_list)::next(object)) {
		vm_pindex_t idx, fidx = 0;
		vm_paddr_t pa = static_cast<vm_paddr_t>(-1), padiff;
		int rcount = 0;
		printf("new object: %p\n", object);
		if (nl++ > 18) {
			int c = cngetc();
			if (c != ' ')
				return;
			nl = 0;
		}
		// Looks at no more than the first 128 indexes of each object.
		vm_pindex_t limit = object->size > 128 ? 128 : object->size;
		for (idx = 0; idx < limit; idx++) {
			vm_page_t m = vm_page_lookup(object, idx);
			if (m == nullptr) {
				// A hole in the indexes closes the open run.
				if (rcount) {
					printf(" index(%ld)run(%d)pa(0x%lx)\n",
					    static_cast<long>(fidx), rcount, static_cast<u_long>(pa));
					if (nl++ > 18) {
						if (cngetc() != ' ')
							return;
						nl = 0;
					}
					rcount = 0;
				}
				continue;
			}
			// With pa 0x10000, rcount 3 and 4 KB pages, a page at 0x13000 extends the run.
			if (rcount && (VM_PAGE_TO_PHYS(m) == pa + rcount * PAGE_SIZE)) {
				++rcount;
				continue;
			}
			if (rcount) {
				padiff = pa + rcount * PAGE_SIZE - VM_PAGE_TO_PHYS(m);
				padiff >>= PAGE_SHIFT;
				// Only the distance in colours is kept, and the mask makes this work even when the
				// subtraction wraps.
				padiff &= PQ_L2_MASK;
				if (padiff == 0) {
					// The page has the colour expected next, so the run goes on. pa is moved back
					// from this page to keep the next comparison right, so the address printed
					// later need not be where the run began.
					pa = VM_PAGE_TO_PHYS(m) - rcount * PAGE_SIZE;
					++rcount;
					continue;
				}
				printf(" index(%ld)run(%d)pa(0x%lx)", static_cast<long>(fidx),
				    rcount, static_cast<u_long>(pa));
				printf("pd(%ld)\n", static_cast<long>(padiff));
				if (nl++ > 18) {
					if (cngetc() != ' ')
						return;
					nl = 0;
				}
			}
			fidx = idx;
			pa = VM_PAGE_TO_PHYS(m);
			rcount = 1;
		}
		// No later page closes the last run, so it is printed here.
		if (rcount) {
			printf(" index(%ld)run(%d)pa(0x%lx)\n", static_cast<long>(fidx), rcount,
			    static_cast<u_long>(pa));
			if (nl++ > 18) {
				if (cngetc() != ' ')
					return;
				nl = 0;
			}
		}
	}
}

} // namespace kernel
