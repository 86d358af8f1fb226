// Bus DMA on this machine: no IOMMU, so bus addresses are physical
// addresses; what a device cannot reach is staged through bounce pages,
// and a load that must wait for pages completes from the VM software
// interrupt.

#include "sys/bus_dma.h"
#include "sys/errno.h"
#include "sys/interrupt.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "sys/uio.h"
#include "machine/md_var.h"
#include "vm/vm_map.h"

namespace kernel {

int busdma_swi_pending;

namespace {

constexpr u_long PAGE = 4096;
constexpr int MAX_BPAGES = 512;

struct bounce_page {
	bounce_page *next;
	vm_offset_t vaddr;
	bus_addr_t busaddr;
	vm_offset_t datavaddr;
	bus_size_t datacount;
};

} // namespace

struct bounce_zone {
	bounce_zone *next;
	bounce_page *bounce_pages;	// used as a LIFO
	int total_bpages;
	int free_bpages;
	int reserved_bpages;
	int active_bpages;
	int total_bounced;
	int total_deferred;
	bus_size_t alignment;
	bus_size_t boundary;
	bus_addr_t lowaddr;
	char zoneid[8];
	char lowaddrid[18];
	sysctl_ctx_list sysctl_tree;
	sysctl_oid *sysctl_tree_top;
};

struct bus_dmamap {
	bounce_page *bpages_first;
	bounce_page **bpages_last;
	int pages_needed;
	int pages_reserved;
	// A deferred load: what to load again once the pages are reserved.
	bus_dma_tag_t load_tag;
	void *load_buf;
	bus_size_t load_len;
	bus_dmamap_callback_t *load_callback;
	void *load_arg;
	bus_dmamap *next;	// waiting or callback list
};

namespace {

mtx bounce_lock;
bool bounce_lock_ready;
bounce_zone *bounce_zone_list;
// A first-in first-out list of maps, linked through their next field.
struct map_fifo {
	bus_dmamap *first;
	bus_dmamap **last;
};
// Maps waiting for bounce pages, and maps whose pages are reserved and
// wait for the software interrupt to run their callback.
map_fifo bounce_map_waitinglist = {nullptr, &bounce_map_waitinglist.first};
map_fifo bounce_map_callbacklist = {nullptr, &bounce_map_callbacklist.first};
int busdma_zonecount;
int total_bpages;
bus_dmamap nobounce_dmamap;

SYSCTL_NODE(_hw, OID_AUTO, busdma, CTLFLAG_RD, nullptr, "Busdma parameters");
SYSCTL_INT(_hw_busdma, OID_AUTO, total_bpages, CTLFLAG_RD, &total_bpages, 0,
    "Total bounce pages");

void
lock_bounce()
{
	if (bounce_lock_ready)
		mtx_lock(&bounce_lock);
}

void
unlock_bounce()
{
	if (bounce_lock_ready)
		mtx_unlock(&bounce_lock);
}

int
run_filter(bus_dma_tag_t dmat, bus_addr_t paddr)
{
	do {
		if (((paddr > dmat->lowaddr && paddr <= dmat->highaddr) ||
		    (paddr & (dmat->alignment - 1)) != 0) &&
		    (dmat->filter == nullptr || dmat->filter(dmat->filter_arg, paddr) != 0))
			return 1;
		dmat = dmat->parent;
	} while (dmat != nullptr);
	return 0;
}

int
alloc_bounce_zone(bus_dma_tag_t dmat)
{
	bounce_zone **lastp = &bounce_zone_list;
	for (bounce_zone *bz = bounce_zone_list; bz != nullptr; bz = bz->next) {
		if (dmat->alignment <= bz->alignment && dmat->boundary <= bz->boundary &&
		    dmat->lowaddr >= bz->lowaddr) {
			dmat->zone = bz;
			return 0;
		}
		lastp = &bz->next;
	}
	auto *bz = static_cast<bounce_zone *>(malloc(sizeof(bounce_zone), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (bz == nullptr)
		return ENOMEM;
	bz->alignment = dmat->alignment;
	bz->boundary = dmat->boundary;
	bz->lowaddr = dmat->lowaddr;
	snprintf(bz->zoneid, sizeof(bz->zoneid), "zone%d", busdma_zonecount);
	busdma_zonecount++;
	snprintf(bz->lowaddrid, sizeof(bz->lowaddrid), "%#jx", uintmax_t(bz->lowaddr));
	*lastp = bz;
	dmat->zone = bz;

	(void)sysctl_ctx_init(&bz->sysctl_tree);
	bz->sysctl_tree_top = SYSCTL_ADD_NODE(&bz->sysctl_tree,
	    SYSCTL_STATIC_CHILDREN(_hw_busdma), OID_AUTO, bz->zoneid, CTLFLAG_RD, nullptr, "");
	if (bz->sysctl_tree_top == nullptr) {
		(void)sysctl_ctx_free(&bz->sysctl_tree);
		return 0;	// the zone works without its sysctls
	}
	sysctl_oid_list *kids = SYSCTL_CHILDREN(bz->sysctl_tree_top);
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "total_bpages", CTLFLAG_RD,
	    &bz->total_bpages, 0, "Total bounce pages");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "free_bpages", CTLFLAG_RD,
	    &bz->free_bpages, 0, "Free bounce pages");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "reserved_bpages", CTLFLAG_RD,
	    &bz->reserved_bpages, 0, "Reserved bounce pages");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "active_bpages", CTLFLAG_RD,
	    &bz->active_bpages, 0, "Active bounce pages");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "total_bounced", CTLFLAG_RD,
	    &bz->total_bounced, 0, "Total bounce requests");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "total_deferred", CTLFLAG_RD,
	    &bz->total_deferred, 0, "Total bounce requests that were deferred");
	SYSCTL_ADD_STRING(&bz->sysctl_tree, kids, OID_AUTO, "lowaddr", CTLFLAG_RD,
	    bz->lowaddrid, 0, "");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "alignment", CTLFLAG_RD,
	    &bz->alignment, 0, "");
	SYSCTL_ADD_INT(&bz->sysctl_tree, kids, OID_AUTO, "boundary", CTLFLAG_RD,
	    &bz->boundary, 0, "");
	return 0;
}

