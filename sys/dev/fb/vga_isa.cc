// The VGA adapter's probe and ISA attachment: found once (by the
// console, or by its ISA device, whichever comes first) by testing its
// text window and its CRTC, its modes taken from the BIOS's video
// parameter table, and registered as "vga".

#include "dev/fb/vga.h"
#include "sys/bus.h"
#include "sys/bus_private.h"
#include "sys/device_if.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "isa/isavar.h"
#include "sys/bus_if.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace kernel {

namespace {

constexpr vm_offset_t BDA_MODE = 0x449;
constexpr vm_offset_t BDA_DCC = 0x488;		// the display combination
constexpr vm_offset_t BDA_SAVE_PTR = 0x4a8;
constexpr int RTC_EQUIPMENT = 0x14;

template <typename T>
T
low_mem(vm_offset_t pa)
{
	return *reinterpret_cast<volatile T *>(NEXUS_ISA_HOLE_VA + pa);
}

// A far pointer (offset, segment) as a physical address.
u_int
far_ptr(vm_offset_t pa)
{
	return u_int(low_mem<uint16_t>(pa + 2)) * 16 + low_mem<uint16_t>(pa);
}

bool
in_bios_space(u_int pa, u_int below, u_int top)
{
	return pa <= below || (pa >= 0xa0000 && pa <= top);
}

// The window keeps what is written to it.
bool
window_works(u_int window)
{
	volatile uint16_t *w = reinterpret_cast<volatile uint16_t *>(NEXUS_ISA_HOLE_VA + window);
	uint16_t saved = *w;
	*w = 0xa55a;
	bool ok = *w == 0xa55a;
	*w = saved;
	return ok;
}

// The primary and secondary templates by the BIOS's display combination.
constexpr u_char dcc[16][2] = {
	{0, 4}, {0, 5}, {0, 5}, {0, 5}, {1, 3}, {2, 3}, {4, 0}, {5, 0},
	{5, 0}, {5, 0}, {3, 1}, {3, 2}, {0, 2}, {0, 2}, {0, 2}, {0, 2},
};

// The BIOS's video parameter table, 0 for none: the save pointer and
// the table it names must lie in BIOS space.
u_int
bios_param_table()
{
	u_int save = far_ptr(BDA_SAVE_PTR);
	if (save == 0 || !in_bios_space(save, 0xffc, 0xffffc))
		return 0;
	u_int table = far_ptr(save);
	if (table == 0 || !in_bios_space(table, 0xfc0, 0xfffc0))
		return 0;
	return table;
}

// The adapter is there when its window keeps what is written; an EGA
// whose CRTC index register reads back is a VGA.
int
verify_adapter(video_adapter_t *adp)
{
	if (!window_works(adp->va_window))
		return ENXIO;
	bool reads_back = false;
	if (adp->va_type == KD_EGA) {
		outb(adp->va_crtc_addr, 7);
		reads_back = inb(adp->va_crtc_addr) == 7;
		vga_found.param_table = bios_param_table();
	}
	vga_adapter_kind(adp, reads_back);
	return 0;
}

// The adapters the BIOS set up, once: which kinds by the display
// combination (or the CMOS equipment byte without an EGA or VGA BIOS),
// each kept when its window works; a missing primary leaves the
// secondary as unit 0.
void
probe_adapters()
{
	vga_found.done = true;
	int primary = 0, secondary = 0;
	int equipment = far_ptr(BDA_SAVE_PTR) != 0 ? 0 : (rtcin(RTC_EQUIPMENT) >> 4) & 3;
	switch (equipment) {
	case 0:
		primary = dcc[low_mem<uint8_t>(BDA_DCC) & 0x0f][0];
		secondary = dcc[low_mem<uint8_t>(BDA_DCC) & 0x0f][1];
		break;
	case 1:
		primary = 1;
		break;
	case 2:
		primary = 2;
		break;
	case 3:
		secondary = 2;
		break;
	}
	vga_found.adapter[0] = vga_adapter_templates[primary];
	vga_found.adapter[1] = vga_adapter_templates[secondary];
	vga_found.count = 0;
	video_adapter_t *p = &vga_found.adapter[0], *s = &vga_found.adapter[1];
	if (verify_adapter(s) == 0) {
		vga_found.count++;
		s->va_flags |= V_ADP_PROBED;
		vga_set_initial_mode(s, s->va_initial_bios_mode);
	} else {
		s->va_type = -1;
	}
	if (verify_adapter(p) == 0) {
		vga_found.count++;
		p->va_flags |= V_ADP_PROBED;
		vga_set_initial_mode(p, low_mem<uint8_t>(BDA_MODE));
	} else {
		*p = *s;
		s->va_type = -1;
	}
	if (vga_found.count == 0)
		return;
	p->va_unit = 0;
	s->va_unit = 1;
	outb(p->va_crtc_addr, 0x0c);
	outb(p->va_crtc_addr + 1, 0);
	outb(p->va_crtc_addr, 0x0d);
	outb(p->va_crtc_addr + 1, 0);
	video_adapter_t *found = vga_found.adapter;
	for (int i = 0; i < vga_found.count; i++)
		if (found[i].va_type == KD_VGA || found[i].va_type == KD_EGA) {
			vga_probe_modes(&found[i]);
			break;
		}
	for (int i = 0; i < vga_found.count; i++) {
		video_info_t info;
		if (vga_get_info(&found[i], found[i].va_mode, &info) == 0)
			update_adapter_info(&found[i], &info);
	}
}

// The adapters, probed once before the first use of the switch.
void
find_adapters()
{
	if (!vga_found.done)
		probe_adapters();
}

} // namespace

