#pragma once
// What the video targets share: the first megabyte of the machine's
// address space (the adapter's windows and the BIOS's parameter table)
// in host memory where the kernel looks for it, a VGA register model on
// the port bus, and an adapter of each kind as the probe finds it.

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dev/fb/vga.h"
#include "machine/cpufunc.h"
#include "machine/nexusvar.h"

namespace vga_fuzz {

using namespace kernel;

constexpr u_int HOLE_SIZE = 0x100000;
constexpr u_int PARAM_TABLE = 0xc0000;	// in the BIOS's space, as the probe wants
constexpr size_t PARAM_TABLE_SIZE = V_MODE_MAP_SIZE * V_MODE_PARAM_SIZE;

// The indexed register files, the attribute controller's flip-flop and
// the DAC's colour map with its read and write positions.
struct vga_model {
	u_char seq_index, seq[8];
	u_char gdc_index, gdc[16];
	u_char crtc_index, crtc[32];
	u_char atc_index, atc[32];
	bool atc_data;			// the next write to 0x3c0 is data
	u_char misc;
	u_char dac[256][3];
	u_int dac_read, dac_write;	// component positions, three an entry
};
inline vga_model model;

inline bool
is_crtc(u_int port, u_int off)
{
	return port == 0x3b4 + off || port == 0x3d4 + off;
}

inline u_int
port_in(u_int port, int)
{
	vga_model &m = model;
	if (is_crtc(port, 1))
		return m.crtc[m.crtc_index % 32];
	if (is_crtc(port, 0))
		return m.crtc_index;
	if (is_crtc(port, 6)) {		// input status: the flip-flop to index
		m.atc_data = false;
		return 0;
	}
	switch (port) {
	case 0x3c1:
		return m.atc[m.atc_index % 32];
	case 0x3c5:
		return m.seq[m.seq_index % 8];
	case 0x3cf:
		return m.gdc[m.gdc_index % 16];
	case 0x3cc:
		return m.misc;
	case 0x3c9: {
		u_int at = m.dac_read++ % (256 * 3);
		return m.dac[at / 3][at % 3];
	}
	default:
		return 0;	// nothing else answers: the keyboard controller has no data
	}
}

inline void
port_out(u_int port, u_int data, int)
{
	vga_model &m = model;
	u_char v = u_char(data);
	if (is_crtc(port, 0)) {
		m.crtc_index = v;
		return;
	}
	if (is_crtc(port, 1)) {
		m.crtc[m.crtc_index % 32] = v;
		return;
	}
	switch (port) {
	case 0x3c0:
		if (m.atc_data)
			m.atc[m.atc_index % 32] = v;
		else
			m.atc_index = v & 0x1f;
		m.atc_data = !m.atc_data;
		return;
	case 0x3c2:
		m.misc = v;
		return;
	case 0x3c4:
		m.seq_index = v;
		return;
	case 0x3c5:
		m.seq[m.seq_index % 8] = v;
		return;
	case 0x3ce:
		m.gdc_index = v;
		return;
	case 0x3cf:
		m.gdc[m.gdc_index % 16] = v;
		return;
	case 0x3c7:
		m.dac_read = u_int(v) * 3;
		return;
	case 0x3c8:
		m.dac_write = u_int(v) * 3;
		return;
	case 0x3c9: {
		u_int at = m.dac_write++ % (256 * 3);
		m.dac[at / 3][at % 3] = v & 0x3f;
		return;
	}
	default:
		return;
	}
}

inline const host_port_handler ports = {port_in, port_out};

// The first megabyte, mapped once where the kernel's fixed map puts it.
inline u_char *
hole()
{
	static u_char *h;
	if (h == nullptr) {
		void *p = mmap(reinterpret_cast<void *>(NEXUS_ISA_HOLE_VA), HOLE_SIZE,
			       PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
			       -1, 0);
		if (p != reinterpret_cast<void *>(NEXUS_ISA_HOLE_VA))
			abort();
		h = static_cast<u_char *>(p);
	}
	return h;
}

// The adapter kinds: the probe's templates, an EGA of either colour
// becoming a VGA when its CRTC answers as one.
constexpr int KINDS = 6;

// The adapter record the probe leaves for kind k in its boot mode.
inline video_adapter_t
adapter_of(int k)
{
	constexpr int templates[KINDS] = {0, 1, 3, 4, 3, 4};
	video_adapter_t a = vga_adapter_templates[templates[k]];
	vga_adapter_kind(&a, k >= 4);
	a.va_flags |= V_ADP_PROBED;
	vga_set_initial_mode(&a, a.va_initial_bios_mode);
	return a;
}

// The probe's findings for one adapter of kind k, the registers as regs
// gives them (64 bytes, or fewer and zero) and the BIOS's parameter table
// from table (PARAM_TABLE_SIZE bytes, or fewer and zero), or none. The
// adapter stays in its registry slot, which the caller made once.
inline video_adapter_t *
set_up(int k, const uint8_t *regs, size_t nregs, const uint8_t *table, size_t ntable,
       bool with_table)
{
	host_set_port_handler(&ports);
	u_char *h = hole();
	memset(h + 0xa0000, 0, 0x20000);
	memset(&model, 0, sizeof model);
	u_char r[64] = {};
	memcpy(r, regs, nregs < sizeof r ? nregs : sizeof r);
	memcpy(model.seq, r, 8);
	memcpy(model.crtc, r + 8, 25);
	memcpy(model.atc, r + 33, 20);
	memcpy(model.gdc, r + 53, 9);
	model.misc = r[62];
	memset(h + PARAM_TABLE, 0, PARAM_TABLE_SIZE);
	if (with_table)
		memcpy(h + PARAM_TABLE, table, ntable < PARAM_TABLE_SIZE ? ntable : PARAM_TABLE_SIZE);
	video_adapter_t *a = &vga_found.adapter[0];
	int index = a->va_index;
	int registered = a->va_flags & (V_ADP_INITIALIZED | V_ADP_REGISTERED);
	*a = adapter_of(k);
	a->va_index = index;
	a->va_flags |= registered;
	vga_found.count = 1;
	vga_found.done = true;
	vga_found.modes_adapter = nullptr;
	vga_found.mode_map = {};
	vga_found.param_table = with_table ? PARAM_TABLE : 0;
	if (a->va_type == KD_EGA || a->va_type == KD_VGA)
		vga_probe_modes(a);
	video_info_t info;
	if (vga_get_info(a, a->va_mode, &info) == 0)
		update_adapter_info(a, &info);
	return a;
}

} // namespace vga_fuzz
