// Where the VGA's picture comes from in its memory: the distance between
// the starts of two lines (CRTC offset register), and the address of the
// first line shown, with the pixel pan and preset row scan for starts
// that fall inside a character cell.

#include "dev/fb/vga.h"
#include "sys/errno.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

constexpr u_int SEQ = 0x3c4, ATC = 0x3c0;
constexpr int CRTC_MODE_CONTROL = 10 + 0x17;	// in a mode's register block
// The CRTC's offset register holds eight bits, its start address sixteen.
constexpr int64_t CRTC_OFFSET_MAX = 0xff, CRTC_START_MAX = 0xffff;

void
crtc_out(const video_adapter_t *adp, int index, int value)
{
	outb(adp->va_crtc_addr, u_char(index));
	outb(adp->va_crtc_addr + 1, u_char(value));
}

bool
ega_or_vga(const video_adapter_t *adp)
{
	return adp->va_type == KD_EGA || adp->va_type == KD_VGA;
}

} // namespace

int
vga_set_line_width(video_adapter_t *adp, int width)
{
	if (!ega_or_vga(adp))
		return ENODEV;
	if (mode_param_index(adp->va_mode) < 0)
		return EINVAL;
	// A program's width may be anything: reckoned wide enough not to
	// wrap, and refused when the register cannot hold it.
	if (width <= 0)
		return EINVAL;
	const video_info_t &vi = adp->va_info;
	int64_t w = width, reg = 0, kept = 0;
	switch (vi.vi_mem_model) {
	case V_INFO_MM_PLANAR: {
		if (vi.vi_planes <= 0 || vi.vi_depth < vi.vi_planes)
			return ENODEV;
		int p = 16 / (vi.vi_depth / vi.vi_planes);
		reg = ((w + p - 1) / p) / 2;
		kept = reg * 4;
		break;
	}
	case V_INFO_MM_PACKED:
		reg = (w + 7) / 8;
		kept = (w + 7) & ~int64_t(7);
		break;
	case V_INFO_MM_TEXT:
		// Characters; the offset register counts character pairs.
		reg = (w + 1) / 2;
		kept = reg * 2;
		break;
	default:
		return ENODEV;
	}
	if (vga_mode_block(adp->va_mode)[CRTC_MODE_CONTROL] & 0x40)
		reg *= 2;
	if (reg > CRTC_OFFSET_MAX)
		return EINVAL;
	crtc_out(adp, 0x13, int(reg));
	adp->va_line_width = int(kept);
	return 0;
}

int
vga_set_display_start(video_adapter_t *adp, int x, int y)
{
	// The start must be a place in the adapter's memory the CRTC can name.
	if (x < 0 || y < 0)
		return EINVAL;
	if (!ega_or_vga(adp))
		x &= ~7;
	const video_info_t &vi = adp->va_info;
	int64_t start = 0;
	int pan = 0, row_scan = 0;
	if (vi.vi_flags & V_INFO_GRAPHICS) {
		int bits = vi.vi_planes > 0 ? vi.vi_depth / vi.vi_planes : 0;
		if (bits <= 0 || bits > 8)
			return ENODEV;
		int per_byte = 8 / bits;
		start = int64_t(y) * adp->va_line_width + x / per_byte;
		pan = x % per_byte;
	} else {
		if (vi.vi_cheight <= 0)
			return ENODEV;
		// The clocking mode's bit 0 clear: 9-dot characters.
		outb(SEQ, 1);
		bool nine = ega_or_vga(adp) && (inb(SEQ + 1) & 1) == 0;
		int cw = nine ? 9 : 8;
		start = int64_t(y / vi.vi_cheight) * adp->va_line_width + x / cw;
		pan = nine ? (x % 9 + 8) % 9 : x % cw;
		row_scan = y % vi.vi_cheight;
	}
	if (start > CRTC_START_MAX)
		return EINVAL;
	crtc_out(adp, 0x0c, int(start >> 8));
	crtc_out(adp, 0x0d, int(start));
	if (ega_or_vga(adp)) {
		(void)inb(adp->va_crtc_addr + 6);
		outb(ATC, 0x33);
		outb(ATC, u_char(pan));
		(void)inb(adp->va_crtc_addr + 6);
		outb(ATC, 0x20);
	}
	crtc_out(adp, 8, row_scan);
	adp->va_disp_start_x = x;
	adp->va_disp_start_y = y;
	return 0;
}

} // namespace kernel
