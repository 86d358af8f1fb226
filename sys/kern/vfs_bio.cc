// The buffer cache, least form: the start-up sizing of the buffer and
// pager-buffer counts that the kernel's submaps are sized by, and the
// pager-buffer headers. The cache's own buffers are not kept yet, so no
// headers are carved for them.

#include "sys/buf.h"

#include "sys/kernel.h"
#include "machine/param.h"
#include "vm/vm_pager.h"

namespace kernel {

buf *swbuf;
int nswbuf;

vm_offset_t
kern_vfs_bio_buffer_alloc(vm_offset_t base, long physmem_pages)
{
	long kbytes = physmem_pages * (PAGE_SIZE / 1024);
	if (nbuf == 0) {
		long n = 50;
		if (kbytes > 4096)
			n += (kbytes - 4096) / 64 < 1024 ? (kbytes - 4096) / 64 : 1024;
		if (kbytes > 65536)
			n += (kbytes - 65536) * 2 / 320;
		if (maxbcache != 0 && maxbcache / 16384 < n)
			n = maxbcache / 16384;
		nbuf = int(n);
	}
	nswbuf = nbuf / 4;
	if (nswbuf > 256)
		nswbuf = 256;
	if (nswbuf < 16)
		nswbuf = 16;
	if (base != 0)
		swbuf = reinterpret_cast<buf *>(base);
	return base + vm_offset_t(nswbuf) * sizeof(buf);
}

} // namespace kernel
