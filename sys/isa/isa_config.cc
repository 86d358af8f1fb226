// Plug-and-play configurations of ISA children: a card brings a list of
// resource sets it can be switched to, and the bus places it in the first
// one whose ranges and lines are all free, trying each range's starts in
// steps of its alignment and each mask's lines from the lowest.

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/systm.h"
#include "isa/isa_config.h"

namespace kernel {

namespace {

isa_child_info *
isa_info(device_t child)
{
	return static_cast<isa_child_info *>(device_get_ivars(child));
}

bool
range_is_fixed(const isa_range &r)
{
	return r.ir_size == 0 || r.ir_end == r.ir_start + r.ir_size - 1;
}

bool
mask_is_fixed(uint32_t mask)
{
	return mask == 0 || (mask & (mask - 1)) == 0;
}

void
release_all(device_t child, int type, resource **res, int n)
{
	for (int i = 0; i < n; i++)
		if (res[i] != nullptr)
			(void)bus_release_resource(child, type, i, res[i]);
}

// Finds a free start for every range of one kind; on success result holds
// the ranges found. The trial allocations are released again either way.
bool
isa_find_ranges(device_t child, int type, const isa_range *want, int nwant,
    isa_range *result)
{
	for (int i = 0; i < ISA_NRES; i++)
		bus_delete_resource(child, type, i);
	resource *res[ISA_NRES] = {};
	bool ok = true;
	for (int i = 0; i < nwant && ok; i++) {
		const isa_range &r = want[i];
		result[i] = isa_range{};
		if (r.ir_size == 0)
			continue;
		bool found = false;
		for (uint32_t start = r.ir_start; start + r.ir_size - 1 <= r.ir_end;
		    start += r.ir_align) {
			// A range whose last byte would wrap past the top has no fit.
			if (start + r.ir_size - 1 < start ||
			    (type == SYS_RES_MEMORY && start + r.ir_size == 0))
				break;
			if (bus_set_resource(child, type, i, start, r.ir_size) != 0)
				break;
			int rid = i;
			res[i] = bus_alloc_resource(child, type, &rid, 0, ~0UL, 1,
			    rman_make_alignment_flags(r.ir_align));
			if (res[i] != nullptr) {
				result[i] = {start, start + r.ir_size - 1, r.ir_size, r.ir_align};
				found = true;
				break;
			}
			// Without an alignment the next start would be the same one.
			if (r.ir_align == 0 || start + r.ir_align < start)
				break;
		}
		ok = found;
	}
	release_all(child, type, res, nwant);
	return ok;
}

// Picks one free line of every mask, lowest first; result holds 1 << line.
bool
isa_find_lines(device_t child, int type, const uint32_t *want, int nwant, uint32_t *result)
{
	for (int i = 0; i < ISA_NRES; i++)
		bus_delete_resource(child, type, i);
	resource *res[ISA_NRES] = {};
	bool ok = true;
	for (int i = 0; i < nwant && ok; i++) {
		result[i] = 0;
		if (want[i] == 0)
			continue;
		bool found = false;
		for (int line = 0; line < 32 && !found; line++) {
			if ((want[i] & (1u << line)) == 0)
				continue;
			if (bus_set_resource(child, type, i, u_long(line), 1) != 0)
				break;
			int rid = i;
			res[i] = bus_alloc_resource(child, type, &rid, 0, ~0UL, 1, 0);
			if (res[i] != nullptr) {
				result[i] = 1u << line;
				found = true;
			}
		}
		ok = found;
	}
	release_all(child, type, res, nwant);
	return ok;
}

bool
counts_fit(const isa_configuration &c)
{
	return c.ic_nmem >= 0 && c.ic_nmem <= ISA_NMEM && c.ic_nport >= 0 &&
	    c.ic_nport <= ISA_NPORT && c.ic_nirq >= 0 && c.ic_nirq <= ISA_NIRQ &&
	    c.ic_ndrq >= 0 && c.ic_ndrq <= ISA_NDRQ;
}

} // namespace

int
isa_add_config(device_t, device_t child, int priority, isa_configuration *config)
{
	isa_child_info *info = isa_info(child);
	if (!counts_fit(*config))
		return EINVAL;
	auto *entry = static_cast<isa_config_entry *>(malloc(sizeof(isa_config_entry),
	    M_DEVBUF, M_NOWAIT));
	if (entry == nullptr)
		return ENOMEM;
	entry->ice_priority = priority;
	entry->ice_config = *config;
	// After the entries of equal priority, before the first greater one.
	isa_config_entry *at = info->configs.first();
	while (at != nullptr && at->ice_priority <= priority)
		at = isa_config_list::next(at);
	if (at != nullptr)
		isa_config_list::insert_before(at, entry);
	else
		info->configs.insert_tail(entry);
	if (isa_has_single_config(child))
		info->config_attributes &= ~ISACFGATTR_MULTI;
	else
		info->config_attributes |= ISACFGATTR_MULTI;
	return 0;
}

void
isa_set_config_callback(device_t, device_t child, isa_config_cb *fn, void *arg)
{
	isa_child_info *info = isa_info(child);
	info->config_callback = fn;
	info->config_argument = arg;
}

bool
isa_has_single_config(device_t child)
{
	isa_child_info *info = isa_info(child);
	isa_config_entry *first = info->configs.first();
	if (first == nullptr || isa_config_list::next(first) != nullptr)
		return false;
	const isa_configuration &c = first->ice_config;
	for (int i = 0; i < c.ic_nmem; i++)
		if (!range_is_fixed(c.ic_mem[i]))
			return false;
	for (int i = 0; i < c.ic_nport; i++)
		if (!range_is_fixed(c.ic_port[i]))
			return false;
	for (int i = 0; i < c.ic_nirq; i++)
		if (!mask_is_fixed(c.ic_irqmask[i]))
			return false;
	for (int i = 0; i < c.ic_ndrq; i++)
		if (!mask_is_fixed(c.ic_drqmask[i]))
			return false;
	return true;
}

bool
isa_assign_resources(device_t child)
{
	isa_child_info *info = isa_info(child);
	auto *found = static_cast<isa_configuration *>(malloc(sizeof(isa_configuration),
	    M_DEVBUF, M_NOWAIT | M_ZERO));
	if (found == nullptr)
		return false;
	const char *reason = "Empty ISA id_configs";
	for (isa_config_entry *e = info->configs.first(); e != nullptr;
	    e = isa_config_list::next(e)) {
		const isa_configuration &c = e->ice_config;
		*found = isa_configuration{};
		found->ic_nmem = c.ic_nmem;
		found->ic_nport = c.ic_nport;
		found->ic_nirq = c.ic_nirq;
		found->ic_ndrq = c.ic_ndrq;
		if (!isa_find_ranges(child, SYS_RES_MEMORY, c.ic_mem, c.ic_nmem, found->ic_mem)) {
			reason = "memory";
			continue;
		}
		if (!isa_find_ranges(child, SYS_RES_IOPORT, c.ic_port, c.ic_nport,
		    found->ic_port)) {
			reason = "port";
			continue;
		}
		if (!isa_find_lines(child, SYS_RES_IRQ, c.ic_irqmask, c.ic_nirq,
		    found->ic_irqmask)) {
			reason = "irq";
			continue;
		}
		if (!isa_find_lines(child, SYS_RES_DRQ, c.ic_drqmask, c.ic_ndrq,
		    found->ic_drqmask)) {
			reason = "drq";
			continue;
		}
		if (info->config_callback == nullptr) {
			reason = "no callback";
			continue;
		}
		info->config_callback(info->config_argument, found, 1);
		free(found, M_DEVBUF);
		return true;
	}
	device_t bus = device_get_parent(child);
	bus_print_child_header(bus, child);
	printf(" can't assign resources (%s)\n", reason);
	if (bootverbose)
		BUS_PRINT_CHILD(bus, child);
	*found = isa_configuration{};
	if (info->config_callback != nullptr)
		info->config_callback(info->config_argument, found, 0);
	free(found, M_DEVBUF);
	device_disable(child);
	return false;
}

} // namespace kernel
