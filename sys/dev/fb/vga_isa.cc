// The VGA adapter: found once (by the console, or by its ISA device,
// whichever comes first) by testing its text window and its CRTC, its
// modes taken from the BIOS's video parameter table, and registered as
// "vga". Its palette and border are programmed through the DAC and the
// attribute controller.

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
constexpr u_int DAC_MASK = 0x3c6, DAC_READ = 0x3c7, DAC_WRITE = 0x3c8, DAC_DATA = 0x3c9;
constexpr u_int ATC = 0x3c0;

// The primary (unit 0) and a secondary adapter, as the probe found them.
video_adapter_t biosadapter[2];
int biosadapters;
bool vga_init_done;
// The EGA or VGA adapter, whose modes the BIOS table gives.
video_adapter_t *vga_modes_adapter;
vga_modes vga_mode_map;
u_int vga_param_table;		// the BIOS's register blocks, 0 for none
u_char vga_powerup[V_MODE_STATE_SIZE];	// the registers the firmware left
bool vga_powerup_own;		// the initial mode is set from them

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

int
vga_query_mode(video_adapter_t *adp, video_info_t *info)
{
	return vga_query_mode_of(adp, &vga_mode_map, info);
}

int
vga_set_mode(video_adapter_t *adp, int mode)
{
	if (!(adp->va_flags & V_ADP_PROBED) || !(adp->va_flags & V_ADP_MODECHANGE))
		return ENODEV;
	mode = map_gen_mode_num(adp->va_type, adp->va_flags & V_ADP_COLOR, mode);
	video_info_t info;
	if (vga_get_info(adp, mode, &info) != 0)
		return EINVAL;
	u_char state[V_MODE_STATE_SIZE];
	memcpy(state, "bios", 4);
	memcpy(state + 4, vga_mode_block(mode), V_MODE_PARAM_SIZE);
	if (vga_mode_adjust(mode, state + 4) != 0)
		return EINVAL;
	if (int error = vga_load_state(adp, state))
		return error;
	adp->va_mode = mode;
	update_adapter_info(adp, &info);
	(void)vga_set_hw_cursor(adp, -1, -1);
	return 0;
}

} // namespace

int
vga_get_info(video_adapter_t *adp, int mode, video_info_t *info)
{
	return vga_get_info_of(adp, &vga_mode_map, mode, info);
}

const u_char *
vga_mode_block(int mode)
{
	int p = mode_param_index(mode);
	// The table is known only with its EGA or VGA adapter.
	bool own = vga_modes_adapter != nullptr &&
		   p == mode_param_index(vga_modes_adapter->va_initial_mode) && vga_powerup_own;
	if (vga_param_table != 0 && p >= 0 && !own)
		return reinterpret_cast<const u_char *>(NEXUS_ISA_HOLE_VA + vga_param_table +
							 u_int(p) * V_MODE_PARAM_SIZE);
	return vga_powerup + 4;
}

