// Mbuf pools: chunks of DMA memory a page at a time up to a limit, each
// with a trailer saying whether it is allocated and whether the card holds
// it, so a card reset can take back every chunk the card still held.

#include "sys/mbpool.h"

#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_MBPOOL, "mbpools", "mbuf pools");

namespace {

mbpool_trailer *
trailer(mbpool *p, void *chunk)
{
	return reinterpret_cast<mbpool_trailer *>(static_cast<char *>(chunk) + p->chunk_size -
	    sizeof(mbpool_trailer));
}

void *
chunk_at(mbpool *p, u_int page, u_int chunk)
{
	return static_cast<char *>(p->pages[page].va) + size_t(chunk) * p->chunk_size;
}

void
push_free(mbpool *p, void *chunk)
{
	*static_cast<void **>(chunk) = p->free_list;
	p->free_list = chunk;
}

// Stores the bus address of the page's one segment.
void
mbp_callback(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	if (error == 0 && nseg > 0)
		*static_cast<bus_addr_t *>(arg) = segs[0].ds_addr;
}

// A new page of chunks, free-list lock held; a failure leaves the record
// free for a later attempt.
void
mbp_alloc_page(mbpool *p)
{
	if (p->npages == p->max_pages)
		return;
	mbpool_page *pg = &p->pages[p->npages];
	if (bus_dmamem_alloc(p->dmat, &pg->va, BUS_DMA_NOWAIT, &pg->map) != 0)
		return;
	if (bus_dmamap_load(p->dmat, pg->map, pg->va, p->page_size, mbp_callback, &pg->phy,
	    BUS_DMA_NOWAIT) != 0) {
		bus_dmamem_free(p->dmat, pg->va, pg->map);
		pg->va = nullptr;
		pg->map = nullptr;
		return;
	}
	for (u_int i = 0; i < p->nchunks; i++) {
		void *c = chunk_at(p, p->npages, i);
		mbpool_trailer *t = trailer(p, c);
		t->chunk = uint16_t(i);
		t->page = uint16_t(p->npages);
		push_free(p, c);
	}
	p->npages++;
}

void *
chunk_of_handle(mbpool *p, uint32_t h)
{
	u_int page = (h >> 16) & MBP_PAGE_MASK, chunk = (h >> 7) & 0x1ff;
	if (page >= p->npages || chunk >= p->nchunks)
		return nullptr;
	return chunk_at(p, page, chunk);
}

} // namespace

int
mbp_create(mbpool **pp, const char *name, bus_dma_tag_t dmat, u_int max_pages,
    size_t page_size, size_t chunk_size)
{
	if (max_pages > MBPOOL_MAX_PAGES || chunk_size == 0 || chunk_size < sizeof(void *) +
	    sizeof(mbpool_trailer))
		return EINVAL;
	size_t nchunks = page_size / chunk_size;
	if (nchunks == 0 || nchunks > MBPOOL_MAX_CHUNKS)
		return EINVAL;
	auto *p = static_cast<mbpool *>(malloc(sizeof(mbpool) + max_pages * sizeof(mbpool_page),
	    M_MBPOOL, M_WAITOK | M_ZERO));
	p->name = name;
	p->dmat = dmat;
	p->max_pages = max_pages;
	p->page_size = page_size;
	p->chunk_size = chunk_size;
	p->nchunks = u_int(nchunks);
	mtx_init(&p->free_lock, name, nullptr, MTX_DEF);
	*pp = p;
	return 0;
}

void
mbp_destroy(mbpool *p)
{
	for (u_int i = 0; i < p->npages; i++) {
		mbpool_page *pg = &p->pages[i];
		if (pg->map != nullptr)
			bus_dmamap_unload(p->dmat, pg->map);
		bus_dmamem_free(p->dmat, pg->va, pg->map);
	}
	mtx_destroy(&p->free_lock);
	free(p, M_MBPOOL);
}

void *
mbp_alloc(mbpool *p, bus_addr_t *pa, uint32_t *handle)
{
	mtx_lock(&p->free_lock);
	if (p->free_list == nullptr)
		mbp_alloc_page(p);
	void *c = p->free_list;
	if (c != nullptr)
		p->free_list = *static_cast<void **>(c);
	mtx_unlock(&p->free_lock);
	if (c == nullptr)
		return nullptr;
	mbpool_trailer *t = trailer(p, c);
	u_int page = t->page & MBP_PAGE_MASK;
	*handle = (uint32_t(page) << 16) | (uint32_t(t->chunk) << 7);
	*pa = p->pages[page].phy + bus_addr_t(t->chunk) * bus_addr_t(p->chunk_size);
	t->page |= MBP_ALLOCATED | MBP_CARD;
	return c;
}

void
mbp_free(mbpool *p, void *chunk)
{
	mtx_lock(&p->free_lock);
	trailer(p, chunk)->page &= ~(MBP_ALLOCATED | MBP_CARD);
	push_free(p, chunk);
	mtx_unlock(&p->free_lock);
}

void
mbp_ext_free(void *chunk, void *pool)
{
	mbp_free(static_cast<mbpool *>(pool), chunk);
}

void
mbp_card_free(mbpool *p)
{
	mtx_lock(&p->free_lock);
	for (u_int pg = 0; pg < p->npages; pg++)
		for (u_int i = 0; i < p->nchunks; i++) {
			void *c = chunk_at(p, pg, i);
			mbpool_trailer *t = trailer(p, c);
			if (t->page & MBP_CARD) {
				t->page &= ~(MBP_ALLOCATED | MBP_CARD);
				push_free(p, c);
			}
		}
	mtx_unlock(&p->free_lock);
}

// A handle that names no chunk of the pool gives null rather than memory
// outside it.
void *
mbp_get(mbpool *p, uint32_t handle)
{
	void *c = chunk_of_handle(p, handle);
	if (c != nullptr)
		trailer(p, c)->page &= ~MBP_CARD;
	return c;
}

void *
mbp_get_keep(mbpool *p, uint32_t handle)
{
	return chunk_of_handle(p, handle);
}

void
mbp_count(mbpool *p, u_int *used, u_int *card, u_int *nfree)
{
	*used = *card = *nfree = 0;
	for (u_int pg = 0; pg < p->npages; pg++)
		for (u_int i = 0; i < p->nchunks; i++) {
			uint16_t f = trailer(p, chunk_at(p, pg, i))->page;
			if (f & MBP_CARD)
				(*card)++;
			if (f & MBP_ALLOCATED)
				(*used)++;
		}
	mtx_lock(&p->free_lock);
	for (void *c = p->free_list; c != nullptr; c = *static_cast<void **>(c))
		(*nfree)++;
	mtx_unlock(&p->free_lock);
}

void
mbp_sync(mbpool *, uint32_t, bus_addr_t, bus_size_t, u_int)
{
	// DMA memory here needs no synchronisation.
}

namespace {

moduledata_t mbpool_mod = {"libmbpool", nullptr, nullptr};

} // namespace

DECLARE_MODULE(libmbpool, mbpool_mod, SI_SUB_DRIVERS, SI_ORDER_FIRST);
MODULE_VERSION(libmbpool, 1);

} // namespace kernel
