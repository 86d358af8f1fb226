#pragma once
// The PIC table: (FPC slot, PIC slot) to the PIC record the PIC layer
// creates when a card comes up; devices on a PIC are bound to its record.

#include "sys/malloc.h"
#include "sys/types.h"
#include "vlx/vlx_prodinfo.h"

namespace kernel {

struct ifd;
struct ifl;
struct rts_ifstate;

MALLOC_DECLARE(M_PIC);

enum : uint16_t { PIC_ONLINE = 0x1, PIC_HAS_DEVICES = 0x2 };

struct pic {
	uint16_t pic_fpc;
	uint16_t pic_slot;
	uint16_t pic_type;
	uint16_t pic_flags;
	uint16_t pic_busy;	// devices bound to the card; no delete while any is
	uint16_t pic_ntop;
	uint32_t pic_media_word;
	// The card type's own state (the queuing card's channel-map holder),
	// owned and freed by the PIC layer.
	void *pic_serv_options;
	uint16_t pic_info;	// the attribute word of the card's add
	uint8_t pic_mode;	// the card's mode (its class); 4: a services card
	uint8_t pic_pad;
	rts_ifstate *pic_ifs;	// the PIC's ifstate record (type 34)
	uint8_t pic_layer[28];	// the PIC layer's part
};
static_assert(sizeof(pic) == 56);
static_assert(offsetof(pic, pic_serv_options) == 16);

// What a device add names (FPC slot, PIC slot, device type).
struct ifd_config {
	uint8_t fpc;
	uint8_t pic;
	uint16_t type;
};

constexpr int PIC_PER_FPC = 4;
extern pic **pic_table;

void pic_table_init(void *);
pic *pic_find(uint32_t fpc, uint32_t slot);
pic *pic_alloc(uint32_t fpc, uint32_t slot, size_t size);
[[nodiscard]] int pic_dealloc(pic *p);
void pic_kernel_change(pic *p);
[[nodiscard]] int ifd_find_pic(const ifd_config *cfg, pic **out);
void ifd_attach_to_pic(pic *p, ifd *d);
void ifd_detach_from_pic(pic *p, bool top_level);
// The FPC and PIC slots of the device under a unit of the PPPoE device
// (type 67); EINVAL (logged) for another unit or one without its carrier.
[[nodiscard]] int ifget_nic_pic_from_pppoe_ifl(const ifl *l, uint16_t *fpc, uint16_t *slot);
// 1 when the PIC type of the device can fragment what it encapsulates
// (the tunnel units' clear-dont-fragment option needs it), else 0.
int if_pic_can_frag(const ifd *d);
// The PIC layer's publication of a change; absent until it is built.
extern void (*pic_pfe_change)(pic *p);

} // namespace kernel