int
alloc_bounce_pages(bus_dma_tag_t dmat, u_int numpages)
{
	bounce_zone *bz = dmat->zone;
	int count = 0;
	while (numpages > 0) {
		auto *bpage = static_cast<bounce_page *>(malloc(sizeof(bounce_page), M_DEVBUF,
		    M_NOWAIT | M_ZERO));
		if (bpage == nullptr)
			break;
		void *va = busdma_contig_alloc(PAGE, M_NOWAIT, 0, bz->lowaddr, PAGE, bz->boundary);
		if (va == nullptr) {
			free(bpage, M_DEVBUF);
			break;
		}
		bpage->vaddr = vm_offset_t(reinterpret_cast<uintptr_t>(va));
		bpage->busaddr = busdma_kvtop(bpage->vaddr);
		lock_bounce();
		bpage->next = bz->bounce_pages;
		bz->bounce_pages = bpage;
		total_bpages++;
		bz->total_bpages++;
		bz->free_bpages++;
		unlock_bounce();
		count++;
		numpages--;
	}
	return count;
}

// Called with bounce_lock held.
int
reserve_bounce_pages(bus_dma_tag_t dmat, bus_dmamap_t map, int commit)
{
	bounce_zone *bz = dmat->zone;
	int pages = bz->free_bpages;
	if (pages > map->pages_needed - map->pages_reserved)
		pages = map->pages_needed - map->pages_reserved;
	if (commit == 0 && map->pages_needed > map->pages_reserved + pages)
		return map->pages_needed - (map->pages_reserved + pages);
	bz->free_bpages -= pages;
	bz->reserved_bpages += pages;
	map->pages_reserved += pages;
	return map->pages_needed - map->pages_reserved;
}

