// The choice of a card function's configuration entry and the reserve
// behind it.

#include "dev/pccard/pccard_child.h"

#include "sys/bus_if.h"
#include "sys/rman.h"
#include "sys/systm.h"
#include "vlx/vlx_re.h"

namespace kernel {

namespace {

// Routing engines of this type look for a floating I/O range from the
// primary ATA ports up, where their CompactFlash card belongs.
constexpr int RE_TYPE_CF_AT_ATA = 3;
constexpr u_long ATA_PRIMARY_PORT = 0x1f0;

void
release_all(pccard_softc *sc, resource_list *rl)
{
	device_t parent = device_get_parent(sc->dev);
	while (resource_list_entry *rle = rl->first) {
		if (rle->res != nullptr)
			(void)BUS_RELEASE_RESOURCE(parent, sc->dev, rle->type, rle->rid, rle->res);
		rle->res = nullptr;
		resource_list_delete(rl, rle->type, rle->rid);
	}
}

bool
reserve(pccard_softc *sc, resource_list *rl, int type, int rid, u_long start, u_long end,
    u_long count, u_int flags)
{
	int r = rid;
	resource *res = BUS_ALLOC_RESOURCE(device_get_parent(sc->dev), sc->dev, type, &r, start,
	    end, count, flags);
	if (res == nullptr)
		return false;
	resource_list_entry *rle = resource_list_add(rl, type, rid, rman_get_start(res),
	    rman_get_end(res), count);
	rle->res = res;
	return true;
}

// Reserves space i of an entry: a range of len at start, or anywhere
// when start is 0 (from the search start the board gives for ports).
bool
reserve_space(pccard_softc *sc, resource_list *rl, int type, int i, u_long start, u_long len)
{
	u_long end = start != 0 ? start + len - 1 : ~0ul;
	if (start == 0 && type == SYS_RES_IOPORT && vlx_re_type == RE_TYPE_CF_AT_ATA)
		start = ATA_PRIMARY_PORT;
	if (pccard_debug)
		device_printf(sc->dev, "%s rid %d start %lx end %lx\n",
		    type == SYS_RES_IOPORT ? "I/O" : "Memory", i, start, end);
	return len != 0 && reserve(sc, rl, type, i, start, end, len,
	    rman_make_alignment_flags(uint32_t(len)));
}

// Reserves what cfe needs: false, with nothing reserved, when the socket
// cannot give it all.
bool
reserve_entry(pccard_function *pf, pccard_config_entry *cfe, resource_list *rl)
{
	pccard_softc *sc = pf->sc;
	for (int i = 0; i < cfe->num_iospace && i < PCCARD_CFE_MAX_IOSPACE; i++)
		if (!reserve_space(sc, rl, SYS_RES_IOPORT, i, cfe->iospace[i].start,
		    cfe->iospace[i].length))
			return false;
	for (int i = 0; i < cfe->num_memspace && i < PCCARD_CFE_MAX_MEMSPACE; i++)
		if (!reserve_space(sc, rl, SYS_RES_MEMORY, i, cfe->memspace[i].hostaddr,
		    cfe->memspace[i].length))
			return false;
	bool spaces = cfe->num_iospace > 0 || cfe->num_memspace > 0;
	if (!spaces) {
		if (pccard_debug)
			device_printf(sc->dev, "Neither memory nor I/O mapped\n");
		return false;
	}
	if (cfe->irqmask != 0 && !reserve(sc, rl, SYS_RES_IRQ, 0, 0, ~0ul, 1, RF_SHAREABLE))
		return false;
	return true;
}

} // namespace

void
pccard_function_init(pccard_function *pf, pccard_ivar *ivar)
{
	if (pf->flags & PFF_ENABLED) {
		printf("pccard_function_init: function is enabled");
		return;
	}
	for (pccard_config_entry *cfe = pf->cfe_head.first(); cfe != nullptr;
	    cfe = pccard_cfe_list::next(cfe)) {
		if (cfe->iftype != PCCARD_IFTYPE_IO)
			continue;
		if (reserve_entry(pf, cfe, &ivar->resources)) {
			pf->cfe = cfe;
			return;
		}
		device_printf(pf->sc->dev, "Allocation failed for cfe %d\n", cfe->number);
		release_all(pf->sc, &ivar->resources);
	}
}

void
pccard_function_free(pccard_function *pf, pccard_ivar *ivar)
{
	if (pf->flags & PFF_ENABLED) {
		printf("pccard_function_init: function is enabled");
		return;
	}
	for (resource_list_entry *rle = ivar->resources.first; rle != nullptr; rle = rle->link) {
		if (rle->res != nullptr && rman_get_device(rle->res) != pf->sc->dev)
			device_printf(pf->sc->dev, "function_free: Resource still owned by child, "
			    "oops. (type=%d, rid=%d, addr=%lx)\n", rle->type, rle->rid,
			    rman_get_start(rle->res));
	}
	release_all(pf->sc, &ivar->resources);
}

} // namespace kernel
