// The VGA mode table, in the order that decides the first match of a
// query, and the mode lookups over it.

#include "dev/fb/vga.h"
#include "sys/errno.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Modes are described by a constant table, and requests are resolved against it together with the
// per-adapter map of settable modes. A generic or BIOS number is first turned into a table number,
// then into the index of a register block, and the map entry at that index decides whether the
// mode is offered. Modes without a block of their own borrow a similar one, which vga_mode_adjust
// patches before it is loaded. Once the registers are set, update_adapter_info brings the adapter
// record into line with the chosen row.
constexpr int C = V_INFO_COLOR, G = V_INFO_GRAPHICS;

constexpr video_info_t
row(int mode, int flags, int w, int h, int cw, int ch, int depth, int planes, u_int win,
    u_int winsize, int model, int pixel = 0)
{
	video_info_t v{};
	v.vi_mode = mode;
	v.vi_flags = flags;
	v.vi_width = w;
	v.vi_height = h;
	v.vi_cwidth = cw;
	v.vi_cheight = ch;
	v.vi_depth = depth;
	v.vi_planes = planes;
	v.vi_window = win;
	v.vi_window_size = winsize;
	v.vi_window_gran = winsize;
	v.vi_mem_model = model;
	v.vi_pixel_size = pixel;
	return v;
}

constexpr int T = V_INFO_MM_TEXT, P = V_INFO_MM_PLANAR;
constexpr u_int CW = 0xb8000, MW = 0xb0000, GW = 0xa0000, K32 = 32768, K64 = 65536;

} // namespace

// A query takes the first row that fits and is available, so moving rows changes its answer.
// Asking only for 80 by 25 tries mode 2 first, then 3, 21, 22, 25 and 24.
const video_info_t bios_vmode[] = {
	row(0, C, 40, 25, 8, 8, 2, 1, CW, K32, T), row(1, C, 40, 25, 8, 8, 4, 1, CW, K32, T),
	row(2, C, 80, 25, 8, 8, 2, 1, CW, K32, T), row(3, C, 80, 25, 8, 8, 4, 1, CW, K32, T),
	row(19, C, 40, 25, 8, 14, 2, 1, CW, K32, T), row(20, C, 40, 25, 8, 14, 4, 1, CW, K32, T),
	row(21, C, 80, 25, 8, 14, 2, 1, CW, K32, T), row(22, C, 80, 25, 8, 14, 4, 1, CW, K32, T),
	row(23, C, 40, 25, 8, 16, 4, 1, CW, K32, T), row(25, 0, 80, 25, 8, 16, 2, 1, MW, K32, T),
	row(24, C, 80, 25, 8, 16, 4, 1, CW, K32, T), row(7, 0, 80, 25, 8, 14, 2, 1, MW, K32, T),
	row(112, 0, 80, 43, 8, 8, 2, 1, CW, K32, T), row(113, C, 80, 43, 8, 8, 4, 1, CW, K32, T),
	row(33, 0, 80, 30, 8, 16, 2, 1, MW, K32, T), row(32, C, 80, 30, 8, 16, 4, 1, CW, K32, T),
	row(31, 0, 80, 50, 8, 8, 2, 1, MW, K32, T), row(30, C, 80, 50, 8, 8, 4, 1, CW, K32, T),
	row(35, 0, 80, 60, 8, 8, 2, 1, MW, K32, T), row(34, C, 80, 60, 8, 8, 4, 1, CW, K32, T),
	row(4, C | G, 320, 200, 8, 8, 2, 1, CW, K32, V_INFO_MM_CGA),
	row(5, C | G, 320, 200, 8, 8, 2, 1, CW, K32, V_INFO_MM_CGA),
	row(6, C | G, 640, 200, 8, 8, 1, 1, CW, K32, V_INFO_MM_CGA),
	row(13, C | G, 320, 200, 8, 8, 4, 4, GW, K64, P),
	row(14, C | G, 640, 200, 8, 8, 4, 4, GW, K64, P),
	row(15, G, 640, 350, 8, 14, 4, 4, GW, K64, P), row(17, G, 640, 350, 8, 14, 4, 4, GW, K64, P),
	row(16, C | G, 640, 350, 8, 14, 2, 2, GW, K64, P),
	row(18, C | G, 640, 350, 8, 14, 4, 4, GW, K64, P),
	row(26, C | G, 640, 480, 8, 16, 4, 4, GW, K64, P),
	row(27, C | G, 640, 480, 8, 16, 4, 4, GW, K64, P),
	row(28, C | G, 320, 200, 8, 8, 8, 1, GW, K64, V_INFO_MM_PACKED, 1),
	row(37, C | G, 320, 240, 8, 8, 8, 4, GW, K64, V_INFO_MM_VGAX, 1),
};
const int bios_vmode_count = int(sizeof(bios_vmode) / sizeof(bios_vmode[0]));
static_assert(sizeof(bios_vmode) / sizeof(bios_vmode[0]) == 33);

