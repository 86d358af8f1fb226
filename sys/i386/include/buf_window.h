#pragma once
// Kernel address space for the windows of buffers whose memory is the
// pages of a VM object: pmap_qenter maps the pages there. It comes from
// the buffer map, which nothing faults in.

#include "sys/types.h"
#include "vm/vm_kern.h"

namespace kernel {

// A window of size bytes (whole pages), or null when the map is full.
inline caddr_t
buf_window_alloc(int size)
{
	return reinterpret_cast<caddr_t>(kmem_alloc_nofault(buffer_map, vm_size_t(size)));
}

inline void
buf_window_free(caddr_t va, int size)
{
	kmem_free(buffer_map, reinterpret_cast<vm_offset_t>(va), vm_size_t(size));
}

// Buffers without a VM object hold private pages in buffer-map windows.
inline bool
buf_window_private_pages()
{
	return true;
}

} // namespace kernel
