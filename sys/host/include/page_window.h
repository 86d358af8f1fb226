#pragma once
// A short-lived kernel window onto one page's bytes. The host machine
// keeps every page in its own memory, so the window is the page itself.

#include "sys/types.h"
#include "vm/vm_page.h"

namespace kernel {

void *host_phys_addr(vm_paddr_t pa);

struct page_window {
	int unused;
};

inline caddr_t
page_window_map(vm_page_t m, page_window *)
{
	return static_cast<caddr_t>(host_phys_addr(m->phys_addr));
}

inline void
page_window_unmap(page_window *)
{
}

} // namespace kernel