int
vga_configure(int flags)
{
	find_adapters();
	for (int i = 0; i < vga_found.count; i++)
		if (vga_found.adapter[i].va_flags & V_ADP_PROBED)
			vga_init_adapter(&vga_found.adapter[i], flags);
	return vga_found.count;
}

// Every adapter type the probe can find is driven by this switch.
const video_driver_t mda_driver = {"mda", &vgavidsw, nullptr};
const video_driver_t cga_driver = {"cga", &vgavidsw, nullptr};
const video_driver_t ega_driver = {"ega", &vgavidsw, nullptr};
const video_driver_t vga_driver = {"vga", &vgavidsw, vga_configure};
DATA_SET(videodriver_set, mda_driver);
DATA_SET(videodriver_set, cga_driver);
DATA_SET(videodriver_set, ega_driver);
DATA_SET(videodriver_set, vga_driver);

int
vga_probe_unit(int unit, video_adapter_t *buf, int flags)
{
	video_adapter_t *adp = nullptr;
	find_adapters();
	if (int error = vgavidsw.probe(unit, &adp, nullptr, flags))
		return error;
	*buf = *adp;
	return 0;
}

int
vga_attach_unit(int unit, isavga_softc *sc, int flags)
{
	find_adapters();
	if (int error = vgavidsw.probe(unit, &sc->adp, nullptr, flags))
		return error;
	return vgavidsw.init(unit, sc->adp, flags);
}

namespace {

// The adapter's device, unless the hints place one (or made it already).
void
isavga_identify(driver_t *, device_t parent)
{
	isa_identify_unit(parent, ISA_ORDER_SPECULATIVE, "vga", 0);
}

int
isavga_probe(device_t dev)
{
	// A plug-and-play node is some other device's.
	uintptr_t vendor = 0;
	if (BUS_READ_IVAR(device_get_parent(dev), dev, ISA_IVAR_VENDORID, &vendor) == 0 &&
	    vendor != 0)
		return ENXIO;
	device_set_desc(dev, "Generic ISA VGA");
	video_adapter_t adp;
	if (int error = vga_probe_unit(device_get_unit(dev), &adp, device_get_flags(dev)))
		return error;
	(void)bus_set_resource(dev, SYS_RES_IOPORT, 0, adp.va_io_base, adp.va_io_size);
	(void)bus_set_resource(dev, SYS_RES_MEMORY, 0, adp.va_mem_base, adp.va_mem_size);
	return 0;
}

int
isavga_attach(device_t dev)
{
	isavga_softc *sc = static_cast<isavga_softc *>(device_get_softc(dev));
	int rid = 0;
	(void)bus_alloc_resource(dev, SYS_RES_IOPORT, &rid, 0, ~0ul, 1, RF_ACTIVE | RF_SHAREABLE);
	rid = 0;
	(void)bus_alloc_resource(dev, SYS_RES_MEMORY, &rid, 0, ~0ul, 1, RF_ACTIVE | RF_SHAREABLE);
	if (int error = vga_attach_unit(device_get_unit(dev), sc, device_get_flags(dev)))
		return error;
	const video_adapter_t *adp = sc->adp;
	device_printf(dev, "%s <%s, %s, mode %d>\n", adp->va_name, adapter_name(adp->va_type),
		      adp->va_flags & V_ADP_COLOR ? "colour" : "monochrome", adp->va_mode);
	if (bootverbose)
		(void)vgavidsw.diag(sc->adp, bootverbose);
	return 0;
}

// The adapter's registers across a suspend (the firmware may not set
// the mode again on the way back).
int
isavga_suspend(device_t dev)
{
	if (int error = bus_generic_suspend(dev))
		return error;
	isavga_softc *sc = static_cast<isavga_softc *>(device_get_softc(dev));
	if (sc->state != nullptr) {
		free(sc->state, M_TEMP);
		sc->state = nullptr;
	}
	int nbytes = vga_save_state(sc->adp, nullptr, 0);
	if (nbytes <= 0)
		return 0;
	sc->state = malloc(size_t(nbytes), M_TEMP, M_NOWAIT | M_ZERO);
	if (sc->state == nullptr)
		return 0;
	if (bootverbose)
		device_printf(dev, "saving %d bytes of video state\n", nbytes);
	if (vga_save_state(sc->adp, sc->state, size_t(nbytes)) != 0) {
		device_printf(dev, "failed to save state (nbytes=%d)\n", nbytes);
		free(sc->state, M_TEMP);
		sc->state = nullptr;
	}
	return 0;
}

int
isavga_resume(device_t dev)
{
	isavga_softc *sc = static_cast<isavga_softc *>(device_get_softc(dev));
	if (sc->state != nullptr) {
		if (vga_load_state(sc->adp, sc->state) != 0)
			device_printf(dev, "failed to reload state\n");
		free(sc->state, M_TEMP);
		sc->state = nullptr;
	}
	(void)bus_generic_resume(dev);
	return 0;
}

kobj_method isavga_methods[] = {
	KOBJMETHOD(device_identify, isavga_identify),
	KOBJMETHOD(device_probe, isavga_probe),
	KOBJMETHOD(device_attach, isavga_attach),
	KOBJMETHOD(device_suspend, isavga_suspend),
	KOBJMETHOD(device_resume, isavga_resume),
	KOBJMETHOD_END,
};

devclass_t isavga_devclass;

} // namespace

constinit driver_t isavga_driver = {"vga", isavga_methods, sizeof(isavga_softc), nullptr, 0,
				    nullptr};

} // namespace kernel

DRIVER_MODULE(vga, isa, ::kernel::isavga_driver, ::kernel::isavga_devclass, nullptr, nullptr);
