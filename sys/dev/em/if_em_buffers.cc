// The buffer rings' DMA maps, shared by the receive and transmit sides.
// A tag that never bounces makes null maps and still counts each one, so
// a map is known to exist by its index below the count made, never by its
// value; the tag can be destroyed only once every map made is.

#include "dev/em/if_em.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"

namespace kernel {

int
em_create_buffer_maps(bus_dma_tag_t tag, em_buffer *area, int count, uint16_t *made)
{
	for (int i = *made; i < count; i++) {
		int error = bus_dmamap_create(tag, 0, &area[i].map);
		if (error != 0) {
			area[i].map = nullptr;
			return error;
		}
		*made = uint16_t(i + 1);
	}
	return 0;
}

void
em_free_buffers(bus_dma_tag_t *tagp, em_buffer **areap, int count, uint16_t *made,
    int sync_op)
{
	bus_dma_tag_t tag = *tagp;
	if (em_buffer *area = *areap) {
		for (int i = 0; i < count; i++) {
			em_buffer *b = &area[i];
			if (b->m_head != nullptr) {
				bus_dmamap_sync(tag, b->map, sync_op);
				bus_dmamap_unload(tag, b->map);
				m_freem(b->m_head);
				b->m_head = nullptr;
			} else if (b->map != nullptr) {
				bus_dmamap_unload(tag, b->map);
			}
			if (i < *made)
				(void)bus_dmamap_destroy(tag, b->map);
			b->map = nullptr;
		}
		free(area, M_DEVBUF);
		*areap = nullptr;
	}
	*made = 0;
	if (tag != nullptr) {
		(void)bus_dma_tag_destroy(tag);
		*tagp = nullptr;
	}
}

} // namespace kernel
