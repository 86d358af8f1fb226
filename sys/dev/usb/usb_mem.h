#pragma once
// Memory the host controller reaches by DMA: physically contiguous blocks,
// kept on a free list once taken, and small requests cut from shared
// 4096-byte blocks in 64-byte fragments.

#include "sys/bus_dma.h"
#include "sys/types.h"

namespace kernel {

struct usb_dma_block {
	bus_dma_tag_t tag;
	bus_dmamap_t map;
	void *kaddr;
	uint32_t paddr;
	uint32_t size;
	uint32_t align;
	uint8_t fragmented;
	usb_dma_block *next;		// on the free list
};

struct usbd_dma_slice {
	usb_dma_block *block;
	uint32_t offs;
	uint32_t len;
};

inline void *
usb_dma_kaddr(const usbd_dma_slice *p)
{
	return static_cast<char *>(p->block->kaddr) + p->offs;
}

inline uint32_t
usb_dma_paddr(const usbd_dma_slice *p)
{
	return p->block->paddr + p->offs;
}

// 0 or 5 (no memory).
uint32_t usb_allocmem(uint32_t size, uint32_t align, usbd_dma_slice *p);
void usb_freemem(usbd_dma_slice *p);

} // namespace kernel
