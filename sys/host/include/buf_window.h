#pragma once
// Kernel address space for the windows of buffers whose memory is the
// pages of a VM object: pmap_qenter maps the pages there. The host machine
// reserves an arena of its own address space for them.

#include "sys/types.h"

namespace kernel {

// A window of size bytes (whole pages), or null when the arena is full.
caddr_t buf_window_alloc(int size);
void buf_window_free(caddr_t va, int size);

// Whether buffers without a VM object hold private pages in arena windows
// (host_buf_private_pages, set by programs that run the VM) rather than
// copying through heap blocks.
extern bool host_buf_private_pages;
inline bool
buf_window_private_pages()
{
	return host_buf_private_pages;
}

} // namespace kernel
