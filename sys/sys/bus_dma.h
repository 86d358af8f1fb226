#pragma once
// Bus DMA: tags describe what a device's DMA engine can reach; maps and
// loads turn kernel buffers, mbuf chains and I/O vectors into physical
// segments, staging through bounce pages what the device cannot reach.
//
// bounce_lock guards every zone's free list and counters, the waiting and
// callback lists and the maps' reservation counts. Deferred loads complete
// from the VM software interrupt with the driver's lock taken through the
// tag's lock function.

#include "sys/types.h"

namespace kernel {

struct mbuf;
struct uio;
struct mtx;
struct pmap;

using bus_addr_t = uint32_t;
using bus_size_t = uint32_t;

enum : int {
	BUS_DMA_WAITOK = 0x00,
	BUS_DMA_NOWAIT = 0x01,
	BUS_DMA_ALLOCNOW = 0x02,
	BUS_DMA_ZERO = 0x08,
	BUS_DMA_COULD_BOUNCE = 0x40,
	BUS_DMA_MIN_ALLOC_COMP = 0x80,
};
enum : int {
	BUS_DMASYNC_PREREAD = 0x1,
	BUS_DMASYNC_POSTREAD = 0x2,
	BUS_DMASYNC_PREWRITE = 0x4,
	BUS_DMASYNC_POSTWRITE = 0x8,
};
constexpr bus_addr_t BUS_SPACE_MAXADDR = 0xffffffff;
constexpr bus_addr_t BUS_SPACE_MAXADDR_24BIT = 0x00ffffff;
constexpr bus_size_t BUS_SPACE_MAXSIZE_32BIT = 0xffffffff;

enum bus_dma_lock_op_t : int { BUS_DMA_LOCK = 1, BUS_DMA_UNLOCK = 2 };

struct bus_dma_segment_t {
	bus_addr_t ds_addr;
	bus_size_t ds_len;
};
static_assert(sizeof(bus_dma_segment_t) == 8);

using bus_dma_filter_t = int(void *arg, bus_addr_t paddr);
using bus_dma_lock_t = void(void *arg, bus_dma_lock_op_t op);
using bus_dmamap_callback_t = void(void *arg, bus_dma_segment_t *segs, int nseg, int error);
using bus_dmamap_callback2_t = void(void *arg, bus_dma_segment_t *segs, int nseg,
    bus_size_t mapsize, int error);

struct bus_dma_tag;
struct bus_dmamap;
struct bounce_zone;
using bus_dma_tag_t = bus_dma_tag *;
using bus_dmamap_t = bus_dmamap *;

struct bus_dma_tag {
	bus_dma_tag_t parent;
	bus_size_t alignment;
	bus_size_t boundary;
	bus_addr_t lowaddr;
	bus_addr_t highaddr;
	bus_dma_filter_t *filter;
	void *filter_arg;
	bus_size_t max_size;
	u_int max_segments;
	bus_size_t max_seg_size;
	int flags;
	int ref_count;
	int map_count;
	bus_dma_lock_t *lock_func;	// taken around a deferred load's callback
	void *lock_arg;
	bus_dma_segment_t *segments;
	kernel::bounce_zone *zone;
};

[[nodiscard]] int bus_dma_tag_create(bus_dma_tag_t parent, bus_size_t alignment,
    bus_size_t boundary, bus_addr_t lowaddr, bus_addr_t highaddr, bus_dma_filter_t *filter,
    void *filterarg, bus_size_t maxsize, int nsegments, bus_size_t maxsegsz, int flags,
    bus_dma_lock_t *lockfunc, void *lockfuncarg, bus_dma_tag_t *dmat);
[[nodiscard]] int bus_dma_tag_destroy(bus_dma_tag_t dmat);
[[nodiscard]] int bus_dmamap_create(bus_dma_tag_t dmat, int flags, bus_dmamap_t *mapp);
[[nodiscard]] int bus_dmamap_destroy(bus_dma_tag_t dmat, bus_dmamap_t map);
[[nodiscard]] int bus_dmamem_alloc(bus_dma_tag_t dmat, void **vaddr, int flags,
    bus_dmamap_t *mapp);
void bus_dmamem_free(bus_dma_tag_t dmat, void *vaddr, bus_dmamap_t map);
int bus_dmamap_load(bus_dma_tag_t dmat, bus_dmamap_t map, void *buf, bus_size_t buflen,
    bus_dmamap_callback_t *callback, void *callback_arg, int flags);
int bus_dmamap_load_mbuf(bus_dma_tag_t dmat, bus_dmamap_t map, mbuf *m0,
    bus_dmamap_callback2_t *callback, void *callback_arg, int flags);
int bus_dmamap_load_mbuf_sg(bus_dma_tag_t dmat, bus_dmamap_t map, mbuf *m0,
    bus_dma_segment_t *segs, int *nsegs, int flags);
int bus_dmamap_load_uio(bus_dma_tag_t dmat, bus_dmamap_t map, uio *uio,
    bus_dmamap_callback2_t *callback, void *callback_arg, int flags);
void _bus_dmamap_unload(bus_dma_tag_t dmat, bus_dmamap_t map);
void _bus_dmamap_sync(bus_dma_tag_t dmat, bus_dmamap_t map, int op);
static inline void bus_dmamap_unload(bus_dma_tag_t t, bus_dmamap_t m)
{ if (m != nullptr) _bus_dmamap_unload(t, m); }
static inline void bus_dmamap_sync(bus_dma_tag_t t, bus_dmamap_t m, int op)
{ if (m != nullptr) _bus_dmamap_sync(t, m, op); }
void busdma_lock_mutex(void *arg, bus_dma_lock_op_t op);
void dflt_lock(void *arg, bus_dma_lock_op_t op);
void init_bounce_pages(void *);

// Counters of the bounce zones (tests and sysctls).
int busdma_total_bpages();
int bounce_zone_free_bpages(bus_dma_tag_t dmat);

// The machine's half: address translation and physically contiguous
// memory (an i386 file and a host file provide them).
vm_paddr_t busdma_kvtop(vm_offset_t va);
vm_paddr_t busdma_uvtop(pmap *pm, vm_offset_t va);
// The top of physical memory in bytes.
uint64_t busdma_physmem_top();
void *busdma_contig_alloc(u_long size, int mflags, vm_paddr_t low, vm_paddr_t high,
    u_long alignment, u_long boundary);
void busdma_contig_free(void *addr, u_long size);

} // namespace kernel
