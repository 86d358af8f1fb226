// The video adapter registry: display drivers register the adapters
// they find, users find and claim one by driver name and unit and reach
// it through the driver's switch; the frame-buffer requests every driver
// shares are answered here.
#pragma once

#include "sys/linker_set.h"
#include "sys/types.h"

namespace kernel {

// Mode information (also the user's layout of the mode requests).
struct video_info_t {
	int vi_mode;
	int vi_flags;		// V_INFO_*
	int vi_width, vi_height;
	int vi_cwidth, vi_cheight;
	int vi_depth, vi_planes;
	u_int vi_window, vi_window_size, vi_window_gran;
	u_int vi_buffer, vi_buffer_size;
	int vi_mem_model;
	int vi_pixel_size;
	u_char vi_reserved[104];
};
static_assert(sizeof(video_info_t) == 164);
static_assert(offsetof(video_info_t, vi_mem_model) == 52);

enum : int { V_INFO_COLOR = 0x1, V_INFO_GRAPHICS = 0x2, V_INFO_LINEAR = 0x4 };
enum : int { V_INFO_MM_TEXT = 0, V_INFO_MM_PLANAR = 1, V_INFO_MM_PACKED = 2,
	     V_INFO_MM_DIRECT = 3, V_INFO_MM_CGA = 100, V_INFO_MM_VGAX = 102 };

enum : int { KD_MONO = 1, KD_HERCULES = 2, KD_CGA = 3, KD_EGA = 4, KD_VGA = 5, KD_PC98 = 6,
	     KD_TGA = 7 };

enum : int {
	V_ADP_COLOR = 0x1, V_ADP_MODECHANGE = 0x2, V_ADP_STATESAVE = 0x4, V_ADP_STATELOAD = 0x8,
	V_ADP_FONT = 0x10, V_ADP_PALETTE = 0x20, V_ADP_BORDER = 0x40, V_ADP_PROBED = 0x10000,
	V_ADP_INITIALIZED = 0x20000, V_ADP_REGISTERED = 0x40000,
};

struct video_switch_t;

struct video_adapter_t {
	int va_index;
	int va_type;
	const char *va_name;
	int va_unit;
	int va_flags;
	u_int va_io_base, va_io_size;
	u_int va_crtc_addr;
	u_int va_mem_base, va_mem_size;
	u_int va_window;	// physical address of the window
	u_int va_window_size, va_window_gran, va_window_orig;
	u_int va_buffer, va_buffer_size;
	int va_initial_mode, va_initial_bios_mode, va_mode;
	video_info_t va_info;
	int va_line_width;
	int va_disp_start_x, va_disp_start_y;
	void *va_token;		// the owner, null when free
};

// The operations a driver offers, in their slot order; a null slot is
// an operation the driver does not have.
struct video_switch_t {
	int (*probe)(int unit, video_adapter_t **adpp, void *arg, int flags);
	int (*init)(int unit, video_adapter_t *adp, int flags);
	int (*get_info)(video_adapter_t *adp, int mode, video_info_t *info);
	int (*query_mode)(video_adapter_t *adp, video_info_t *info);
	int (*set_mode)(video_adapter_t *adp, int mode);
	int (*save_font)(video_adapter_t *adp, int page, int size, int width, u_char *data,
			 int c, int count);
	int (*load_font)(video_adapter_t *adp, int page, int size, int width, const u_char *data,
			 int c, int count);
	int (*show_font)(video_adapter_t *adp, int page);
	int (*save_palette)(video_adapter_t *adp, u_char *palette);
	int (*load_palette)(video_adapter_t *adp, const u_char *palette);
	int (*set_border)(video_adapter_t *adp, int colour);
	int (*save_state)(video_adapter_t *adp, void *p, size_t size);
	int (*load_state)(video_adapter_t *adp, const void *p);
	int (*set_origin)(video_adapter_t *adp, off_t offset);
	int (*read_hw_cursor)(video_adapter_t *adp, int *col, int *row);
	int (*set_hw_cursor)(video_adapter_t *adp, int col, int row);
	int (*set_hw_cursor_shape)(video_adapter_t *adp, int base, int height, int celsize,
				   int blink);
	int (*blank_display)(video_adapter_t *adp, int mode);
	int (*mmap_buf)(video_adapter_t *adp, vm_offset_t offset, vm_paddr_t *paddr, int prot);
	int (*dev_ioctl)(video_adapter_t *adp, u_long cmd, void *data);
	int (*clear)(video_adapter_t *adp);
	int (*fill_rect)(video_adapter_t *adp, int val, int x, int y, int cx, int cy);
	int (*bitblt)(video_adapter_t *adp, ...);
	int (*reserved1)(video_adapter_t *adp, ...);
	int (*reserved2)(video_adapter_t *adp, ...);
	int (*diag)(video_adapter_t *adp, int level);
};
static_assert(sizeof(video_switch_t) == 26 * sizeof(void *));

// A display driver, in the set videodriver_set.
struct video_driver_t {
	const char *name;
	const video_switch_t *vidsw;
	int (*configure)(int flags);	// or null
};

// Kernel malloc works: the arrays may grow past their one static slot.
void vid_malloc_init(void *);
void vid_init_struct(video_adapter_t *adp, const char *name, int type, int unit);
int vid_register(video_adapter_t *adp);
int vid_unregister(video_adapter_t *adp);
const video_switch_t *vid_get_switch(const char *name);
// The switch of a registered adapter.
const video_switch_t *vid_switch_of(const video_adapter_t *adp);
int vid_find_adapter(const char *driver, int unit);
int vid_allocate(const char *driver, int unit, void *id);
int vid_release(video_adapter_t *adp, void *id);
video_adapter_t *vid_get_adapter(int index);
const char *adapter_name(int type);
int fb_type(int adapter_type);
// Every driver's configure function, in set order (VIO_PROBE_ONLY: for
// the kernel console's probe, before the devices): 0.
enum : int { VIO_PROBE_ONLY = 1 };
int vid_configure(int flags);
// The adapter and mode printers of the drivers (nothing at level 0).
void fb_dump_adp_info(const char *driver, const video_adapter_t *adp, int level);
void fb_dump_mode_info(const char *driver, const video_adapter_t *adp, const video_info_t *info,
		       int level);
// The requests every driver shares: 0, an error, 19 for others.
int fb_commonioctl(video_adapter_t *adp, u_long cmd, void *data);

enum : u_long {
	FBIO_ADAPTER = 0x40044664, FBIO_ADPTYPE = 0x40044665, FBIO_ADPINFO = 0x40a44666,
	FBIO_MODEINFO = 0xc0a44667, FBIO_FINDMODE = 0xc0a44668, FBIO_GETMODE = 0x40044669,
	FBIO_SETMODE = 0x8004466a,
	FBIO_GETWINORG = 0x4004466b, FBIO_SETWINORG = 0x8004466c, FBIO_GETDISPSTART = 0x4008466d,
	FBIO_GETLINEWIDTH = 0x4004466f, FBIO_BLANK = 0x80044673,
};

} // namespace kernel

SET_DECLARE(videodriver_set, const ::kernel::video_driver_t);