bus_addr_t
add_bounce_page(bus_dma_tag_t dmat, bus_dmamap_t map, vm_offset_t vaddr, bus_size_t size)
{
	bounce_zone *bz = dmat->zone;
	if (map->pages_needed == 0 || map->pages_reserved == 0)
		panic("add_bounce_page: map doesn't need any pages");
	map->pages_needed--;
	map->pages_reserved--;
	lock_bounce();
	bounce_page *bpage = bz->bounce_pages;
	if (bpage == nullptr)
		panic("add_bounce_page: free page list is empty");
	bz->bounce_pages = bpage->next;
	bz->reserved_bpages--;
	bz->active_bpages++;
	unlock_bounce();
	bpage->datavaddr = vaddr;
	bpage->datacount = size;
	bpage->next = nullptr;
	*map->bpages_last = bpage;
	map->bpages_last = &bpage->next;
	return bpage->busaddr;
}

void
free_bounce_page(bus_dma_tag_t dmat, bounce_page *bpage)
{
	bounce_zone *bz = dmat->zone;
	bpage->datavaddr = 0;
	bpage->datacount = 0;
	lock_bounce();
	bpage->next = bz->bounce_pages;
	bz->bounce_pages = bpage;
	bz->free_bpages++;
	bz->active_bpages--;
	bus_dmamap_t map = bounce_map_waitinglist.first;
	if (map != nullptr && reserve_bounce_pages(map->load_tag, map, 1) == 0) {
		bounce_map_waitinglist.first = map->next;
		if (bounce_map_waitinglist.first == nullptr)
			bounce_map_waitinglist.last = &bounce_map_waitinglist.first;
		map->next = nullptr;
		*bounce_map_callbacklist.last = map;
		bounce_map_callbacklist.last = &map->next;
		busdma_swi_pending = 1;
		bz->total_deferred++;
		if (vm_ih != nullptr)
			swi_sched(vm_ih, 0);
	}
	unlock_bounce();
}

void
tag_release(bus_dma_tag_t dmat)
{
	if (dmat->segments != nullptr)
		free(dmat->segments, M_DEVBUF);
	free(dmat, M_DEVBUF);
}

// The core of every load: one buffer into the tag's segments, from
// *segp on; first says whether this is the first piece of the load.
int
_bus_dmamap_load_buffer(bus_dma_tag_t dmat, bus_dmamap_t map, void *buf,
    bus_size_t buflen, pmap *pm, int flags, bus_addr_t *lastaddrp,
    bus_dma_segment_t *segs, int *segp, int first)
{
	if (map == nullptr)
		map = &nobounce_dmamap;
	bool bounced = false;
	vm_offset_t vaddr = vm_offset_t(reinterpret_cast<uintptr_t>(buf));
	if (map != &nobounce_dmamap && map->pages_needed == 0 &&
	    (dmat->flags & BUS_DMA_COULD_BOUNCE)) {
		vm_offset_t va = vaddr & ~(PAGE - 1);
		vm_offset_t end = vaddr + buflen;
		for (; va < end; va += PAGE) {
			bus_addr_t paddr = pm != nullptr ? busdma_uvtop(pm, va) : busdma_kvtop(va);
			if (run_filter(dmat, paddr) != 0) {
				map->pages_needed++;
				bounced = true;
			}
		}
	}
	if (map != &nobounce_dmamap && map->pages_needed != 0) {
		bounced = true;
		lock_bounce();
		if (flags & BUS_DMA_NOWAIT) {
			if (reserve_bounce_pages(dmat, map, 0) != 0) {
				unlock_bounce();
				return ENOMEM;
			}
		} else if (reserve_bounce_pages(dmat, map, 1) != 0) {
			map->load_tag = dmat;
			map->load_buf = buf;
			map->load_len = buflen;
			map->next = nullptr;
			*bounce_map_waitinglist.last = map;
			bounce_map_waitinglist.last = &map->next;
			unlock_bounce();
			return EINPROGRESS;
		}
		unlock_bounce();
	}

	bus_addr_t lastaddr = *lastaddrp;
	bus_size_t bmask = ~(dmat->boundary - 1);
	int seg = *segp;
	while (buflen > 0) {
		bus_addr_t curaddr = pm != nullptr ? busdma_uvtop(pm, vaddr) :
		    busdma_kvtop(vaddr);
		bus_size_t sgsize = PAGE - (curaddr & (PAGE - 1));
		if (buflen < sgsize)
			sgsize = buflen;
		if (dmat->boundary > 0) {
			bus_addr_t baddr = (curaddr + dmat->boundary) & bmask;
			if (sgsize > baddr - curaddr)
				sgsize = baddr - curaddr;
		}
		if (map->pages_needed != 0 && run_filter(dmat, curaddr))
			curaddr = add_bounce_page(dmat, map, vaddr, sgsize);
		if (first) {
			segs[seg].ds_addr = curaddr;
			segs[seg].ds_len = sgsize;
			first = 0;
		} else if (!bounced && curaddr == lastaddr &&
		    segs[seg].ds_len + sgsize <= dmat->max_seg_size &&
		    (dmat->boundary == 0 ||
		     (segs[seg].ds_addr & bmask) == (curaddr & bmask))) {
			segs[seg].ds_len += sgsize;
		} else {
			if (++seg >= int(dmat->max_segments))
				break;
			segs[seg].ds_addr = curaddr;
			segs[seg].ds_len = sgsize;
		}
		lastaddr = curaddr + sgsize;
		vaddr += sgsize;
		buflen -= sgsize;
	}
	*segp = seg;
	*lastaddrp = lastaddr;
	return buflen != 0 ? EFBIG : 0;
}

