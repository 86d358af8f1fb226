// The ranges and interrupt a card function's child takes from its bus.

#include "dev/pccard/pccard_child.h"

#include "sys/bus_if.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The cast is unchecked, so child must be a device whose ivars are a pccard_ivar; allocation and
// release test the parent before they come here.
pccard_ivar *
ivar_of(device_t child)
{
	return static_cast<pccard_ivar *>(device_get_ivars(child));
}

} // namespace

// Hands the child a range that the bus holds in its own name. The rman device tells who has it:
// dev while it is only reserved, child while the driver uses it. The list entry points at the
// range in both states.
resource *
pccard_alloc_resource(device_t dev, device_t child, int type, int *rid, u_long start,
    u_long end, u_long count, u_int flags)
{
	// A request from further down the tree goes up unchanged, since the list used below belongs to
	// a direct child.
	if (device_get_parent(child) != dev)
		return BUS_ALLOC_RESOURCE(device_get_parent(dev), child, type, rid, start, end,
		    count, flags);
	// A request for 0 to ~0ul with count 1 names no range of its own, so it is refused when the
	// list has no entry for the rid.
	bool isdefault = start == 0 && end == ~0ul && count == 1;
	resource_list *rl = &ivar_of(child)->resources;
	resource_list_entry *rle = resource_list_find(rl, type, *rid);
	if (rle == nullptr && isdefault)
		return nullptr;
	if (rle == nullptr || rle->res == nullptr) {
		// The reserve is made for dev and without RF_ACTIVE; activation waits until the child owns
		// the range.
		resource *r = BUS_ALLOC_RESOURCE(device_get_parent(dev), dev, type, rid, start, end,
		    count, flags & ~u_int(RF_ACTIVE));
		if (r == nullptr) {
			device_printf(dev, "WARNING: Resource not reserved by pccard\n");
			return nullptr;
		}
		if (rle == nullptr)
			rle = resource_list_add(rl, type, *rid, rman_get_start(r), rman_get_end(r),
			    count);
		rle->res = r;
	}
	resource *r = rle->res;
	// An owner other than dev means the range is already handed out, so a second allocation of the
	// same rid fails until the first is released.
	if (rman_get_device(r) != dev)
		return nullptr;
	rman_set_device(r, child);
	if ((flags & RF_ACTIVE) && BUS_ACTIVATE_RESOURCE(dev, child, type, *rid, r) != 0) {
		rman_set_device(r, dev);	// stays reserved for the function
		return nullptr;
	}
	return r;
}

// Gives the range back to dev but keeps the entry and its reserve, so the next allocation of this
// rid finds the same range. It goes back to the parent bus in drop_reserve.
int
pccard_release_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	if (device_get_parent(child) != dev)
		return BUS_RELEASE_RESOURCE(device_get_parent(dev), child, type, rid, r);
	resource_list_entry *rle = resource_list_find(&ivar_of(child)->resources, type, rid);
	if (rle == nullptr) {
		device_printf(dev, "Allocated resource not found, %d %x %lx %lx\n", type, rid,
		    rman_get_start(r), rman_get_size(r));
		return ENOENT;
	}
	if (rle->res == nullptr) {
		device_printf(dev, "Allocated resource not recorded\n");
		return ENOENT;
	}
	// Deactivation comes before the change of owner: if it fails, the child still owns the range
	// and gets the error.
	if (rman_get_flags(r) & RF_ACTIVE) {
		int error = BUS_DEACTIVATE_RESOURCE(dev, child, type, rid, r);
		if (error != 0)
			return error;
	}
	rman_set_device(r, dev);
	return 0;
}

int
pccard_activate_resource(device_t dev, device_t child, int type, int rid, resource *r)
{
	pccard_softc *sc = static_cast<pccard_softc *>(device_get_softc(dev));
	// On a multi-function card the function's I/O base is adjusted to the range before the range
	// is activated.
	if (type == SYS_RES_IOPORT && device_get_parent(child) == dev && pccard_mfc(sc))
		pccard_mfc_adjust_iobase(pccard_child_function(child), rman_get_start(r),
		    rman_get_size(r));
	return bus_generic_activate_resource(dev, child, type, rid, r);
}

namespace {

bool
rid_allowed(int type, int rid)
{
	switch (type) {
	case SYS_RES_IOPORT: return rid >= 0 && rid <= 1;
	case SYS_RES_MEMORY: return rid >= 0 && rid <= 4;
	case SYS_RES_IRQ: return rid == 0;
	default: return false;	// DMA requests among them
	}
}

// Drops the reserve behind an entry; false when the driver holds it.
bool
drop_reserve(device_t dev, resource_list_entry *rle)
{
	if (rle->res == nullptr)
		return true;
	if (rman_get_device(rle->res) != dev)
		return false;
	(void)BUS_RELEASE_RESOURCE(device_get_parent(dev), dev, rle->type, rle->rid, rle->res);
	// The entry stays listed with nothing behind it; the callers then refill or delete it.
	rle->res = nullptr;
	return true;
}

} // namespace

