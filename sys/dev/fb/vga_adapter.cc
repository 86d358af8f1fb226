// The VGA adapter's operations, one switch for every adapter kind the
// probe finds: its modes, looked up in the mode table and set from the
// BIOS's register blocks (or the registers the firmware left), and its
// palette and border, programmed through the DAC and the attribute
// controller; fonts, state and cursor are the register operations. The
// machine's probe fills in what it found.

#include "dev/fb/vga.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace kernel {

vga_probed vga_found;

namespace {

constexpr u_int DAC_MASK = 0x3c6, DAC_READ = 0x3c7, DAC_WRITE = 0x3c8, DAC_DATA = 0x3c9;
constexpr u_int ATC = 0x3c0;

// A register block of the BIOS's parameter table.
const u_char *
bios_block(int p)
{
	return reinterpret_cast<const u_char *>(NEXUS_ISA_HOLE_VA + vga_found.param_table +
						 u_int(p) * V_MODE_PARAM_SIZE);
}

int
vga_query_mode(video_adapter_t *adp, video_info_t *info)
{
	return vga_query_mode_of(adp, &vga_found.mode_map, info);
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
	return vga_get_info_of(adp, &vga_found.mode_map, mode, info);
}

const u_char *
vga_mode_block(int mode)
{
	int p = mode_param_index(mode);
	// The table is known only with its EGA or VGA adapter.
	const video_adapter_t *own_adp = vga_found.modes_adapter;
	bool own = own_adp != nullptr && p == mode_param_index(own_adp->va_initial_mode) &&
		   vga_found.powerup_own;
	if (vga_found.param_table != 0 && p >= 0 && !own)
		return bios_block(p);
	return vga_found.powerup + 4;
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
	if (!vga_found.done)
		return ENXIO;
	fb_dump_adp_info("vga", adp, level);
	if ((adp->va_type == KD_EGA || adp->va_type == KD_VGA) && vga_found.param_table == 0)
		printf("vga%d: %s: WARNING: video mode switching is not fully supported on this "
		       "adapter\n", adp->va_unit, adp->va_name);
	if (level > 0 && adp->va_type == KD_VGA) {
		printf("VGA parameters upon power-up\n");
		for (size_t i = 0; i < V_MODE_PARAM_SIZE; i++)
			printf("%02x %s", vga_found.powerup[4 + i], (i % 16) == 15 ? "\n" : "");
	}
	return 0;
}

int
vga_not_here(video_adapter_t *, ...)
{
	return ENODEV;
}

// The adapters are the ones the machine's probe found.
int
vga_probe(int unit, video_adapter_t **adpp, void *, int)
{
	if (unit < 0 || unit >= vga_found.count)
		return ENXIO;
	*adpp = &vga_found.adapter[unit];
	return 0;
}

int
vga_init(int unit, video_adapter_t *adp, int)
{
	if (unit < 0 || unit >= vga_found.count || adp == nullptr ||
	    !(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	vga_init_adapter(adp, 0);
	return (adp->va_flags & V_ADP_REGISTERED) ? 0 : ENXIO;
}

} // namespace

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

// A sub-driver's configure hook (none in this system).
int (*vga_sub_configure)(int flags);

void
vga_init_adapter(video_adapter_t *adp, int flags)
{
	adp->va_flags |= V_ADP_INITIALIZED;
	if (!(adp->va_flags & V_ADP_REGISTERED) && vid_register(adp) >= 0)
		adp->va_flags |= V_ADP_REGISTERED;
	if (vga_sub_configure != nullptr)
		(void)vga_sub_configure(flags);
}

void
vga_probe_modes(video_adapter_t *adp)
{
	vga_found.modes_adapter = adp;
	bool mono = !(adp->va_flags & V_ADP_COLOR);
	bool vga = adp->va_type == KD_VGA;
	if (vga)
		adp->va_flags |= V_ADP_MODECHANGE | V_ADP_FONT;
	bool table = vga_found.param_table != 0;
	// An entry the BIOS left empty (no columns) is a mode it cannot set.
	for (int i = 0; i < V_MODE_MAP_SIZE; i++)
		vga_found.mode_map.params[i] = table && bios_block(i)[0] != 0;
	int own = mode_param_index(adp->va_initial_mode);
	if (own >= 0)
		vga_found.mode_map.params[own] = true;
	if (vga)
		(void)vga_save_state(adp, vga_found.powerup, sizeof(vga_found.powerup));
	vga_found.powerup_own = own >= 0 && (!table || bios_block(own)[0] == 0);
	// Modes of the other colour are not the adapter's.
	for (int i = 0; i < bios_vmode_count; i++) {
		int m = bios_vmode[i].vi_mode;
		bool colour_mode = bios_vmode[i].vi_flags & V_INFO_COLOR;
		if (m < V_MODE_MAP_SIZE && colour_mode == mono && m != own)
			vga_found.mode_map.params[m] = false;
	}
	adp->va_io_base = mono ? 0x3b0 : 0x3c0;
	adp->va_io_size = 32;
}

namespace {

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

} // namespace

const video_adapter_t vga_adapter_templates[6] = {
	mda_init, cga_init, cga_init, ega_init(false), ega_init(true), ega_init(true),
};


void
vga_adapter_kind(video_adapter_t *adp, bool crtc_index_reads_back)
{
	switch (adp->va_type) {
	case KD_CGA:
		adp->va_flags |= V_ADP_COLOR | V_ADP_BORDER;
		break;
	case KD_EGA:
		if (crtc_index_reads_back) {
			adp->va_type = KD_VGA;
			adp->va_name = "vga";
			adp->va_flags |= V_ADP_STATESAVE | V_ADP_PALETTE;
		}
		adp->va_flags |= V_ADP_STATELOAD | V_ADP_BORDER;
		break;
	}
}

void
vga_set_initial_mode(video_adapter_t *adp, int bios_mode)
{
	adp->va_initial_bios_mode = bios_mode;
	adp->va_initial_mode = map_bios_mode_num(adp->va_type, adp->va_flags & V_ADP_COLOR,
						  bios_mode);
	adp->va_mode = adp->va_initial_mode;
}

} // namespace kernel
