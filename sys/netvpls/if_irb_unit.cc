// The IRB module's records of its units and its registration.

#include "netvpls/if_irb_var.h"
#include "netpfe/peer/if_pfe_ttp.h"

#include "net/rnh/rt_irb_mnh.h"
#include "netpfe/if/if_pfe_ctx.h"
#include "netpfe/if/if_pfe_ifd.h"
#include "sys/errno.h"
#include "sys/itable.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/module.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

// Keeps one irb_unit record per IRB unit, found by ifl index, along with the tables and settings
// the rest of the module shares. On attach the tables and hooks are set up first, then the
// resolvers, and the media type is registered last. Other code reaches the records through
// irb_unit_get or through the hooks in irb_unit_ops.
ifd *the_irbifd;
int irb_kernel_debug;
patroot irb_mac_root;
itable32 *irb_nhid_table;

namespace {

// IRB unit records by ifl index; made on first use.
itable32 *irb_unit_table;

// May return null when the table cannot be created; the next call tries again.
itable32 *
unit_table()
{
	if (irb_unit_table == nullptr)
		irb_unit_table = itable32_create(0, 0);
	return irb_unit_table;
}

bool
unit_table_index(const ifl *l, uint16_t *index)
{
	const irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return false;
	*index = u->iu_rtb_index;
	return true;
}

const uint8_t *
unit_bridge_vtag(const ifl *l, int *count)
{
	return vpls_get_bridge_vtag_from_irb(l, count);
}

i802_filter *
unit_filter(const ifl *l)
{
	irb_unit *u = irb_unit_get(l);
	return u != nullptr ? &u->iu_filter : nullptr;
}

const irb_unit_hooks irb_module_hooks = {unit_table_index, irb_unit_any_l2, irb_unit_mnh_head,
    unit_bridge_vtag, unit_filter};

const char *const irb_prefixes[1] = {"irb"};

int
irb_attach()
{
	// Must come first: the resolvers feed next hops into the tables made here.
	irb_initialize();
	irb_install_resolvers();
	return if_pfe_media_register(&ifd_irb_add, irb_prefixes, 1, irb_ifd_add, nullptr);
}

} // namespace

ifl *
irb_ifl_by_index(uint32_t iflidx)
{
	ifl *l = iflidx != 0 ? ifl_by_index(iflidx) : nullptr;
	return l != nullptr && l->ifl_ifd != nullptr && l->ifl_ifd->ifd_type == IRB_PORT_TYPE
	    ? l : nullptr;
}

irb_unit *
irb_unit_get(const ifl *l)
{
	// Checks that the index still leads back to this very ifl, so a record is not returned for an
	// ifl whose index now belongs to another.
	if (l == nullptr || irb_unit_table == nullptr || irb_ifl_by_index(l->ifl_index) != l)
		return nullptr;
	return static_cast<irb_unit *>(itable32_lookup(irb_unit_table, l->ifl_index));
}

// Makes the record unbound, with its filter built from mac. On any failure nothing stays allocated
// or in the table.
int
irb_unit_add(ifl *l, const uint8_t *mac)
{
	if (l == nullptr || mac == nullptr || irb_ifl_by_index(l->ifl_index) != l)
		return EINVAL;
	if (irb_unit_get(l) != nullptr)
		return EEXIST;
	itable32 *t = unit_table();
	if (t == nullptr)
		return ENOMEM;
	auto *u = static_cast<irb_unit *>(malloc(sizeof(irb_unit), M_DEVBUF, M_NOWAIT | M_ZERO));
	if (u == nullptr)
		return ENOMEM;
	// Kept in the record because irb_unit_delete removes the table entry by it.
	u->iu_iflidx = l->ifl_index;
	u->iu_rtb_index = IRB_RTB_NONE;
	snprintf(u->iu_name, sizeof(u->iu_name), "%s.%u", l->ifl_ifd->ifd_name, l->ifl_unit);
	int error = i802_filter_init(&u->iu_filter, mac, M_NOWAIT);
	if (error != 0) {
		if (irb_kernel_debug)
			kern_log(LOG_ERR, "%s: Failed to init. dest filter for %02x:%02x:%02x:%02x:%02x:%02x\n",
			    u->iu_name, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
		free(u, M_DEVBUF);
		return error;
	}
	error = itable32_insert(t, u, l->ifl_index);
	if (error != 0) {
		i802_filter_free(&u->iu_filter);
		free(u, M_DEVBUF);
		return error;
	}
	l->ifl_bandwidth = IRB_DEFAULT_BANDWIDTH;
	// A new unit is hard down until one of its layer-2 units is usable.
	if (!(l->ifl_flags & IRB_IFL_HARDDOWN)) {
		// The handler runs only if the flag changes here; a unit already hard down gets no call.
		l->ifl_flags |= IRB_IFL_HARDDOWN;
		irb_ifl_handle_state_change(l, 1);
	}
	return 0;
}

uint32_t
irb_unit_fam_mtu(const irb_unit *u, uint8_t af)
{
	// Family 0 is refused because the record starts zeroed, so an unused slot would match it.
	if (u == nullptr || af == 0)
		return 0;
	for (const irb_fam_mtu &m : u->iu_fam_mtu)
		if (m.fm_af == af)
			return m.fm_mtu;
	return 0;
}

void
irb_unit_delete(ifl *l)
{
	// Call this while the ifl can still be found by its index; after that the lookup yields null
	// and nothing is freed.
	irb_unit *u = irb_unit_get(l);
	if (u == nullptr)
		return;
	itable32_remove(irb_unit_table, u->iu_iflidx);
	i802_filter_free(&u->iu_filter);
	free(u, M_DEVBUF);
}

// Can run repeatedly, since irb_find_nhid_node also calls it when the next hop table is missing.
// Only absent tables are made.
void
irb_initialize()
{
	if (irb_nhid_table == nullptr)
		irb_nhid_table = itable32_create(0, 0);
	if (irb_mac_root.key_bytes == 0)
		patricia_root_init(&irb_mac_root, false, IRB_MAC_KEYLEN, 0);
	(void)unit_table();
	irb_unit_ops = &irb_module_hooks;
	if_pfe_irb_append_rewrite = irb_append_rewrite_info;
	int error = vpls_register_ifl_record_cb(irb_vpls_ifl_record, nullptr, 1);
	// EEXIST means an earlier run has already registered the callback.
	if (error != 0 && error != EEXIST)
		kern_log(LOG_ERR, "%s: cannot register the VPLS instance callback (%d)\n",
		    "irb_initialize", error);
}

int
if_irb_modevent(module *, int event, void *)
{
	return if_pfe_module_event("if_irb", event, irb_attach);
}

namespace {
moduledata_t if_irb_mod = {"if_irb", if_irb_modevent, nullptr};
} // namespace

} // namespace kernel

DECLARE_MODULE(if_irb, ::kernel::if_irb_mod, ::kernel::SI_SUB_PSEUDO, ::kernel::SI_ORDER_ANY);
MODULE_VERSION(if_irb, 1);
