// The VGA driver's own frame-buffer requests: its type record and the
// colour map a program reads and writes; the others are the shared ones.
// Ranges from programs are checked before anything is allocated.

#include "dev/fb/vga.h"
#include "sys/errno.h"
#include "sys/malloc.h"
#include "sys/systm.h"
#include "sys/uaccess.h"
#include "machine/cpufunc.h"

namespace kernel {

namespace {

// Driver requests enter at vga_dev_ioctl. It answers simple ones from the adapter record, hands
// geometry to the display routines and sends both colour map layouts through palette_request,
// which moves user data via a kernel buffer. The two palette routines then work the DAC ports, and
// both finish with end_dac, so the attribute controller is left expecting an index.
constexpr u_int DAC_MASK = 0x3c6, DAC_READ = 0x3c7, DAC_WRITE = 0x3c8, DAC_DATA = 0x3c9;

// Reading the status port at CRTC + 6 resets the attribute controller's flip-flop, so the next
// write to 0x3c0 is taken as an index. Index 0x20 sets the bit that gives the palette back to the
// display.
void
end_dac(const video_adapter_t *adp, bool enable)
{
	(void)inb(adp->va_crtc_addr + 6);
	if (enable)
		outb(0x3c0, 0x20);
}

// Copies a range of the colour map between the DAC and three arrays of
// eight-bit values, in a buffer taken for the request.
int
palette_request(video_adapter_t *adp, int base, int count, user_ptr<u_char> r,
		user_ptr<u_char> g, user_ptr<u_char> b, user_ptr<u_char> t, bool write)
{
	// Both values are bounded before they are added, so the sum cannot overflow. Base 250 takes at
	// most 6 entries; base 256 passes only with a count of 0.
	if (base < 0 || base > 256 || count < 0 || count > 256 || base + count > 256)
		return EINVAL;
	if (count == 0)
		return 0;
	auto *buf = static_cast<u_char *>(malloc(size_t(count) * 3, M_DEVBUF, M_NOWAIT));
	if (buf == nullptr)
		return ENOMEM;
	u_char *red = buf, *green = buf + count, *blue = buf + 2 * count;
	int error = 0;
	size_t n = size_t(count);
	if (write) {
		// All three arrays must arrive before the DAC is touched, so a failed copy leaves the
		// colours unchanged.
		if (copyin(r, red, n) != 0 || copyin(g, green, n) != 0 || copyin(b, blue, n) != 0)
			error = ENODEV;
		else
			error = vga_load_palette2(adp, base, count, red, green, blue);
	} else {
		error = vga_save_palette2(adp, base, count, red, green, blue);
		if (error == 0 && (copyout(red, r, n) != 0 || copyout(green, g, n) != 0 ||
				   copyout(blue, b, n) != 0))
			error = ENODEV;
		if (error == 0 && t != nullptr) {
			// The red third is reused for the zeros, which is possible only because red has
			// already been copied out.
			memset(buf, 0, n);
			if (copyout(buf, t, n) != 0)
				error = ENODEV;
		}
	}
	free(buf, M_DEVBUF);
	// Failures past the allocation, bad user addresses included, reach the caller as ENODEV.
	return error != 0 ? ENODEV : 0;
}

} // namespace

int
vga_save_palette2(video_adapter_t *adp, int base, int count, u_char *r, u_char *g, u_char *b)
{
	if (!(adp->va_flags & V_ADP_PALETTE))
		return ENODEV;
	// The DAC steps to the next entry after three accesses, so red, green and blue must be taken
	// in this order.
	outb(DAC_READ, u_char(base));
	for (int i = 0; i < count; i++) {
		// DAC values have six bits: 0x3f reads as 0xfc, and a stored 0xff comes back as 0xfc.
		r[i] = u_char(inb(DAC_DATA) << 2);
		g[i] = u_char(inb(DAC_DATA) << 2);
		b[i] = u_char(inb(DAC_DATA) << 2);
	}
	end_dac(adp, false);
	return 0;
}

int
vga_load_palette2(video_adapter_t *adp, int base, int count, const u_char *r, const u_char *g,
		  const u_char *b)
{
	if (!(adp->va_flags & V_ADP_PALETTE))
		return ENODEV;
	outb(DAC_MASK, 0xff);
	outb(DAC_WRITE, u_char(base));
	for (int i = 0; i < count; i++) {
		outb(DAC_DATA, r[i] >> 2);
		outb(DAC_DATA, g[i] >> 2);
		outb(DAC_DATA, b[i] >> 2);
	}
	end_dac(adp, true);
	return 0;
}

int
vga_dev_ioctl(video_adapter_t *adp, u_long cmd, void *data)
{
	switch (cmd) {
	case FBIO_GETWINORG:
		*static_cast<int *>(data) = 0;
		return 0;
	case FBIO_SETWINORG:
		return ENODEV;
	case FBIO_SETLINEWIDTH:
		return vga_set_line_width(adp, *static_cast<int *>(data)) != 0 ? ENODEV : 0;
	case FBIO_SETDISPSTART: {
		const int *xy = static_cast<const int *>(data);
		return vga_set_display_start(adp, xy[0], xy[1]) != 0 ? ENODEV : 0;
	}
	case FBIO_GETFBTYPE: {
		const video_info_t &vi = adp->va_info;
		// The colour count is 1 << depth for depths 2 to 8, so depth 4 gives 16; other depths
		// report 0.
		int d = vi.vi_depth;
		*static_cast<fbtype *>(data) = {fb_type(adp->va_type), vi.vi_height, vi.vi_width, d,
						d >= 2 && d <= 8 ? 1 << d : 0,
						int(adp->va_buffer_size)};
		return 0;
	}
	case FBIO_GETCMAP:
	case FBIO_PUTCMAP: {
		const fbcmap *m = static_cast<const fbcmap *>(data);
		return palette_request(adp, m->index, m->count, m->red, m->green, m->blue, nullptr,
				       cmd == FBIO_PUTCMAP);
	}
	case FBIO_GETPALETTE:
	case FBIO_SETPALETTE: {
		const video_color_palette_t *p = static_cast<const video_color_palette_t *>(data);
		return palette_request(adp, p->index, p->count, p->red, p->green, p->blue,
				       cmd == FBIO_GETPALETTE ? p->transparent : nullptr,
				       cmd == FBIO_SETPALETTE);
	}
	default:
		return fb_commonioctl(adp, cmd, data);
	}
}

} // namespace kernel
