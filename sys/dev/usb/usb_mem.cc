// DMA memory of the USB controllers. Blocks are never given back: freed
// ones wait on a free list for the next request of about their size.

#include "dev/usb/usb_mem.h"
#include "dev/usb/usbdi.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Serves DMA requests from two free lists, one of whole blocks in multiples of 4096 bytes and one
// of 64-byte fragments. usb_allocmem chooses by size and alignment and gets blocks through
// usb_block_allocmem; usb_freemem reads the block's fragmented mark to pick the list to return to.
// Neither list has a lock of its own, so calls must be serialized by the caller. Memory is zeroed
// only when a block is created, so a slice may hold old bytes.
constexpr uint32_t USB_MEM_SMALL = 64;
constexpr uint32_t USB_MEM_BLOCK = 4096;
constexpr uint32_t USB_MEM_CHUNKS = USB_MEM_BLOCK / USB_MEM_SMALL;

// Lives in the first bytes of the free fragment it describes, so it must fit in 64 bytes and is
// overwritten once the fragment is in use.
struct usb_frag {
	usb_dma_block *block;
	uint32_t offs;
	usb_frag *next;
};

usb_dma_block *usb_blk_freelist;
usb_frag *usb_frag_freelist;

// The one segment of a block's mapping.
void
usb_block_mapped(void *arg, bus_dma_segment_t *segs, int nseg, int error)
{
	auto *b = static_cast<usb_dma_block *>(arg);
	// On failure paddr keeps the 0 it got from M_ZERO, which usb_block_allocmem tests after the
	// load.
	if (error != 0 || nseg != 1) {
		printf("usb: mapping to large\n");
		return;
	}
	b->paddr = segs[0].ds_addr;
}

uint32_t
usb_block_allocmem(uint32_t size, uint32_t align, usb_dma_block **dmap)
{
	for (usb_dma_block **pp = &usb_blk_freelist; *pp != nullptr; pp = &(*pp)->next) {
		usb_dma_block *b = *pp;
		// The upper bound keeps big blocks from going to small requests: for 8192 bytes a block of
		// 12288 is taken, one of 16384 is not.
		if (b->size >= size && b->size < 2 * size && b->align >= align) {
			*pp = b->next;
			*dmap = b;
			return USBD_NORMAL_COMPLETION;
		}
	}
	auto *b = static_cast<usb_dma_block *>(malloc(sizeof(usb_dma_block), M_USB,
	    M_NOWAIT | M_ZERO));
	if (b == nullptr)
		return USBD_NOMEM;
	if (bus_dma_tag_create(nullptr, align, 0, BUS_SPACE_MAXADDR, BUS_SPACE_MAXADDR, nullptr,
	    nullptr, size, 1, size, BUS_DMA_ALLOCNOW, nullptr, nullptr, &b->tag) != 0) {
		free(b, M_USB);
		return USBD_NOMEM;
	}
	if (bus_dmamem_alloc(b->tag, &b->kaddr, BUS_DMA_NOWAIT | BUS_DMA_ZERO, &b->map) != 0) {
		(void)bus_dma_tag_destroy(b->tag);
		free(b, M_USB);
		return USBD_NOMEM;
	}
	if (bus_dmamap_load(b->tag, b->map, b->kaddr, size, usb_block_mapped, b, BUS_DMA_NOWAIT) !=
	    0 || b->paddr == 0) {
		bus_dmamem_free(b->tag, b->kaddr, b->map);
		(void)bus_dma_tag_destroy(b->tag);
		free(b, M_USB);
		return USBD_NOMEM;
	}
	b->size = size;
	b->align = align;
	*dmap = b;
	return USBD_NORMAL_COMPLETION;
}

} // namespace

uint32_t
usb_allocmem(uint32_t size, uint32_t align, usbd_dma_slice *p)
{
	if (align == 0)
		align = 1;
	if (size > USB_MEM_SMALL || align > USB_MEM_SMALL) {
		// 100 bytes become 4096 and 5000 become 8192; 32 bytes aligned to 128 also take a whole
		// 4096-byte block.
		size = (size + USB_MEM_BLOCK - 1) & ~(USB_MEM_BLOCK - 1);
		usb_dma_block *b;
		uint32_t err = usb_block_allocmem(size, align, &b);
		if (err != USBD_NORMAL_COMPLETION)
			return err;
		b->fragmented = 0;
		p->block = b;
		p->offs = 0;
		p->len = size;
		return USBD_NORMAL_COMPLETION;
	}
	if (usb_frag_freelist == nullptr) {
		usb_dma_block *b;
		// A block aligned to 64 and cut at multiples of 64 gives every fragment that alignment.
		uint32_t err = usb_block_allocmem(USB_MEM_BLOCK, USB_MEM_SMALL, &b);
		if (err != USBD_NORMAL_COMPLETION)
			return err;
		b->fragmented = 1;
		for (uint32_t i = 0; i < USB_MEM_CHUNKS; i++) {
			auto *f = reinterpret_cast<usb_frag *>(static_cast<char *>(b->kaddr) +
			    i * USB_MEM_SMALL);
			f->block = b;
			f->offs = i * USB_MEM_SMALL;
			f->next = usb_frag_freelist;
			usb_frag_freelist = f;
		}
	}
	usb_frag *f = usb_frag_freelist;
	usb_frag_freelist = f->next;
	p->block = f->block;
	p->offs = f->offs;
	p->len = USB_MEM_SMALL;
	return USBD_NORMAL_COMPLETION;
}

void
usb_freemem(usbd_dma_slice *p)
{
	if (p->block->fragmented) {
		auto *f = static_cast<usb_frag *>(usb_dma_kaddr(p));
		// The link overwrites the start of the caller's data, so the slice must not be used after
		// this.
		f->block = p->block;
		f->offs = p->offs;
		f->next = usb_frag_freelist;
		usb_frag_freelist = f;
		return;
	}
	p->block->next = usb_blk_freelist;
	usb_blk_freelist = p->block;
}

} // namespace kernel
