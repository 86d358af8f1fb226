// The VGA driver's mode table and mode operations: the adapter's modes
// are the table's rows that the adapter can show (its BIOS gives their
// register parameters), found by number or by their geometry.
#pragma once

#include "dev/fb/fbreg.h"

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
// Finds and registers the adapter once; the number found.
int vga_configure();
int vga_query_mode_of(const video_adapter_t *adp, const vga_modes *vm, video_info_t *info);

} // namespace kernel
