// The VGA's register operations: the character generator's fonts, the
// register state a mode is made of, the hardware cursor and the display's
// blanking. The callers (the console) serialise their use: index and
// data ports are shared.

#include "dev/fb/vga.h"
#include "sys/errno.h"
#include "sys/systm.h"
#include "machine/cpufunc.h"
#include "machine/param.h"
#include "machine/nexusvar.h"

namespace kernel {

namespace {

constexpr u_int SEQ = 0x3c4, GDC = 0x3ce, ATC = 0x3c0, ATC_READ = 0x3c1, MISC_W = 0x3c2,
	       MISC_R = 0x3cc;
constexpr u_char page_select[8] = {0x00, 0x05, 0x0a, 0x0f, 0x30, 0x35, 0x3a, 0x3f};

u_char
reg_in(u_int port, int index)
{
	outb(port, u_char(index));
	return inb(port + 1);
}

void
reg_out(u_int port, int index, int value)
{
	outb(port, u_char(index));
	outb(port + 1, u_char(value));
}

// The attribute controller's flip-flop is reset by a read of input status.
u_char
atc_in(const video_adapter_t *adp, int index)
{
	(void)inb(adp->va_crtc_addr + 6);
	outb(ATC, u_char(index));
	return inb(ATC_READ);
}

void
atc_out(const video_adapter_t *adp, int index, int value)
{
	(void)inb(adp->va_crtc_addr + 6);
	outb(ATC, u_char(index));
	outb(ATC, u_char(value));
}

void
atc_end(const video_adapter_t *adp)
{
	(void)inb(adp->va_crtc_addr + 6);
	outb(ATC, 0x20);	// the palette back on the screen
}

// The registers plane 2 (the fonts) is reached through, kept for the way back.
struct font_access {
	u_char seq2, seq4, gdc4, gdc5, gdc6, atc10;
};

font_access
enter_font_access(const video_adapter_t *adp)
{
	font_access fa;
	if (adp->va_type == KD_VGA) {
		fa = {reg_in(SEQ, 2), reg_in(SEQ, 4), reg_in(GDC, 4), reg_in(GDC, 5), reg_in(GDC, 6),
		      atc_in(adp, 0x10)};
	} else {
		const u_char *p = vga_mode_block(adp->va_mode);
		fa = {p[6], p[8], p[59], p[60], p[61], p[51]};
	}
	atc_out(adp, 0x10, fa.atc10 & ~1);
	atc_end(adp);
	reg_out(SEQ, 2, 0x04);
	reg_out(SEQ, 4, 0x07);
	reg_out(GDC, 4, 0x02);
	reg_out(GDC, 5, 0x00);
	reg_out(GDC, 6, 0x04);
	return fa;
}

void
leave_font_access(const video_adapter_t *adp, const font_access &fa)
{
	atc_out(adp, 0x10, fa.atc10);
	atc_end(adp);
	reg_out(SEQ, 2, fa.seq2);
	reg_out(SEQ, 4, fa.seq4);
	reg_out(GDC, 4, fa.gdc4);
	reg_out(GDC, 5, fa.gdc5);
	reg_out(GDC, 6, (fa.gdc6 & 0x03) | (adp->va_crtc_addr == 0x3b4 ? 0x08 : 0x0c));
}

volatile u_char *
font_page(int page)
{
	vm_offset_t pa = page < 4 ? 0xa0000 + page * 0x4000 : 0xa2000 + (page - 4) * 0x4000;
	return reinterpret_cast<volatile u_char *>(NEXUS_ISA_HOLE_VA + pa);
}

int
font_checks(const video_adapter_t *adp, int page, int width)
{
	if (!(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	if (!(adp->va_flags & V_ADP_FONT))
		return ENODEV;
	if (page < 0 || page > 7 || width != 8)
		return EINVAL;
	return 0;
}

int
font_bytes(int size)
{
	return size <= 13 ? 8 : size <= 15 ? 14 : size <= 31 ? 16 : 32;
}

} // namespace

namespace {

// Copies count glyphs between the font page and data (height bytes each).
int
font_copy(video_adapter_t *adp, int page, int size, int width, u_char *out, const u_char *in,
	  int c, int count)
{
	if (int error = font_checks(adp, page, width))
		return error;
	if (c < 0 || count < 0 || c + count > 256)
		return EINVAL;
	int ch = font_bytes(size);
	volatile u_char *seg = font_page(page);
	font_access fa = enter_font_access(adp);
	for (int i = 0; i < count; i++) {
		for (int j = 0; j < ch; j++) {
			if (out != nullptr)
				out[i * ch + j] = seg[(c + i) * 32 + j];
			else
				seg[(c + i) * 32 + j] = in[i * ch + j];
		}
	}
	leave_font_access(adp, fa);
	return 0;
}

} // namespace

int
vga_save_font(video_adapter_t *adp, int page, int size, int width, u_char *data, int c, int count)
{
	return font_copy(adp, page, size, width, data, nullptr, c, count);
}

int
vga_load_font(video_adapter_t *adp, int page, int size, int width, const u_char *data, int c,
	      int count)
{
	return font_copy(adp, page, size, width, nullptr, data, c, count);
}

int
vga_show_font(video_adapter_t *adp, int page)
{
	if (!(adp->va_flags & V_ADP_FONT))
		return ENODEV;
	if (page < 0 || page > 7)
		return EINVAL;
	reg_out(SEQ, 3, page_select[page]);
	return 0;
}

int
vga_save_state(video_adapter_t *adp, void *p, size_t size)
{
	if (size == 0)
		return adp->va_flags & V_ADP_STATESAVE ? int(V_MODE_STATE_SIZE) : 0;
	if (!(adp->va_flags & V_ADP_STATESAVE))
		return ENODEV;
	if (size < V_MODE_STATE_SIZE)
		return EINVAL;
	u_char *buf = static_cast<u_char *>(p);
	memcpy(buf, "bios", 4);
	u_char *b = buf + 4;
	reg_out(SEQ, 0, 0x01);	// synchronous reset while the sequencer is read
	for (int i = 0; i < 4; i++)
		b[5 + i] = reg_in(SEQ, i + 1);
	b[9] = inb(MISC_R);
	reg_out(SEQ, 0, 0x03);
	for (int i = 0; i < 25; i++)
		b[10 + i] = reg_in(adp->va_crtc_addr, i);
	for (int i = 0; i < 20; i++)
		b[35 + i] = atc_in(adp, i);
	for (int i = 0; i < 9; i++)
		b[55 + i] = reg_in(GDC, i);
	atc_end(adp);
	video_info_t info;
	if (vga_get_info(adp, adp->va_mode, &info) != 0) {
		printf("vga%d: %s: failed to obtain mode info. (vga_save_state())\n", adp->va_unit,
		       adp->va_name);
		return 0;
	}
	bool graphics = info.vi_flags & V_INFO_GRAPHICS;
	b[0] = u_char(graphics ? info.vi_width / info.vi_cwidth : info.vi_width);
	b[1] = u_char((graphics ? info.vi_height / info.vi_cheight : info.vi_height) - 1);
	b[2] = u_char(info.vi_cheight);
	return 0;
}

int
vga_load_state(video_adapter_t *adp, const void *p)
{
	if (!(adp->va_flags & V_ADP_STATELOAD))
		return ENODEV;
	const u_char *buf = static_cast<const u_char *>(p);
	if (memcmp(buf, "bios", 4) != 0)
		return EINVAL;
	const u_char *b = buf + 4;
	reg_out(SEQ, 0, 0x01);
	for (int i = 0; i < 4; i++)
		reg_out(SEQ, i + 1, b[5 + i]);
	outb(MISC_W, b[9]);
	reg_out(SEQ, 0, 0x03);
	u_int crtc = adp->va_crtc_addr;
	reg_out(crtc, 0x11, reg_in(crtc, 0x11) & 0x7f);	// registers 0 to 7 writable
	for (int i = 0; i < 25; i++)
		reg_out(crtc, i, b[10 + i]);
	(void)inb(crtc + 6);
	for (int i = 0; i < 20; i++) {
		outb(ATC, u_char(i));
		outb(ATC, b[35 + i]);
	}
	for (int i = 0; i < 9; i++)
		reg_out(GDC, i, b[55 + i]);
	atc_end(adp);
	return 0;
}

int
vga_set_origin(video_adapter_t *, off_t)
{
	return ENODEV;	// the window does not move
}

// A page of the window, for a program that maps the adapter's memory
// (not a mode with a linear buffer, which the window does not show).
int
vga_mmap_buf(video_adapter_t *adp, vm_offset_t offset, vm_paddr_t *paddr, int)
{
	if ((adp->va_info.vi_flags & V_INFO_LINEAR) || adp->va_window_size < PAGE_SIZE ||
	    offset > adp->va_window_size - PAGE_SIZE)
		return -1;
	*paddr = adp->va_window + offset;
	return 0;
}

int
vga_read_hw_cursor(video_adapter_t *adp, int *col, int *row)
{
	if (!(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	if ((adp->va_info.vi_flags & V_INFO_GRAPHICS) || adp->va_info.vi_width <= 0)
		return ENODEV;
	int pos = reg_in(adp->va_crtc_addr, 0x0e) << 8;
	pos |= reg_in(adp->va_crtc_addr, 0x0f);
	*col = pos % adp->va_info.vi_width;
	*row = pos / adp->va_info.vi_width;
	return 0;
}

int
vga_set_hw_cursor(video_adapter_t *adp, int col, int row)
{
	if (!(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	int pos;
	if (col == -1 && row == -1) {
		pos = 0xffff;	// off the screen
	} else {
		if (adp->va_info.vi_flags & V_INFO_GRAPHICS)
			return ENODEV;
		pos = row * adp->va_info.vi_width + col;
	}
	reg_out(adp->va_crtc_addr, 0x0e, pos >> 8);
	reg_out(adp->va_crtc_addr, 0x0f, pos);
	return 0;
}

int
vga_set_hw_cursor_shape(video_adapter_t *adp, int base, int height, int celsize, int)
{
	if (!(adp->va_flags & V_ADP_PROBED))
		return ENXIO;
	u_int crtc = adp->va_crtc_addr;
	bool ega = adp->va_type == KD_EGA;
	if (height <= 0) {
		reg_out(crtc, 0x0a, ega ? celsize : 0x20);
		reg_out(crtc, 0x0b, 0);
	} else {
		reg_out(crtc, 0x0a, celsize - base - height);
		reg_out(crtc, 0x0b, celsize - base - (ega ? 0 : 1));
	}
	return 0;
}

int
vga_blank_display(video_adapter_t *adp, int mode)
{
	u_int crtc = adp->va_crtc_addr;
	switch (adp->va_type) {
	case KD_MONO:
	case KD_HERCULES:
		outb(crtc + 4, mode == 0 ? 0x29 : 0x21);
		return 0;
	case KD_CGA:
		outb(crtc + 4, mode == 0 ? 0x2d : 0x25);
		return 0;
	case KD_EGA:
		return ENODEV;
	case KD_VGA:
		if (mode == 0) {
			reg_out(SEQ, 1, reg_in(SEQ, 1) & ~0x20);
			reg_out(crtc, 0x17, reg_in(crtc, 0x17) | 0x80);
		} else if (mode == 1) {
			reg_out(SEQ, 1, reg_in(SEQ, 1) | 0x20);
		} else if (mode == 2 || mode == 3) {
			reg_out(SEQ, 1, reg_in(SEQ, 1) | 0x20);
			reg_out(crtc, 0x17, reg_in(crtc, 0x17) & ~0x80);
		}
		return 0;
	default:
		return 0;
	}
}

} // namespace kernel
