// The "orm" driver of the ISA bus: scans the memory hole between 0xa0000
// and 0x100000 for option ROMs (the video BIOS, boot ROMs of cards) and
// holds the memory they occupy, so that no other device is given it.

#include "sys/bus_private.h"
#include "sys/errno.h"
#include "sys/rman.h"
#include "sys/systm.h"
#include "isa/isavar.h"

namespace kernel {

namespace {

constexpr u_long IOMEM_START = 0x0a0000;
constexpr u_long IOMEM_END = 0x100000;
constexpr u_long IOMEM_STEP = 0x000800;	// ROMs start on 2 KiB boundaries
constexpr int MAX_ROMS = 16;
constexpr uint32_t ORM_ID = 0x00004d3e;	// ORM0000

struct orm_softc {
	int rnum;
	int rid[MAX_ROMS];
	resource *res[MAX_ROMS];
};

isa_pnp_id orm_ids[] = {
	{ORM_ID, nullptr},
	{0, nullptr},
};

// The first three bytes of the chunk at addr: the signature and the length
// in 512-byte units. False when the chunk cannot be mapped.
bool
orm_peek(device_t child, int rid, u_long addr, uint8_t head[3])
{
	if (bus_set_resource(child, SYS_RES_MEMORY, rid, addr, IOMEM_STEP) != 0)
		return false;
	int r = rid;
	resource *res = bus_alloc_resource(child, SYS_RES_MEMORY, &r, 0ul, ~0ul, 1, RF_ACTIVE);
	if (res == nullptr) {
		bus_delete_resource(child, SYS_RES_MEMORY, rid);
		return false;
	}
	auto *va = static_cast<const volatile uint8_t *>(rman_get_virtual(res));
	bool ok = va != nullptr;
	for (int i = 0; ok && i < 3; i++)
		head[i] = va[i];
	(void)bus_release_resource(child, SYS_RES_MEMORY, r, res);
	bus_delete_resource(child, SYS_RES_MEMORY, rid);
	return ok;
}

} // namespace

void
orm_identify(driver_t *driver, device_t isa)
{
	device_t child = BUS_ADD_CHILD(isa, ISA_ORDER_SENSITIVE, "orm", -1);
	if (child == nullptr)
		return;
	if (device_set_driver(child, driver) != 0) {
		(void)device_delete_child(isa, child);
		return;
	}
	(void)BUS_WRITE_IVAR(isa, child, ISA_IVAR_LOGICALID, ORM_ID);
	(void)BUS_WRITE_IVAR(isa, child, ISA_IVAR_VENDORID, ORM_ID);
	auto *sc = static_cast<orm_softc *>(device_get_softc(child));
	sc->rnum = 0;
	u_long chunk = IOMEM_START;
	while (chunk < IOMEM_END) {
		int rid = sc->rnum;
		uint8_t head[3];
		if (!orm_peek(child, rid, chunk, head) || head[0] != 0x55 || head[1] != 0xaa ||
		    (head[2] & 0x03) != 0) {
			chunk += IOMEM_STEP;
			continue;
		}
		u_long size = u_long(head[2]) * 512;
		// The device holds 16 ROMs; any further one is left unreserved.
		if (sc->rnum == MAX_ROMS || size == 0 || chunk + size > IOMEM_END) {
			chunk += IOMEM_STEP;
			continue;
		}
		resource *res = nullptr;
		if (bus_set_resource(child, SYS_RES_MEMORY, rid, chunk, size) == 0)
			res = bus_alloc_resource(child, SYS_RES_MEMORY, &rid, 0ul, ~0ul, 1, 0);
		if (res == nullptr) {
			bus_delete_resource(child, SYS_RES_MEMORY, rid);
			chunk += IOMEM_STEP;
			continue;
		}
		sc->rid[sc->rnum] = rid;
		sc->res[sc->rnum] = res;
		sc->rnum++;
		chunk += size;
	}
	if (sc->rnum == 0)
		(void)device_delete_child(isa, child);
	else
		device_set_desc(child, sc->rnum == 1 ? "ISA Option ROM" : "ISA Option ROMs");
}

int
orm_probe(device_t dev)
{
	return ISA_PNP_PROBE(device_get_parent(dev), dev, orm_ids);
}

int
orm_attach(device_t)
{
	return 0;
}

int
orm_detach(device_t dev)
{
	auto *sc = static_cast<orm_softc *>(device_get_softc(dev));
	for (int i = 0; i < sc->rnum; i++)
		(void)bus_release_resource(dev, SYS_RES_MEMORY, sc->rid[i], sc->res[i]);
	sc->rnum = 0;
	return 0;
}

namespace {

kobj_method orm_methods[] = {
	KOBJMETHOD(device_identify, orm_identify),
	KOBJMETHOD(device_probe, orm_probe),
	KOBJMETHOD(device_attach, orm_attach),
	KOBJMETHOD(device_detach, orm_detach),
	KOBJMETHOD_END,
};

} // namespace

devclass_t orm_devclass;
constinit driver_t orm_driver = {"orm", orm_methods, sizeof(orm_softc), nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(orm, isa, ::kernel::orm_driver, ::kernel::orm_devclass, nullptr, nullptr);