// Generic numbers 200 to 204 become table numbers by adapter type and colour; 201 on a colour VGA
// is 32. Other numbers pass unchanged, so converting twice does no harm, as happens when
// vga_set_mode calls vga_get_info. A result of -1 means the adapter type has no such mode.
int
map_gen_mode_num(int type, bool colour, int mode)
{
	static constexpr struct {
		int from, colour, mono;
	} vga[] = {{200, 24, 25}, {201, 32, 33}, {202, 113, 112}, {203, 30, 31}, {204, 34, 35}};
	if (mode < 200 || mode > 204)
		return mode;
	switch (type) {
	case KD_MONO:
	case KD_HERCULES:
		return mode == 200 ? 7 : -1;
	case KD_CGA:
		return mode == 200 ? 3 : -1;
	case KD_EGA:
		return mode == 200 ? (colour ? 22 : 7) : -1;
	case KD_VGA:
		for (const auto &m : vga)
			if (m.from == mode)
				return colour ? m.colour : m.mono;
		return -1;
	default:
		return -1;
	}
}

// A number inside the map is its own index, while the extended modes share a base mode's block.
// Mode 34 uses block 24, so it is offered only when entry 24 is, and its differences must be
// supplied by vga_mode_adjust.
int
mode_param_index(int mode)
{
	static constexpr struct {
		int mode, base;
	} ext[] = {{112, 21}, {113, 22}, {33, 25}, {32, 24}, {31, 25}, {30, 24}, {35, 25},
		   {34, 24}, {37, 28}};
	if (mode >= 0 && mode < V_MODE_MAP_SIZE)
		return mode;
	for (const auto &e : ext)
		if (e.mode == mode)
			return e.base;
	return -1;
}

int
map_bios_mode_num(int type, bool colour, int bios_mode)
{
	switch (type) {
	case KD_MONO:
	case KD_HERCULES:
		return 7;
	case KD_CGA:
		return bios_mode <= 6 ? bios_mode : 3;
	case KD_EGA: {
		// BIOS modes 0 to 3 become the 14-line text modes 19 to 22, and a negative number is
		// treated as 0.
		static constexpr int m[] = {19, 20, 21, 22};
		if (bios_mode <= 3)
			return m[bios_mode < 0 ? 0 : bios_mode];
		if (bios_mode <= 14)
			return bios_mode;
		if (bios_mode <= 16)
			return bios_mode + 2;
		return colour ? 22 : 7;
	}
	case KD_VGA:
		if (bios_mode <= 1)
			return 23;
		if (bios_mode <= 3)
			return 24;
		// This test must precede the range up to 14, which would otherwise return 7 instead of the
		// 16-line monochrome mode 25.
		if (bios_mode == 7)
			return 25;
		if (bios_mode <= 14)
			return bios_mode;
		if (bios_mode <= 16)
			return bios_mode + 2;
		// BIOS modes 17, 18 and 19 become 26, 27 and 28, because table numbers 17 and 18 already
		// stand for BIOS modes 15 and 16.
		if (bios_mode <= 19)
			return bios_mode + 9;
		return colour ? 24 : 25;
	default:
		return bios_mode;
	}
}