// Moves a rid to a new range. The old reserve is dropped first, as the two ranges may overlap and
// the new one could then not be had.
int
pccard_set_resource(device_t dev, device_t child, int type, int rid, u_long start,
    u_long count)
{
	// The last test catches wraparound: start ~0ul with count 2 ends at 0, below start, while
	// count 1 ends at ~0ul and passes.
	if (!rid_allowed(type, rid) || count == 0 || start + count - 1 < start)
		return EINVAL;
	resource_list *rl = &ivar_of(child)->resources;
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	bool had = rle != nullptr && rle->res != nullptr;
	// Saved here because resource_list_add overwrites the range in the entry.
	u_long old_start = had ? rle->start : 0, old_count = had ? rle->count : 0;
	if (rle != nullptr && !drop_reserve(dev, rle))
		return EBUSY;
	rle = resource_list_add(rl, type, rid, start, start + count - 1, count);
	int r = rid;
	rle->res = BUS_ALLOC_RESOURCE(device_get_parent(dev), dev, type, &r, start,
	    start + count - 1, count, 0);
	if (rle->res != nullptr)
		return 0;
	if (had) {
		// The range the child had stays its range.
		rle = resource_list_add(rl, type, rid, old_start, old_start + old_count - 1,
		    old_count);
		rle->res = BUS_ALLOC_RESOURCE(device_get_parent(dev), dev, type, &r, old_start,
		    old_start + old_count - 1, old_count, 0);
	}
	// Taking the old range back can fail too; the entry is then deleted rather than left without a
	// range.
	if (rle->res == nullptr)
		resource_list_delete(rl, type, rid);
	// Returned even when the old range was restored, since the new one was not set.
	return ENOMEM;
}

resource_list *
pccard_get_resource_list(device_t, device_t child)
{
	return &ivar_of(child)->resources;
}

void
pccard_delete_resource(device_t dev, device_t child, int type, int rid)
{
	resource_list *rl = &ivar_of(child)->resources;
	resource_list_entry *rle = resource_list_find(rl, type, rid);
	// An entry whose range the driver still holds is left as it is.
	if (rle != nullptr && drop_reserve(dev, rle))
		resource_list_delete(rl, type, rid);
}

// The parent bus is given pccard_intr with the function as its argument, while the driver's
// handler and argument are kept in the function. There is one slot per function, so a second
// handler panics.
int
pccard_setup_intr(device_t dev, device_t child, resource *irq, int flags, driver_intr_t intr,
    void *arg, void **cookiep)
{
	pccard_function *pf = pccard_child_function(child);
	if (pf->intr_handler != nullptr)
		panic("Only one interrupt handler per function allowed");
	void *cookie = nullptr;
	int error = BUS_SETUP_INTR(device_get_parent(dev), child, irq, flags, pccard_intr, pf,
	    &cookie);
	if (error != 0)
		return error;
	pf->intr_handler = intr;
	pf->intr_handler_arg = arg;
	pf->intr_handler_cookie = cookie;
	pf->intr_res = irq;
	// The enable bit is set once the handler is recorded; the read before the write keeps the
	// other option bits.
	if (pccard_mfc(pf->sc))
		pccard_ccr_write(pf, PCCARD_CCR_OPTION, uint8_t(pccard_ccr_read(pf,
		    PCCARD_CCR_OPTION) | PCCARD_CCR_OPTION_IREQ_ENABLE));
	*cookiep = pf;
	return 0;
}

int
pccard_teardown_intr(device_t dev, device_t child, resource *irq, void *)
{
	pccard_function *pf = pccard_child_function(child);
	// The reverse of setup: the card's enable bit is cleared before the handler is taken away.
	if (pccard_mfc(pf->sc))
		pccard_ccr_write(pf, PCCARD_CCR_OPTION, uint8_t(pccard_ccr_read(pf,
		    PCCARD_CCR_OPTION) & ~PCCARD_CCR_OPTION_IREQ_ENABLE));
	int error = BUS_TEARDOWN_INTR(device_get_parent(dev), child, irq,
	    pf->intr_handler_cookie);
	if (error != 0)
		return error;
	pf->intr_handler = nullptr;
	pf->intr_handler_arg = nullptr;
	pf->intr_handler_cookie = nullptr;
	pf->intr_res = nullptr;
	return 0;
}

} // namespace kernel