int
load_mbuf_common(bus_dma_tag_t dmat, bus_dmamap_t map, mbuf *m0, bus_dma_segment_t *segs,
    int *nsegs, int flags)
{
	int error = 0;
	*nsegs = 0;
	if (m0->M_dat.mh.hdr.len > int(dmat->max_size))
		return EINVAL;
	int first = 1;
	bus_addr_t lastaddr = 0;
	for (mbuf *m = m0; m != nullptr && error == 0; m = m->next) {
		if (m->len > 0) {
			error = _bus_dmamap_load_buffer(dmat, map, m->data, bus_size_t(m->len),
			    nullptr, flags, &lastaddr, segs, nsegs, first);
			first = 0;
		}
	}
	return error;
}

} // namespace

void
dflt_lock(void *, bus_dma_lock_op_t)
{
	panic("driver error: busdma dflt_lock called");
}

void
busdma_lock_mutex(void *arg, bus_dma_lock_op_t op)
{
	auto *m = static_cast<mtx *>(arg);
	switch (op) {
	case BUS_DMA_LOCK:
		mtx_lock(m);
		break;
	case BUS_DMA_UNLOCK:
		mtx_unlock(m);
		break;
	default:
		panic("Unknown operation 0x%x for busdma_lock_mutex!", op);
	}
}

