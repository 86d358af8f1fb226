#pragma once
// A short-lived kernel window onto one page's bytes, for code that copies
// file data into or out of a page: a CPU-private sendfile buffer here.

#include "sys/sf_buf.h"
#include "sys/types.h"
#include "vm/vm_page.h"

namespace kernel {

struct page_window {
	sf_buf *sf;
};

inline caddr_t
page_window_map(vm_page_t m, page_window *w)
{
	w->sf = sf_buf_alloc(m, SFB_CPUPRIVATE);
	return reinterpret_cast<caddr_t>(sf_buf_kva(w->sf));
}

inline void
page_window_unmap(page_window *w)
{
	sf_buf_free(w->sf);
}

} // namespace kernel
