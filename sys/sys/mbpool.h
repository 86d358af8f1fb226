#pragma once
// Mbuf pools: DMA-able fixed-size chunks that network drivers hand to
// their hardware by a 32-bit handle and attach, once filled, to a packet
// as external storage.

#include "sys/bus_dma.h"
#include "sys/mutex.h"
#include "sys/types.h"

namespace kernel {

struct mbpool_page {
	bus_dmamap_t map;
	bus_addr_t phy;
	void *va;
};

struct mbpool {
	const char *name;
	bus_dma_tag_t dmat;
	u_int max_pages;	// at most MBPOOL_MAX_PAGES
	size_t page_size;
	size_t chunk_size;
	mtx free_lock;
	void *free_list;	// linked through the first word of each free chunk
	u_int npages;
	u_int nchunks;		// per page, 1 .. 512
	mbpool_page pages[];
};

// Each chunk's last four bytes: its number in the page, then the page
// number with the two state flags.
struct mbpool_trailer {
	uint16_t chunk;
	uint16_t page;
};
static_assert(sizeof(mbpool_trailer) == 4);
enum : uint16_t {
	MBP_PAGE_MASK = 0x3fff,
	MBP_ALLOCATED = 0x4000,
	MBP_CARD = 0x8000,	// held by the hardware
};
enum : u_int { MBPOOL_MAX_PAGES = 0x3fff, MBPOOL_MAX_CHUNKS = 512 };

[[nodiscard]] int mbp_create(mbpool **pp, const char *name, bus_dma_tag_t dmat, u_int max_pages,
    size_t page_size, size_t chunk_size);
void mbp_destroy(mbpool *p);
void *mbp_alloc(mbpool *p, bus_addr_t *pa, uint32_t *handle);
void mbp_free(mbpool *p, void *chunk);
void mbp_ext_free(void *chunk, void *pool);
void mbp_card_free(mbpool *p);
void *mbp_get(mbpool *p, uint32_t handle);
void *mbp_get_keep(mbpool *p, uint32_t handle);
void mbp_count(mbpool *p, u_int *used, u_int *card, u_int *free);
void mbp_sync(mbpool *p, uint32_t handle, bus_addr_t off, bus_size_t len, u_int op);

} // namespace kernel
