// The VGA driver's mode table and mode operations: the adapter's modes
// are the table's rows that the adapter can show (its BIOS gives their
// register parameters), found by number or by their geometry.
#pragma once

#include "dev/fb/fbreg.h"
#include "sys/user_ptr.h"

namespace kernel {

constexpr int V_MODE_MAP_SIZE = 29;	// BIOS modes 0 to 28

// What the probe learnt of an adapter's modes.
struct vga_modes {
	bool params[V_MODE_MAP_SIZE];	// the BIOS has register parameters for the mode
};

extern const video_info_t bios_vmode[];
extern const int bios_vmode_count;

// A generic mode number (200 to 204) mapped by adapter type and colour.
int map_gen_mode_num(int type, bool colour, int mode);
// The BIOS parameter entry a mode uses, -1 for none.
int mode_param_index(int mode);
// The BIOS's current mode byte as a mode number of the table.
int map_bios_mode_num(int type, bool colour, int bios_mode);
int vga_get_info_of(const video_adapter_t *adp, const vga_modes *vm, int mode, video_info_t *info);
// Finds the adapters once and registers them; the number found.
int vga_configure(int flags);
// A sub-driver's configure hook, called as adapters are initialised.
extern int (*vga_sub_configure)(int flags);
// An adapter marked initialised, registered and the sub-driver told.
void vga_init_adapter(video_adapter_t *adp, int flags);

// The ISA attachment's state: the adapter and its registers saved
// across a suspend.
struct isavga_softc {
	video_adapter_t *adp;
	void *state;
};
// A copy of the unit's adapter record: 0, or ENXIO for no such unit.
int vga_probe_unit(int unit, video_adapter_t *buf, int flags);
// The unit's adapter probed and initialised into sc.
int vga_attach_unit(int unit, isavga_softc *sc, int flags);
int vga_query_mode_of(const video_adapter_t *adp, const vga_modes *vm, video_info_t *info);
// Changes a BIOS register block (64 bytes) into the one of mode, which
// borrows it: 0, or EINVAL for a mode that cannot be set.
int vga_mode_adjust(int mode, u_char *params);
// The adapter record after a mode change (the linear buffer never used).
void update_adapter_info(video_adapter_t *adp, const video_info_t *info);

// A saved register state: "bios" and one register block.
constexpr size_t V_MODE_PARAM_SIZE = 64;
constexpr size_t V_MODE_STATE_SIZE = 4 + V_MODE_PARAM_SIZE;

// What the machine's probe found, once: the adapters (unit 0 the
// primary) and the modes of the EGA or VGA among them. The switch's
// probe hands out these adapters.
struct vga_probed {
	video_adapter_t adapter[2];
	int count;
	bool done;
	video_adapter_t *modes_adapter;	// the EGA or VGA, whose modes the table gives
	vga_modes mode_map;
	u_int param_table;		// the BIOS's register blocks, 0 for none
	u_char powerup[V_MODE_STATE_SIZE];	// the registers the firmware left
	bool powerup_own;		// the initial mode is set from them
};
extern vga_probed vga_found;
// Every adapter kind the probe finds is driven by this switch.
extern const video_switch_t vgavidsw;
// The adapters the firmware may have set up, as the display combination
// numbers them: monochrome, CGA twice, EGA in monochrome and in colour
// twice.
extern const video_adapter_t vga_adapter_templates[6];
// A template's adapter as its window was found working: a CGA is in
// colour, an EGA whose CRTC index register reads back is a VGA.
void vga_adapter_kind(video_adapter_t *adp, bool crtc_index_reads_back);
// The mode shown at boot, by the BIOS's mode number.
void vga_set_initial_mode(video_adapter_t *adp, int bios_mode);
// The modes of the EGA or VGA adapter: those of the BIOS's parameter
// table of its colour, and the mode shown at boot, set again from the
// registers the firmware left when the BIOS has no block of its own.
void vga_probe_modes(video_adapter_t *adp);

// The register operations (vga_regs.cc), and the driver's own.
int vga_get_info(video_adapter_t *adp, int mode, video_info_t *info);
// The register block the mode is set from (never null for a mode whose
// information can be had).
const u_char *vga_mode_block(int mode);
int vga_save_font(video_adapter_t *adp, int page, int size, int width, u_char *data, int c,
		  int count);
int vga_load_font(video_adapter_t *adp, int page, int size, int width, const u_char *data,
		  int c, int count);
int vga_show_font(video_adapter_t *adp, int page);
int vga_save_state(video_adapter_t *adp, void *p, size_t size);
int vga_load_state(video_adapter_t *adp, const void *p);
int vga_set_origin(video_adapter_t *adp, off_t offset);
// The distance between lines (pixels; characters in a text mode) and
// the first pixel shown: 0, ENODEV or EINVAL.
int vga_set_line_width(video_adapter_t *adp, int width);
int vga_set_display_start(video_adapter_t *adp, int x, int y);
int vga_mmap_buf(video_adapter_t *adp, vm_offset_t offset, vm_paddr_t *paddr, int prot);
int vga_read_hw_cursor(video_adapter_t *adp, int *col, int *row);
int vga_set_hw_cursor(video_adapter_t *adp, int col, int row);
int vga_set_hw_cursor_shape(video_adapter_t *adp, int base, int height, int celsize, int blink);
int vga_blank_display(video_adapter_t *adp, int mode);
// A range of the colour map, eight bits a component.
int vga_save_palette2(video_adapter_t *adp, int base, int count, u_char *r, u_char *g,
		      u_char *b);
int vga_load_palette2(video_adapter_t *adp, int base, int count, const u_char *r,
		      const u_char *g, const u_char *b);
// The VGA's own requests, and the shared ones (fb_commonioctl).
int vga_dev_ioctl(video_adapter_t *adp, u_long cmd, void *data);

// The user's layouts of the VGA's own requests.
enum : u_long {
	FBIO_GETFBTYPE = 0x40184600, FBIO_GETCMAP = 0x80144604, FBIO_PUTCMAP = 0x80144603,
	FBIO_GETPALETTE = 0x80184671, FBIO_SETPALETTE = 0x80184672,
	FBIO_SETLINEWIDTH = 0x80044670, FBIO_SETDISPSTART = 0x8008466e,
};

struct fbtype {
	int fb_type, fb_height, fb_width, fb_depth, fb_cmsize, fb_size;
};
static_assert(sizeof(fbtype) == 24);

struct fbcmap {
	int index, count;
	user_ptr<u_char> red, green, blue;
};
static_assert(sizeof(fbcmap) == 20);

struct video_color_palette_t {
	int index, count;
	user_ptr<u_char> red, green, blue, transparent;
};
static_assert(sizeof(video_color_palette_t) == 24);

} // namespace kernel