namespace {

// The colour map as 768 eight-bit values, red, green and blue by turns.
int
vga_save_palette(video_adapter_t *adp, u_char *palette)
{
	if (!(adp->va_flags & V_ADP_PALETTE))
		return ENODEV;
	outb(DAC_READ, 0);
	for (int i = 0; i < 768; i++)
		palette[i] = u_char(inb(DAC_DATA) << 2);
	(void)inb(adp->va_crtc_addr + 6);
	return 0;
}

int
vga_load_palette(video_adapter_t *adp, const u_char *palette)
{
	if (!(adp->va_flags & V_ADP_PALETTE))
		return ENODEV;
	outb(DAC_MASK, 0xff);
	outb(DAC_WRITE, 0);
	for (int i = 0; i < 768; i++)
		outb(DAC_DATA, palette[i] >> 2);
	(void)inb(adp->va_crtc_addr + 6);
	outb(ATC, 0x20);
	return 0;
}

int
vga_set_border(video_adapter_t *adp, int colour)
{
	(void)inb(adp->va_crtc_addr + 6);	// the attribute flip-flop to index
	outb(ATC, 0x31);
	outb(ATC, u_char(colour));
	outb(ATC, 0x20);
	return 0;
}

int
vga_diag(video_adapter_t *adp, int level)
{
	if (!vga_init_done)
		return ENXIO;
	fb_dump_adp_info("vga", adp, level);
	if ((adp->va_type == KD_EGA || adp->va_type == KD_VGA) && vga_param_table == 0)
		printf("vga%d: %s: WARNING: video mode switching is not fully supported on this "
		       "adapter\n", adp->va_unit, adp->va_name);
	if (level > 0 && adp->va_type == KD_VGA) {
		printf("VGA parameters upon power-up\n");
		for (size_t i = 0; i < V_MODE_PARAM_SIZE; i++)
			printf("%02x %s", vga_powerup[4 + i], (i % 16) == 15 ? "\n" : "");
	}
	return 0;
}

int
vga_not_here(video_adapter_t *, ...)
{
	return ENODEV;
}

int vga_probe(int unit, video_adapter_t **adpp, void *arg, int flags);
int vga_init(int unit, video_adapter_t *adp, int flags);

const video_switch_t vgavidsw = {
	.probe = vga_probe,
	.init = vga_init,
	.get_info = vga_get_info,
	.query_mode = vga_query_mode,
	.set_mode = vga_set_mode,
	.save_font = vga_save_font,
	.load_font = vga_load_font,
	.show_font = vga_show_font,
	.save_palette = vga_save_palette,
	.load_palette = vga_load_palette,
	.set_border = vga_set_border,
	.save_state = vga_save_state,
	.load_state = vga_load_state,
	.set_origin = vga_set_origin,
	.read_hw_cursor = vga_read_hw_cursor,
	.set_hw_cursor = vga_set_hw_cursor,
	.set_hw_cursor_shape = vga_set_hw_cursor_shape,
	.blank_display = vga_blank_display,
	.mmap_buf = vga_mmap_buf,
	.dev_ioctl = vga_dev_ioctl,
	.clear = nullptr,
	.fill_rect = nullptr,
	.bitblt = vga_not_here,
	.reserved1 = vga_not_here,
	.reserved2 = vga_not_here,
	.diag = vga_diag,
};

// The adapters the firmware may have set up: monochrome, CGA, and EGA
// in monochrome and colour (CGA and colour EGA twice, as the display
// combination numbers them).
constexpr video_adapter_t mda_init = {
	.va_type = KD_MONO, .va_name = "mda", .va_io_base = 0x3b0, .va_io_size = 12,
	.va_crtc_addr = 0x3b4, .va_mem_base = 0xb0000, .va_mem_size = 0x8000,
	.va_window = 0xb0000, .va_window_size = 0x8000, .va_window_gran = 0x8000,
	.va_initial_bios_mode = 7};
constexpr video_adapter_t cga_init = {
	.va_type = KD_CGA, .va_name = "cga", .va_flags = V_ADP_COLOR, .va_io_base = 0x3d0,
	.va_io_size = 12, .va_crtc_addr = 0x3d4, .va_mem_base = 0xb8000, .va_mem_size = 0x8000,
	.va_window = 0xb8000, .va_window_size = 0x8000, .va_window_gran = 0x8000,
	.va_initial_bios_mode = 3};
constexpr video_adapter_t
ega_init(bool colour)
{
	return {.va_type = KD_EGA, .va_name = "ega", .va_flags = colour ? V_ADP_COLOR : 0,
		.va_io_base = 0x3b0, .va_io_size = 48, .va_crtc_addr = colour ? 0x3d4u : 0x3b4u,
		.va_mem_base = 0xa0000, .va_mem_size = 0x20000,
		.va_window = colour ? 0xb8000u : 0xb0000u, .va_window_size = 0x8000,
		.va_window_gran = 0x8000, .va_initial_bios_mode = colour ? 3 : 7};
}
const video_adapter_t adapter_init_value[6] = {
	mda_init, cga_init, cga_init, ega_init(false), ega_init(true), ega_init(true),
};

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
	switch (adp->va_type) {
	case KD_CGA:
		adp->va_flags |= V_ADP_COLOR | V_ADP_BORDER;
		break;
	case KD_EGA:
		outb(adp->va_crtc_addr, 7);
		if (inb(adp->va_crtc_addr) == 7) {
			adp->va_type = KD_VGA;
			adp->va_name = "vga";
			adp->va_flags |= V_ADP_STATESAVE | V_ADP_PALETTE;
		}
		adp->va_flags |= V_ADP_STATELOAD | V_ADP_BORDER;
		vga_param_table = bios_param_table();
		break;
	}
	return 0;
}

void
set_initial_mode(video_adapter_t *adp, int bios_mode)
{
	adp->va_initial_bios_mode = bios_mode;
	adp->va_initial_mode = map_bios_mode_num(adp->va_type, adp->va_flags & V_ADP_COLOR,
						  bios_mode);
	adp->va_mode = adp->va_initial_mode;
}

