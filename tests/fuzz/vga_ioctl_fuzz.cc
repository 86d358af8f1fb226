// Fuzz target for the frame-buffer requests a program makes through the
// console to the VGA driver, its own and the shared ones: any adapter
// kind the probe finds, any registers the firmware left and any BIOS
// parameter table, then a series of requests, each with its argument
// record filled from the input and exactly as long as the request's size,
// pointer fields naming the program's memory (mostly inside it, some
// across or past its end). A refused request must leave the adapter
// record as it was; after every request the adapter's window lies in the
// first megabyte and its mode is one the driver knows; a colour map
// written is what the DAC holds.
//
// Input: a byte picking the kind (bits 0 to 2) and whether the BIOS has
// a table (bit 3), 64 register bytes, the table's bytes when there is
// one, then steps: a request byte and its record.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "dev/fb/vga.h"
#include "machine/host_sched.h"
#include "machine/host_uaccess.h"
#include "fuzz_once.h"
#include "vga_fuzz.h"

using namespace kernel;

namespace {

// The one registration the adapter keeps across inputs.
const video_driver_t vga_fuzz_driver = {"vga", &vgavidsw, nullptr};
DATA_SET(videodriver_set, vga_fuzz_driver);

constexpr size_t USER_SIZE = 2048;
u_char user[USER_SIZE];

void
build()
{
	host_kernel_init();
	vid_malloc_init(nullptr);
	video_adapter_t *a = &vga_found.adapter[0];
	*a = vga_fuzz::adapter_of(5);
	if (vid_register(a) < 0)
		abort();
	a->va_flags |= V_ADP_INITIALIZED | V_ADP_REGISTERED;
}

constexpr u_long requests[] = {
	FBIO_ADAPTER, FBIO_ADPTYPE, FBIO_ADPINFO, FBIO_MODEINFO, FBIO_FINDMODE, FBIO_GETMODE,
	FBIO_SETMODE, FBIO_GETWINORG, FBIO_SETWINORG, FBIO_GETDISPSTART, FBIO_GETLINEWIDTH,
	FBIO_BLANK, FBIO_GETFBTYPE, FBIO_GETCMAP, FBIO_PUTCMAP, FBIO_GETPALETTE, FBIO_SETPALETTE,
	FBIO_SETLINEWIDTH, FBIO_SETDISPSTART, 0x4004461c,
};

size_t
request_size(u_long cmd)
{
	return (cmd >> 16) & 0x1fff;
}

// A pointer field: inside the program's memory or a little past it,
// unless its top bit asks for any address at all.
void
aim(user_ptr<u_char> *p)
{
	uintptr_t raw = p->addr();
	if (!(raw & 0x80000000u))
		*p = user_ptr<u_char>::from_raw(reinterpret_cast<u_char *>(raw % (USER_SIZE + 256)));
}

// The palette just written is what the DAC holds, six bits a component.
void
check_written(int base, int count, user_ptr<u_char> r, user_ptr<u_char> g, user_ptr<u_char> b)
{
	const user_ptr<u_char> c[3] = {r, g, b};
	for (int k = 0; k < 3; k++)
		for (int i = 0; i < count; i++)
			if (vga_fuzz::model.dac[base + i][k] != (user[c[k].addr() + size_t(i)] >> 2))
				abort();
}

void
check_adapter(video_adapter_t *a, bool mode_known)
{
	if (a->va_window_size != 0 &&
	    (a->va_window >= vga_fuzz::HOLE_SIZE ||
	     a->va_window_size > vga_fuzz::HOLE_SIZE - a->va_window))
		abort();
	video_info_t info;
	if (mode_known && vga_get_info(a, a->va_mode, &info) != 0)
		abort();
}

} // namespace

FUZZ_TARGET(build, 1 + 64, 16384)
{
	bool table = data[0] & 8;
	size_t at = 1 + 64;
	size_t ntable = 0;
	if (table) {
		ntable = size - at < vga_fuzz::PARAM_TABLE_SIZE ? size - at : vga_fuzz::PARAM_TABLE_SIZE;
	}
	video_adapter_t *a = vga_fuzz::set_up((data[0] & 7) % vga_fuzz::KINDS, data + 1, 64,
					      data + at, ntable, table);
	at += ntable;
	video_info_t info;
	bool mode_known = vga_get_info(a, a->va_mode, &info) == 0;
	host_set_user_window(user, USER_SIZE);
	for (size_t i = 0; i < USER_SIZE; i++)
		user[i] = u_char(i * 7 + 3);
	while (at < size) {
		u_long cmd = requests[data[at++] % (sizeof requests / sizeof requests[0])];
		std::vector<uint8_t> arg(request_size(cmd));
		size_t n = arg.size() < size - at ? arg.size() : size - at;
		if (n > 0)
			memcpy(arg.data(), data + at, n);
		at += n;
		if (cmd == FBIO_GETCMAP || cmd == FBIO_PUTCMAP) {
			auto *m = reinterpret_cast<fbcmap *>(arg.data());
			aim(&m->red), aim(&m->green), aim(&m->blue);
		} else if (cmd == FBIO_GETPALETTE || cmd == FBIO_SETPALETTE) {
			auto *p = reinterpret_cast<video_color_palette_t *>(arg.data());
			aim(&p->red), aim(&p->green), aim(&p->blue), aim(&p->transparent);
		}
		video_adapter_t before = *a;
		int e = vgavidsw.dev_ioctl(a, cmd, arg.data());
		if (e != 0 && memcmp(&before, a, sizeof before) != 0)
			abort();	// a refused request changed the adapter
		if (e == 0 && cmd == FBIO_PUTCMAP) {
			auto *m = reinterpret_cast<fbcmap *>(arg.data());
			check_written(m->index, m->count, m->red, m->green, m->blue);
		} else if (e == 0 && cmd == FBIO_SETPALETTE) {
			auto *p = reinterpret_cast<video_color_palette_t *>(arg.data());
			check_written(p->index, p->count, p->red, p->green, p->blue);
		}
		if (e == 0 && cmd == FBIO_SETMODE)
			mode_known = true;
		check_adapter(a, mode_known);
	}
	host_clear_user_window();
}