int
vga_get_info_of(const video_adapter_t *adp, const vga_modes *vm, int mode, video_info_t *info)
{
	if (!(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	mode = map_gen_mode_num(adp->va_type, adp->va_flags & V_ADP_COLOR, mode);
	// An adapter that can change modes is limited by the map; one that cannot has only the mode it
	// started in.
	if (adp->va_flags & V_ADP_MODECHANGE) {
		int p = mode_param_index(mode);
		if (p < 0 || !vm->params[p])
			return EINVAL;
	} else if (mode != adp->va_initial_mode) {
		return EINVAL;
	}
	for (int i = 0; i < bios_vmode_count; i++) {
		if (bios_vmode[i].vi_mode != mode)
			continue;
		*info = bios_vmode[i];
		// The window shows one plane at a time, so the buffer is the window times the planes: mode
		// 27 has 65536 * 4 = 262144 bytes.
		info->vi_buffer_size = info->vi_window_size * u_int(info->vi_planes);
		return 0;
	}
	return EINVAL;
}

int
vga_query_mode_of(const video_adapter_t *adp, const vga_modes *vm, video_info_t *info)
{
	// The request and the answer share one structure, so the request is copied before a match
	// overwrites it.
	const video_info_t want = *info;
	// Zero matches anything. Other values, flags included, must be equal, so asking for graphics
	// alone does not find a colour graphics row.
	auto fits = [](int w, int have) { return w == 0 || w == have; };
	for (int i = 0; i < bios_vmode_count; i++) {
		const video_info_t &r = bios_vmode[i];
		if (!fits(want.vi_width, r.vi_width) || !fits(want.vi_height, r.vi_height) ||
		    !fits(want.vi_cwidth, r.vi_cwidth) || !fits(want.vi_cheight, r.vi_cheight) ||
		    !fits(want.vi_depth, r.vi_depth) || !fits(want.vi_planes, r.vi_planes) ||
		    !fits(want.vi_flags, r.vi_flags))
			continue;
		if (vga_get_info_of(adp, vm, r.vi_mode, info) == 0)
			return 0;
	}
	return ENODEV;
}

namespace {

// Offsets in a register block: the CRTC's registers start at 10.
constexpr int P_CHEIGHT = 2, P_SEQ4 = 8, P_MISC = 9, P_CRTC = 10;

// Sets the vertical timing for 480 lines. The display end is 0xdf plus bit 8 from the overflow
// value 0x3e, that is 0x1df or 479, counted from zero.
void
lines_480(u_char *p)
{
	p[P_MISC] |= 0xc0;
	p[P_CRTC + 0x06] = 0x08;
	p[P_CRTC + 0x07] = 0x3e;
	p[P_CRTC + 0x10] = 0xea;
	p[P_CRTC + 0x12] = 0xdf;
	p[P_CRTC + 0x15] = 0xe7;
	p[P_CRTC + 0x16] = 0x04;
}

// Makes characters 8 lines high, the register holding the height less one; 400 lines then give 50
// rows.
void
lines_50(u_char *p)
{
	p[P_CHEIGHT] = 8;
	p[P_CRTC + 0x09] = 0x07;
}

} // namespace

// Patches the block in place, so the caller must pass a copy, as vga_set_mode does, and not the
// BIOS table. Modes whose block is already right return 0 untouched.
int
vga_mode_adjust(int mode, u_char *p)
{
	switch (mode) {
	case 0: case 1: case 2: case 3: case 7: case 19: case 20: case 21: case 22: case 23:
	case 24: case 25: case 4: case 5: case 6: case 13: case 14: case 16: case 18: case 26:
	case 27: case 28:
		return 0;
	case 30: case 31:
		lines_50(p);
		return 0;
	case 112: case 113:
		// With bit 8 set in the block's overflow register, the display end is 0x157 or 343: 344
		// lines, which is 43 rows of 8.
		p[P_CRTC + 0x12] = 0x57;
		lines_50(p);
		return 0;
	case 32: case 33:
		// The low five bits hold the character height less one: 0x4f gives 16 lines and 30 rows,
		// while 0x47 below gives 8 and 60.
		p[P_CRTC + 0x09] = 0x4f;
		lines_480(p);
		return 0;
	case 34: case 35:
		p[P_CHEIGHT] = 8;
		p[P_CRTC + 0x09] = 0x47;
		lines_480(p);
		return 0;
	case 37:
		// Turns off chain-4 addressing, so the four planes are reached separately; the CRTC must
		// then leave doubleword mode for byte mode too.
		p[P_SEQ4] = u_char((p[P_SEQ4] & 0xf7) | 0x04);
		p[P_CRTC + 0x14] &= 0xbf;
		p[P_CRTC + 0x17] |= 0x40;
		// The offset counts two bytes in byte mode, so 80 means 160 bytes a line, the same 320 / 2
		// that update_adapter_info records.
		p[P_CRTC + 0x13] = 0x50;
		p[P_CRTC + 0x06] = 0x0d;
		p[P_CRTC + 0x07] = 0x3e;
		p[P_CRTC + 0x10] = 0xea;
		p[P_CRTC + 0x11] = 0xac;
		p[P_CRTC + 0x12] = 0xdf;
		p[P_CRTC + 0x15] = 0xe7;
		p[P_CRTC + 0x16] = 0x06;
		p[P_MISC] = 0xe3;
		return 0;
	default:
		return EINVAL;	// 15 and 17 among them
	}
}

void
update_adapter_info(video_adapter_t *adp, const video_info_t *info)
{
	adp->va_flags = (adp->va_flags & ~V_ADP_COLOR) | (info->vi_flags & V_INFO_COLOR ? V_ADP_COLOR : 0);
	// The CRTC ports move with the colour setting, so later register accesses depend on this being
	// updated with the mode.
	adp->va_crtc_addr = info->vi_flags & V_INFO_COLOR ? 0x3d4 : 0x3b4;
	adp->va_window = info->vi_window;
	adp->va_window_size = info->vi_window_size;
	adp->va_window_gran = info->vi_window_gran;
	adp->va_window_orig = 0;
	adp->va_buffer = info->vi_buffer;
	adp->va_buffer_size = info->vi_buffer_size;
	int w = info->vi_width;
	if (info->vi_mem_model == V_INFO_MM_VGAX) {
		adp->va_line_width = w / 2;
	} else if (info->vi_flags & V_INFO_GRAPHICS) {
		// Line width is in bytes of one plane: mode 18 has 4 / 4 = 1 bit per pixel, so 640 / 8 =
		// 80. Text modes count characters instead.
		int bpp = info->vi_planes > 0 ? info->vi_depth / info->vi_planes : info->vi_depth;
		adp->va_line_width = bpp == 1 ? w / 8 : bpp == 2 ? w / 4 : bpp == 4 ? w / 2 : w;
	} else {
		adp->va_line_width = w;
	}
	adp->va_disp_start_x = adp->va_disp_start_y = 0;
	adp->va_info = *info;
	adp->va_info.vi_flags &= ~V_INFO_LINEAR;
}

} // namespace kernel
