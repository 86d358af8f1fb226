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
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace kernel {

namespace {

constexpr vm_offset_t BDA_MODE = 0x449;
constexpr vm_offset_t BDA_CRTC = 0x463;
constexpr vm_offset_t BDA_SAVE_PTR = 0x4a8;
constexpr u_int DAC_MASK = 0x3c6, DAC_READ = 0x3c7, DAC_WRITE = 0x3c8, DAC_DATA = 0x3c9;
constexpr u_int ATC = 0x3c0;

video_adapter_t vga_adapter;
vga_modes vga_mode_map;
bool vga_probed;
int vga_found;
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
	if (vga_param_table != 0 && p >= 0 && !(p == mode_param_index(vga_adapter.va_initial_mode) &&
						   vga_powerup_own))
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
	if (!vga_probed)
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

const video_switch_t vgavidsw = {
	.probe = nullptr,
	.init = nullptr,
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

// The primary adapter: monochrome or colour by the CRTC the BIOS uses,
// a VGA when its CRTC index register reads back.
void
probe_adapters()
{
	video_adapter_t *adp = &vga_adapter;
	bool mono = low_mem<uint16_t>(BDA_CRTC) == 0x3b4;
	u_int window = mono ? 0xb0000 : 0xb8000;
	vga_probed = true;
	if (!window_works(window))
		return;
	u_int crtc = mono ? 0x3b4 : 0x3d4;
	outb(crtc, 7);
	bool vga = inb(crtc) == 7;
	vid_init_struct(adp, vga ? "vga" : "ega", vga ? KD_VGA : KD_EGA, 0);
	adp->va_flags = V_ADP_PROBED | V_ADP_STATELOAD | V_ADP_BORDER | (mono ? 0 : V_ADP_COLOR);
	if (vga)
		adp->va_flags |= V_ADP_STATESAVE | V_ADP_PALETTE | V_ADP_MODECHANGE | V_ADP_FONT;
	adp->va_io_base = mono ? 0x3b0 : 0x3c0;
	adp->va_io_size = 32;
	adp->va_crtc_addr = crtc;
	adp->va_mem_base = 0xa0000;
	adp->va_mem_size = 0x20000;
	adp->va_initial_bios_mode = low_mem<uint8_t>(BDA_MODE);
	adp->va_initial_mode = map_bios_mode_num(adp->va_type, !mono, adp->va_initial_bios_mode);
	adp->va_mode = adp->va_initial_mode;
	// The BIOS's parameter table gives the modes it can set; without it
	// only the mode shown at boot.
	u_int save = far_ptr(BDA_SAVE_PTR);
	bool table = save != 0 && in_bios_space(save, 0xffc, 0xffffc) &&
		     in_bios_space(far_ptr(save), 0xfc0, 0xfffc0) && far_ptr(save) != 0;
	// An entry the BIOS left empty (no columns) is a mode it cannot set.
	vga_param_table = table ? far_ptr(save) : 0;
	for (int i = 0; i < V_MODE_MAP_SIZE; i++)
		vga_mode_map.params[i] =
		    table && low_mem<uint8_t>(vga_param_table + u_int(i) * V_MODE_PARAM_SIZE) != 0;
	int own = mode_param_index(adp->va_initial_mode);
	if (own >= 0)
		vga_mode_map.params[own] = true;
	// The mode shown at boot is set again as the firmware left it when
	// the BIOS has no block of its own for it.
	if (vga) {
		adp->va_mode = adp->va_initial_mode;
		(void)vga_save_state(adp, vga_powerup, sizeof(vga_powerup));
	}
	vga_powerup_own = own >= 0 && (!table || low_mem<uint8_t>(vga_param_table +
					 u_int(own) * V_MODE_PARAM_SIZE) == 0);
	// Modes of the other colour are not the adapter's.
	for (int i = 0; i < bios_vmode_count; i++) {
		int m = bios_vmode[i].vi_mode;
		bool colour_mode = bios_vmode[i].vi_flags & V_INFO_COLOR;
		if (m < V_MODE_MAP_SIZE && colour_mode == mono && m != own)
			vga_mode_map.params[m] = false;
	}
	video_info_t info;
	if (vga_get_info(adp, adp->va_mode, &info) == 0)
		update_adapter_info(adp, &info);
	outb(crtc, 0x0c);
	outb(crtc + 1, 0);
	outb(crtc, 0x0d);
	outb(crtc + 1, 0);
	vga_found = 1;
}

} // namespace

int
vga_configure(int)
{
	if (!vga_probed)
		probe_adapters();
	if (vga_found && !(vga_adapter.va_flags & V_ADP_REGISTERED)) {
		vga_adapter.va_flags |= V_ADP_INITIALIZED;
		if (vid_register(&vga_adapter) >= 0)
			vga_adapter.va_flags |= V_ADP_REGISTERED;
	}
	return vga_found;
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

namespace {

int
isavga_probe(device_t dev)
{
	if (vga_configure(0) == 0)
		return ENXIO;
	device_set_desc(dev, "Generic ISA VGA");
	return 0;
}

int
isavga_attach(device_t dev)
{
	const video_adapter_t *adp = &vga_adapter;
	device_printf(dev, "%s <%s, %s, mode %d>\n", adp->va_name, adapter_name(adp->va_type),
		      adp->va_flags & V_ADP_COLOR ? "colour" : "monochrome", adp->va_mode);
	if (bootverbose)
		(void)vga_diag(&vga_adapter, bootverbose);
	return 0;
}

// The adapter's registers across a suspend (the firmware may not set
// the mode again on the way back).
void *isavga_state;

int
isavga_suspend(device_t dev)
{
	if (int error = bus_generic_suspend(dev))
		return error;
	if (isavga_state != nullptr) {
		free(isavga_state, M_TEMP);
		isavga_state = nullptr;
	}
	video_adapter_t *adp = &vga_adapter;
	int nbytes = vga_save_state(adp, nullptr, 0);
	if (nbytes <= 0)
		return 0;
	isavga_state = malloc(size_t(nbytes), M_TEMP, M_NOWAIT | M_ZERO);
	if (isavga_state == nullptr)
		return 0;
	if (bootverbose)
		device_printf(dev, "saving %d bytes of video state\n", nbytes);
	if (vga_save_state(adp, isavga_state, size_t(nbytes)) != 0) {
		device_printf(dev, "failed to save state (nbytes=%d)\n", nbytes);
		free(isavga_state, M_TEMP);
		isavga_state = nullptr;
	}
	return 0;
}

int
isavga_resume(device_t dev)
{
	if (isavga_state != nullptr) {
		if (vga_load_state(&vga_adapter, isavga_state) != 0)
			device_printf(dev, "failed to reload state\n");
		free(isavga_state, M_TEMP);
		isavga_state = nullptr;
	}
	(void)bus_generic_resume(dev);
	return 0;
}

kobj_method isavga_methods[] = {
	KOBJMETHOD(device_probe, isavga_probe),
	KOBJMETHOD(device_attach, isavga_attach),
	KOBJMETHOD(device_suspend, isavga_suspend),
	KOBJMETHOD(device_resume, isavga_resume),
	KOBJMETHOD_END,
};

devclass_t isavga_devclass;

} // namespace

constinit driver_t isavga_driver = {"vga", isavga_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(vga, isa, ::kernel::isavga_driver, ::kernel::isavga_devclass, nullptr, nullptr);
