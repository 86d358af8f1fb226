// Swap-backed memory disks: the unit's sectors are the pages of an
// anonymous object that the swap pager backs, so idle sectors can leave
// memory for swap.

#include "dev/md/md.h"
#include "dev/md/md_int.h"
#include "geom/geom.h"
#include "sys/bio.h"
#include "sys/errno.h"
#include "sys/proc.h"
#include "sys/sf_buf.h"
#include "sys/systm.h"
#include "sys/ucred.h"
#include "vm/swap_pager.h"
#include "vm/vm_object.h"
#include "vm/vm_page.h"
#include "vm/vm_pager.h"
#include "vm/vm_param.h"

namespace kernel {

// Copies requests to and from pages of sc->object, one page or part of a page at a time, after
// mdcreate_swap has set up that object. The object lock covers the page lookups and valid bits,
// and the page queue mutex is taken inside it for queue and dirty state. A delete returns success
// without touching the pages, so their contents stay.
int
mdstart_swap(md_s *sc, bio *bp)
{
	if (bp->bio_cmd == BIO_DELETE)
		return 0;
	if (bp->bio_cmd != BIO_READ && bp->bio_cmd != BIO_WRITE)
		return EOPNOTSUPP;
	vm_object_t object = sc->object;
	off_t offset = bp->bio_offset;
	off_t end = offset + bp->bio_length;
	caddr_t p = bp->bio_data;
	int rv = VM_PAGER_OK;
	VM_OBJECT_LOCK(object);
	vm_object_pip_add(object, 1);
	for (vm_pindex_t i = vm_pindex_t(offset / PAGE_SIZE); offset < end; i++) {
		// With 4096-byte pages, 1024 bytes at offset 3584 become 512 at the end of page 0 and 512
		// at the start of page 1.
		int off = int(offset % PAGE_SIZE);
		int len = int(PAGE_SIZE) - off;
		if (off_t(len) > end - offset)
			len = int(end - offset);
		vm_page_t m = vm_page_grab(object, i, VM_ALLOC_NORMAL | VM_ALLOC_RETRY);
		bool whole = off == 0 && len == int(PAGE_SIZE);
		// A write of part of a page must first bring in the rest, because the whole page is marked
		// valid afterwards. A full-page write replaces every byte and skips the pager.
		if (m->valid != VM_PAGE_BITS_ALL &&
		    (bp->bio_cmd == BIO_READ || !whole)) {
			rv = vm_pager_get_pages(object, &m, 1, 0);
			if (rv == VM_PAGER_ERROR) {
				mtx_lock(&vm_page_queue_mtx);
				vm_page_free(m);
				mtx_unlock(&vm_page_queue_mtx);
				break;
			}
			// Never written: zeroes.
			if (m->valid != VM_PAGE_BITS_ALL)
				vm_page_zero_invalid(m, 1);
			rv = VM_PAGER_OK;
		}
		sf_buf *sf = sf_buf_alloc(m, 0);
		auto *kva = reinterpret_cast<caddr_t>(sf_buf_kva(sf));
		if (bp->bio_cmd == BIO_READ) {
			bcopy(kva + off, p, size_t(len));
		} else {
			bcopy(p, kva + off, size_t(len));
			m->valid = VM_PAGE_BITS_ALL;
		}
		sf_buf_free(sf);
		mtx_lock(&vm_page_queue_mtx);
		if (bp->bio_cmd == BIO_WRITE) {
			// The copy in swap is now stale: the page is marked dirty so that it gets written out
			// again, and its old swap space is released.
			vm_page_dirty(m);
			vm_pager_page_unswapped(m);
		}
		vm_page_activate(m);
		vm_page_wakeup(m);
		mtx_unlock(&vm_page_queue_mtx);
		p += len;
		offset += len;
	}
	vm_object_pip_wakeup(object);
	VM_OBJECT_UNLOCK(object);
	// After a pager error this is the part not transferred, counted from the start of the failing
	// page's share.
	bp->bio_resid = end - offset;
	return rv == VM_PAGER_OK ? 0 : ENOSPC;
}

int
mdcreate_swap(md_s *sc, md_ioctl *mdio, thread *td)
{
	if (sc->mediasize == 0 || (sc->mediasize % PAGE_SIZE) != 0)
		return EDOM;
	if (mdio->md_fwsectors != 0)
		sc->fwsectors = mdio->md_fwsectors;
	if (mdio->md_fwheads != 0)
		sc->fwheads = mdio->md_fwheads;
	sc->object = vm_pager_allocate(OBJT_SWAP, nullptr, vm_ooffset_t(sc->mediasize),
	    VM_PROT_ALL, 0);
	if (sc->object == nullptr)
		return ENOMEM;
	sc->flags = mdio->md_options & MD_FORCE;
	if (mdio->md_options & MD_RESERVE) {
		if (swap_pager_reserve(sc->object, 0,
		    vm_size_t(sc->mediasize / PAGE_SIZE)) < 0) {
			// Clearing the pointer keeps later teardown from releasing the object twice.
			vm_object_deallocate(sc->object);
			sc->object = nullptr;
			return EDOM;
		}
	}
	// Taken last, so no failure return above has a credential reference to drop.
	sc->cred = crhold(td->td_ucred);
	return 0;
}

} // namespace kernel