// The modes of the EGA or VGA adapter: those of the BIOS's parameter
// table of its colour, and the mode shown at boot, set again from the
// registers the firmware left when the BIOS has no block of its own.
void
probe_modes(video_adapter_t *adp)
{
	vga_modes_adapter = adp;
	bool mono = !(adp->va_flags & V_ADP_COLOR);
	bool vga = adp->va_type == KD_VGA;
	if (vga)
		adp->va_flags |= V_ADP_MODECHANGE | V_ADP_FONT;
	bool table = vga_param_table != 0;
	// An entry the BIOS left empty (no columns) is a mode it cannot set.
	for (int i = 0; i < V_MODE_MAP_SIZE; i++)
		vga_mode_map.params[i] =
		    table && low_mem<uint8_t>(vga_param_table + u_int(i) * V_MODE_PARAM_SIZE) != 0;
	int own = mode_param_index(adp->va_initial_mode);
	if (own >= 0)
		vga_mode_map.params[own] = true;
	if (vga)
		(void)vga_save_state(adp, vga_powerup, sizeof(vga_powerup));
	vga_powerup_own = own >= 0 && (!table || low_mem<uint8_t>(vga_param_table +
					 u_int(own) * V_MODE_PARAM_SIZE) == 0);
	// Modes of the other colour are not the adapter's.
	for (int i = 0; i < bios_vmode_count; i++) {
		int m = bios_vmode[i].vi_mode;
		bool colour_mode = bios_vmode[i].vi_flags & V_INFO_COLOR;
		if (m < V_MODE_MAP_SIZE && colour_mode == mono && m != own)
			vga_mode_map.params[m] = false;
	}
	adp->va_io_base = mono ? 0x3b0 : 0x3c0;
	adp->va_io_size = 32;
}

// The adapters the BIOS set up, once: which kinds by the display
// combination (or the CMOS equipment byte without an EGA or VGA BIOS),
// each kept when its window works; a missing primary leaves the
// secondary as unit 0.
void
probe_adapters()
{
	vga_init_done = true;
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
	biosadapter[0] = adapter_init_value[primary];
	biosadapter[1] = adapter_init_value[secondary];
	biosadapters = 0;
	video_adapter_t *p = &biosadapter[0], *s = &biosadapter[1];
	if (verify_adapter(s) == 0) {
		biosadapters++;
		s->va_flags |= V_ADP_PROBED;
		set_initial_mode(s, s->va_initial_bios_mode);
	} else {
		s->va_type = -1;
	}
	if (verify_adapter(p) == 0) {
		biosadapters++;
		p->va_flags |= V_ADP_PROBED;
		set_initial_mode(p, low_mem<uint8_t>(BDA_MODE));
	} else {
		*p = *s;
		s->va_type = -1;
	}
	if (biosadapters == 0)
		return;
	p->va_unit = 0;
	s->va_unit = 1;
	outb(p->va_crtc_addr, 0x0c);
	outb(p->va_crtc_addr + 1, 0);
	outb(p->va_crtc_addr, 0x0d);
	outb(p->va_crtc_addr + 1, 0);
	for (int i = 0; i < biosadapters; i++)
		if (biosadapter[i].va_type == KD_VGA || biosadapter[i].va_type == KD_EGA) {
			probe_modes(&biosadapter[i]);
			break;
		}
	for (int i = 0; i < biosadapters; i++) {
		video_info_t info;
		if (vga_get_info(&biosadapter[i], biosadapter[i].va_mode, &info) == 0)
			update_adapter_info(&biosadapter[i], &info);
	}
}

void
init_adapter(video_adapter_t *adp, int flags)
{
	adp->va_flags |= V_ADP_INITIALIZED;
	if (!(adp->va_flags & V_ADP_REGISTERED) && vid_register(adp) >= 0)
		adp->va_flags |= V_ADP_REGISTERED;
	if (vga_sub_configure != nullptr)
		(void)vga_sub_configure(flags);
}

int
vga_probe(int unit, video_adapter_t **adpp, void *, int)
{
	if (!vga_init_done)
		probe_adapters();
	if (unit < 0 || unit >= biosadapters)
		return ENXIO;
	*adpp = &biosadapter[unit];
	return 0;
}

int
vga_init(int unit, video_adapter_t *adp, int)
{
	if (unit < 0 || unit >= biosadapters || adp == nullptr || !(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	init_adapter(adp, 0);
	return (adp->va_flags & V_ADP_REGISTERED) ? 0 : ENXIO;
}

} // namespace

// A sub-driver's configure hook (none in this system).
int (*vga_sub_configure)(int flags);

int
vga_configure(int flags)
{
	if (!vga_init_done)
		probe_adapters();
	for (int i = 0; i < biosadapters; i++)
		if (biosadapter[i].va_flags & V_ADP_PROBED)
			init_adapter(&biosadapter[i], flags);
	return biosadapters;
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
	if (int error = vgavidsw.probe(unit, &adp, nullptr, flags))
		return error;
	*buf = *adp;
	return 0;
}

int
vga_attach_unit(int unit, isavga_softc *sc, int flags)
{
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
