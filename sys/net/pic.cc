// The PIC table and the binding of devices to their PICs.

#include "net/if_var.h"
#include "net/if_wan_media.h"
#include "net/pic.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_PIC, "pic", "PIC records");

// The table has the product's FPC slot count (vlx_router_max_fpc_slots),
// set by product identification before the table is made.
pic **pic_table;
void (*pic_pfe_change)(pic *p);

void
pic_table_init(void *)
{
	if (pic_table != nullptr)
		return;
	pic_table = static_cast<pic **>(malloc(vlx_router_max_fpc_slots * PIC_PER_FPC *
	    sizeof(pic *), M_PIC, M_WAITOK | M_ZERO));
	KASSERT(pic_table != nullptr, ("pic_table != NULL"));
}
SYSINIT(pic_table_init, SI_SUB_CONFIGURE, SI_ORDER_ANY, pic_table_init, nullptr);

pic *
pic_find(uint32_t fpc, uint32_t slot)
{
	KASSERT(pic_table != nullptr, ("pic_table != NULL"));
	if (fpc >= vlx_router_max_fpc_slots || slot >= PIC_PER_FPC)
		return nullptr;
	return pic_table[fpc * PIC_PER_FPC + slot];
}

pic *
pic_alloc(uint32_t fpc, uint32_t slot, size_t size)
{
	if (fpc >= vlx_router_max_fpc_slots || slot >= PIC_PER_FPC || size < sizeof(pic) ||
	    pic_find(fpc, slot) != nullptr)
		return nullptr;
	auto *p = static_cast<pic *>(malloc(size, M_PIC, M_WAITOK));
	memset(p, 0, sizeof(pic));
	p->pic_fpc = uint16_t(fpc);
	p->pic_slot = uint16_t(slot);
	pic_table[fpc * PIC_PER_FPC + slot] = p;
	return p;
}

int
pic_dealloc(pic *p)
{
	if (pic_find(p->pic_fpc, p->pic_slot) != p) {
		kern_log(LOG_ERR, "pic entry does not match\n");
		return ENOENT;
	}
	pic_table[p->pic_fpc * PIC_PER_FPC + p->pic_slot] = nullptr;
	free(p, M_PIC);
	return 0;
}

void
pic_kernel_change(pic *p)
{
	if (pic_pfe_change != nullptr)
		pic_pfe_change(p);
}

int
ifd_find_pic(const ifd_config *cfg, pic **out)
{
	if (cfg == nullptr || out == nullptr)
		return EINVAL;
	*out = nullptr;
	switch (cfg->type) {
	case 0: case 29: case 30: case 37: case 79: case 80: case 97: case 104:
		return 0;
	}
	if (cfg->fpc == 255)
		return 0;
	pic *p = pic_find(cfg->fpc, cfg->pic);
	if (p == nullptr || !(p->pic_flags & PIC_ONLINE))
		return ENOENT;
	*out = p;
	return 0;
}

void
ifd_attach_to_pic(pic *p, ifd *d)
{
	if (p == nullptr || d == nullptr)
		return;
	p->pic_busy++;
	if (d->ifd_controller == nullptr)
		p->pic_ntop++;
	p->pic_flags |= PIC_HAS_DEVICES;
	d->ifd_pic = p;
}

void
ifd_detach_from_pic(pic *p, bool top_level)
{
	if (p == nullptr)
		return;
	if (p->pic_busy)
		p->pic_busy--;
	if (top_level && p->pic_ntop)
		p->pic_ntop--;
	if (p->pic_busy == 0)
		p->pic_flags &= ~PIC_HAS_DEVICES;
	pic_kernel_change(p);
}

int
ifget_nic_pic_from_pppoe_ifl(const ifl *l, uint16_t *fpc, uint16_t *slot)
{
	constexpr uint16_t IFD_TYPE_PPPOE = 67;
	if (l == nullptr || l->ifl_ifd == nullptr || l->ifl_ifd->ifd_type != IFD_TYPE_PPPOE)
		return EINVAL;
	const uint32_t under = wan_unit_field(l, &wan_unit::wu_under);
	const ifl *u = under != 0 ? ifl_by_index(under) : nullptr;
	if (u == nullptr || u->ifl_ifd == nullptr) {
		kern_log(LOG_ERR, "%s: no underlying interface for %s.%d\n",
		    "ifget_nic_pic_from_pppoe_ifl", l->ifl_ifd->ifd_name, int(l->ifl_unit));
		return EINVAL;
	}
	*fpc = u->ifl_ifd->ifd_fpc;
	*slot = u->ifl_ifd->ifd_picslot;
	return 0;
}

int
if_pic_can_frag(const ifd *d)
{
	switch (d != nullptr ? d->ifd_pictype : 0) {
	case 619: case 635: case 657: case 660: case 678: case 679: case 680:
		return 1;
	default:
		return 0;
	}
}

} // namespace kernel
