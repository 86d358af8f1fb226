// Media modules plug into the engine layer here: their message blocks,
// their module events, and the PFE context each of their devices carries.

#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ctlr.h"
#include "sys/errno.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

MALLOC_DEFINE(M_PFECTX, "pfectx", "forwarding-engine device contexts");

const if_pfe_msg_entry *if_pfe_msg_block[IF_PFE_MSG_SLOTS];

void
if_pfe_msg_register(const if_pfe_msg_entry *block)
{
	if (block == nullptr)
		return;
	for (const if_pfe_msg_entry *e = block; e->pm_subtype >= 1 && e->pm_subtype < 176; e++)
		if_pfe_msg_block[e->pm_subtype] = e;
}

int
if_pfe_module_event(const char *name, int event, int (*attach)())
{
	switch (event) {
	case MOD_LOAD:
		return attach != nullptr ? attach() : 0;
	case MOD_UNLOAD:
		printf("%s module unload - not possible for this module type\n", name);
		return EINVAL;
	default:
		return EOPNOTSUPP;
	}
}

int
if_pfe_context_alloc(ifd *d, const if_pfe_driver *drv, uint32_t size)
{
	if (d == nullptr || d->ifd_pfe_context != nullptr)
		return EINVAL;
	if (size < sizeof(if_pfe_context))
		size = sizeof(if_pfe_context);
	auto *c = static_cast<if_pfe_context *>(malloc(size, M_PFECTX, M_WAITOK | M_ZERO));
	if (c == nullptr)
		return ENOMEM;
	c->pc_driver = drv;
	c->pc_size = size;
	d->ifd_pfe_context = c;
	return 0;
}

void
if_pfe_context_free(ifd *d)
{
	if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr)
		return;
	ifd_q_stats_free(c);
	ifd_lsi_stats_free(c);
	if_pfe_ctlr_chan_release_unpublished(d);
	if_pfe_free_ifc(c);
	if_pfe_ctlr_media_delete(c);
	if (c->pc_ka != nullptr)
		free(c->pc_ka, M_PFECTX);
	if_pfe_counters_block_free(c->pc_tmp);
	if_pfe_counters_block_free(c->pc_rpfe);
	if (c->pc_buffer != nullptr)
		free(c->pc_buffer, M_PFECTX);
	if (c->pc_stat_tlv != nullptr)
		free(c->pc_stat_tlv, M_PFECTX);
	free(c, M_PFECTX);
	d->ifd_pfe_context = nullptr;
}

bool
if_pfe_traced(const ifd *d, uint32_t bit)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	return c != nullptr && (c->pc_opts.po_trace & bit) != 0;
}

int
if_pfe_driver_ifdconfig_tlv(ifd *d, const if_tlv *tlv)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_driver == nullptr || c->pc_driver->ifdconfig_tlv == nullptr)
		return EINVAL;
	return c->pc_driver->ifdconfig_tlv(d, tlv);
}

int
if_pfe_driver_iflstat_ipc(ifd *d, ifl *l, void *reply, int index)
{
	const if_pfe_context *c = if_pfe_ctx(d);
	if (c == nullptr || c->pc_driver == nullptr || c->pc_driver->iflstat_ipc == nullptr)
		return EINVAL;
	return c->pc_driver->iflstat_ipc(d, l, reply, index);
}

} // namespace kernel