int
bus_dma_tag_create(bus_dma_tag_t parent, bus_size_t alignment, bus_size_t boundary,
    bus_addr_t lowaddr, bus_addr_t highaddr, bus_dma_filter_t *filter, void *filterarg,
    bus_size_t maxsize, int nsegments, bus_size_t maxsegsz, int flags,
    bus_dma_lock_t *lockfunc, void *lockfuncarg, bus_dma_tag_t *dmat)
{
	if (boundary != 0 && boundary < maxsegsz)
		maxsegsz = boundary;
	*dmat = nullptr;
	auto *newtag = static_cast<bus_dma_tag *>(malloc(sizeof(bus_dma_tag), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	if (newtag == nullptr)
		return ENOMEM;
	newtag->parent = parent;
	newtag->alignment = alignment;
	newtag->boundary = boundary;
	newtag->lowaddr = lowaddr | (PAGE - 1);
	newtag->highaddr = highaddr | (PAGE - 1);
	newtag->filter = filter;
	newtag->filter_arg = filterarg;
	newtag->max_size = maxsize;
	newtag->max_segments = u_int(nsegments);
	newtag->max_seg_size = maxsegsz;
	newtag->flags = flags;
	newtag->ref_count = 1;
	newtag->map_count = 0;
	if (lockfunc != nullptr) {
		newtag->lock_func = lockfunc;
		newtag->lock_arg = lockfuncarg;
	} else {
		newtag->lock_func = dflt_lock;
		newtag->lock_arg = nullptr;
	}
	if (parent != nullptr) {
		if (parent->lowaddr < newtag->lowaddr)
			newtag->lowaddr = parent->lowaddr;
		if (parent->highaddr > newtag->highaddr)
			newtag->highaddr = parent->highaddr;
		if (newtag->boundary == 0)
			newtag->boundary = parent->boundary;
		else if (parent->boundary != 0 && parent->boundary < newtag->boundary)
			newtag->boundary = parent->boundary;
		if (newtag->filter == nullptr) {
			newtag->filter = parent->filter;
			newtag->filter_arg = parent->filter_arg;
			newtag->parent = parent->parent;
		}
		if (newtag->parent != nullptr)
			parent->ref_count++;
	}
	if (uint64_t(newtag->lowaddr) < busdma_physmem_top() || newtag->alignment > 1)
		newtag->flags |= BUS_DMA_COULD_BOUNCE;
	int error = 0;
	if ((newtag->flags & BUS_DMA_COULD_BOUNCE) && (flags & BUS_DMA_ALLOCNOW)) {
		error = alloc_bounce_zone(newtag);
		if (error != 0) {
			tag_release(newtag);
			return error;
		}
		bounce_zone *bz = newtag->zone;
		if (uint64_t(bz->total_bpages) * PAGE < maxsize) {
			int pages = int(maxsize / PAGE) - bz->total_bpages;
			if (pages > 0 && alloc_bounce_pages(newtag, u_int(pages)) < pages)
				error = ENOMEM;
		}
		newtag->flags |= BUS_DMA_MIN_ALLOC_COMP;
	}
	if (error != 0) {
		tag_release(newtag);
		return error;
	}
	*dmat = newtag;
	return 0;
}

int
bus_dma_tag_destroy(bus_dma_tag_t dmat)
{
	if (dmat == nullptr)
		return 0;
	if (dmat->map_count != 0)
		return EBUSY;
	while (dmat != nullptr) {
		bus_dma_tag_t parent = dmat->parent;
		dmat->ref_count--;
		if (dmat->ref_count != 0)
			break;
		tag_release(dmat);
		dmat = parent;
	}
	return 0;
}

int
bus_dmamap_create(bus_dma_tag_t dmat, int, bus_dmamap_t *mapp)
{
	if (dmat->segments == nullptr) {
		dmat->segments = static_cast<bus_dma_segment_t *>(malloc(
		    sizeof(bus_dma_segment_t) * dmat->max_segments, M_DEVBUF, M_NOWAIT));
		if (dmat->segments == nullptr)
			return ENOMEM;
	}
	if (!(dmat->flags & BUS_DMA_COULD_BOUNCE)) {
		*mapp = nullptr;
		dmat->map_count++;
		return 0;
	}
	if (dmat->zone == nullptr) {
		int error = alloc_bounce_zone(dmat);
		if (error != 0)
			return error;
	}
	bounce_zone *bz = dmat->zone;
	auto *map = static_cast<bus_dmamap *>(malloc(sizeof(bus_dmamap), M_DEVBUF,
	    M_NOWAIT | M_ZERO));
	*mapp = map;
	if (map == nullptr)
		return ENOMEM;
	map->bpages_first = nullptr;
	map->bpages_last = &map->bpages_first;
	int maxpages;
	if (dmat->alignment > 1) {
		maxpages = MAX_BPAGES;
	} else {
		long above = long(busdma_physmem_top() / PAGE) - long(dmat->lowaddr / PAGE);
		maxpages = above < MAX_BPAGES ? int(above) : MAX_BPAGES;
		if (maxpages < 0)
			maxpages = 0;
	}
	int error = 0;
	if (!(dmat->flags & BUS_DMA_MIN_ALLOC_COMP) ||
	    (dmat->map_count > 0 && bz->total_bpages < maxpages)) {
		int pages = int(dmat->max_size / PAGE);
		if (pages < 1)
			pages = 1;
		if (maxpages - bz->total_bpages < pages)
			pages = maxpages - bz->total_bpages;
		if (pages < 1)
			pages = 1;
		if (alloc_bounce_pages(dmat, u_int(pages)) < pages)
			error = ENOMEM;
		if (!(dmat->flags & BUS_DMA_MIN_ALLOC_COMP)) {
			if (error == 0)
				dmat->flags |= BUS_DMA_MIN_ALLOC_COMP;
		} else {
			error = 0;
		}
	}
	if (error == 0)
		dmat->map_count++;
	return error;
}

int
bus_dmamap_destroy(bus_dma_tag_t dmat, bus_dmamap_t map)
{
	if (map != nullptr && map != &nobounce_dmamap) {
		if (map->bpages_first != nullptr)
			return EBUSY;
		free(map, M_DEVBUF);
	}
	dmat->map_count--;
	return 0;
}

int
bus_dmamem_alloc(bus_dma_tag_t dmat, void **vaddr, int flags, bus_dmamap_t *mapp)
{
	int mflags = (flags & BUS_DMA_NOWAIT) ? M_NOWAIT : M_WAITOK;
	if (flags & BUS_DMA_ZERO)
		mflags |= M_ZERO;
	*mapp = nullptr;
	if (dmat->segments == nullptr) {
		dmat->segments = static_cast<bus_dma_segment_t *>(malloc(
		    sizeof(bus_dma_segment_t) * dmat->max_segments, M_DEVBUF, mflags & ~M_ZERO));
		if (dmat->segments == nullptr)
			return ENOMEM;
	}
	if (dmat->max_size <= PAGE && uint64_t(dmat->lowaddr) >= busdma_physmem_top())
		*vaddr = malloc(dmat->max_size, M_DEVBUF, mflags);
	else
		*vaddr = busdma_contig_alloc(dmat->max_size, mflags, 0, dmat->lowaddr,
		    dmat->alignment ? dmat->alignment : 1, dmat->boundary);
	return *vaddr == nullptr ? ENOMEM : 0;
}

void
bus_dmamem_free(bus_dma_tag_t dmat, void *vaddr, bus_dmamap_t map)
{
	if (map != nullptr)
		panic("bus_dmamem_free: Invalid map freed\n");
	if (dmat->max_size <= PAGE && uint64_t(dmat->lowaddr) >= busdma_physmem_top())
		free(vaddr, M_DEVBUF);
	else
		busdma_contig_free(vaddr, dmat->max_size);
}

int
bus_dmamap_load(bus_dma_tag_t dmat, bus_dmamap_t map, void *buf, bus_size_t buflen,
    bus_dmamap_callback_t *callback, void *callback_arg, int flags)
{
	if (map != nullptr) {
		map->load_callback = callback;
		map->load_arg = callback_arg;
	}
	bus_addr_t lastaddr = 0;
	int nsegs = 0;
	int error = _bus_dmamap_load_buffer(dmat, map, buf, buflen, nullptr, flags, &lastaddr,
	    dmat->segments, &nsegs, 1);
	if (error == EINPROGRESS)
		return error;
	if (error != 0)
		callback(callback_arg, dmat->segments, 0, error);
	else
		callback(callback_arg, dmat->segments, nsegs + 1, 0);
	return 0;
}

int
bus_dmamap_load_mbuf(bus_dma_tag_t dmat, bus_dmamap_t map, mbuf *m0,
    bus_dmamap_callback2_t *callback, void *callback_arg, int flags)
{
	int nsegs;
	int error = load_mbuf_common(dmat, map, m0, dmat->segments, &nsegs,
	    flags | BUS_DMA_NOWAIT);
	if (error != 0)
		callback(callback_arg, dmat->segments, 0, 0, error);
	else
		callback(callback_arg, dmat->segments, nsegs + 1,
		    bus_size_t(m0->M_dat.mh.hdr.len), 0);
	return error;
}

int
bus_dmamap_load_mbuf_sg(bus_dma_tag_t dmat, bus_dmamap_t map, mbuf *m0,
    bus_dma_segment_t *segs, int *nsegs, int flags)
{
	int error = load_mbuf_common(dmat, map, m0, segs, nsegs, flags | BUS_DMA_NOWAIT);
	++*nsegs;
	return error;
}

int
bus_dmamap_load_uio(bus_dma_tag_t dmat, bus_dmamap_t map, uio *uio,
    bus_dmamap_callback2_t *callback, void *callback_arg, int flags)
{
	flags |= BUS_DMA_NOWAIT;
	int resid = uio->uio_resid;
	pmap *pm = nullptr;
	if (uio->uio_segflg == UIO_USERSPACE)
		pm = vmspace_pmap(uio->uio_td->td_proc->p_vmspace);
	int nsegs = 0, error = 0, first = 1;
	bus_addr_t lastaddr = 0;
	for (int i = 0; i < uio->uio_iovcnt && resid != 0 && error == 0; i++) {
		bus_size_t minlen = resid < int(uio->uio_iov[i].iov_len) ? bus_size_t(resid) :
		    bus_size_t(uio->uio_iov[i].iov_len);
		if (minlen > 0) {
			error = _bus_dmamap_load_buffer(dmat, map, uio->uio_iov[i].iov_base, minlen,
			    pm, flags, &lastaddr, dmat->segments, &nsegs, first);
			first = 0;
			resid -= int(minlen);
		}
	}
	if (error != 0)
		callback(callback_arg, dmat->segments, 0, 0, error);
	else
		callback(callback_arg, dmat->segments, nsegs + 1, bus_size_t(uio->uio_resid), 0);
	return error;
}

void
_bus_dmamap_unload(bus_dma_tag_t dmat, bus_dmamap_t map)
{
	while (bounce_page *bpage = map->bpages_first) {
		map->bpages_first = bpage->next;
		if (map->bpages_first == nullptr)
			map->bpages_last = &map->bpages_first;
		free_bounce_page(dmat, bpage);
	}
}

void
_bus_dmamap_sync(bus_dma_tag_t dmat, bus_dmamap_t map, int op)
{
	if (map->bpages_first == nullptr)
		return;
	dmat->zone->total_bounced++;
	for (bounce_page *b = map->bpages_first; b != nullptr; b = b->next) {
		if (op & BUS_DMASYNC_PREWRITE)
			bcopy(reinterpret_cast<void *>(uintptr_t(b->datavaddr)),
			    reinterpret_cast<void *>(uintptr_t(b->vaddr)), b->datacount);
		if (op & BUS_DMASYNC_POSTREAD)
			bcopy(reinterpret_cast<void *>(uintptr_t(b->vaddr)),
			    reinterpret_cast<void *>(uintptr_t(b->datavaddr)), b->datacount);
	}
}

void
busdma_swi()
{
	lock_bounce();
	while (bus_dmamap_t map = bounce_map_callbacklist.first) {
		bounce_map_callbacklist.first = map->next;
		if (bounce_map_callbacklist.first == nullptr)
			bounce_map_callbacklist.last = &bounce_map_callbacklist.first;
		unlock_bounce();
		bus_dma_tag_t dmat = map->load_tag;
		dmat->lock_func(dmat->lock_arg, BUS_DMA_LOCK);
		(void)bus_dmamap_load(map->load_tag, map, map->load_buf, map->load_len, map->load_callback,
		    map->load_arg, 0);
		dmat->lock_func(dmat->lock_arg, BUS_DMA_UNLOCK);
		lock_bounce();
	}
	unlock_bounce();
}

void
init_bounce_pages(void *)
{
	total_bpages = 0;
	bounce_zone_list = nullptr;
	bounce_map_waitinglist.first = nullptr;
	bounce_map_waitinglist.last = &bounce_map_waitinglist.first;
	bounce_map_callbacklist.first = nullptr;
	bounce_map_callbacklist.last = &bounce_map_callbacklist.first;
	mtx_init(&bounce_lock, "bounce pages lock", nullptr, MTX_DEF);
	bounce_lock_ready = true;
}
SYSINIT(bpages, SI_SUB_LOCK, SI_ORDER_ANY, init_bounce_pages, nullptr);

int
busdma_total_bpages()
{
	return total_bpages;
}

int
bounce_zone_free_bpages(bus_dma_tag_t dmat)
{
	return dmat->zone != nullptr ? dmat->zone->free_bpages : -1;
}

} // namespace kernel
