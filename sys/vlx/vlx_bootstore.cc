// Where each board's BIOS keeps its boot-device mask and next-boot
// pointer, and the descriptor operations that read and write them.
// Written out per board from the storage layouts; the models that share a
// backend share its functions.

#include "vlx/vlx_bootstore.h"
#include "vlx/vlx_cmos.h"

namespace kernel {

namespace {

// A field of the storage: register (or BIOS information entry) and mask;
// shifted fields hold their value from the mask's lowest bit.
struct field {
	int reg;
	uint8_t mask;
	bool shifted;
	bool bios;		// a BIOS information entry rather than CMOS
	bool checksummed;	// written through the checksum-keeping routine
};

int
shift_of(uint8_t mask)
{
	return mask != 0 ? __builtin_ctz(mask) : 0;
}

uint8_t
read_raw(const field &f)
{
	if (f.bios)
		return vlx_biosinfo_get(f.reg);
	return f.checksummed ? re_lumet_cmos_in(f.reg) : re_varne_cmos_in(f.reg);
}

int
get(const field &f)
{
	uint8_t v = uint8_t(read_raw(f) & f.mask);
	return f.shifted ? v >> shift_of(f.mask) : v;
}

void
put(const field &f, int value)
{
	uint8_t v = uint8_t(f.shifted ? value << shift_of(f.mask) : value);
	if (f.bios)
		vlx_biosinfo_set(f.reg, f.mask, v);
	else if (f.checksummed)
		re_lumet_cmos_out(f.reg, f.mask, v);
	else
		re_varne_cmos_out(f.reg, f.mask, v);
}

constexpr field re_lumet_mask = {0x64, 0x78, true, false, true};
constexpr field re_lumet_ptr = {0x5d, 0x60, true, false, true};
constexpr field re_varne_mask = {0x6f, 0x0f, true, false, false};
constexpr field re_varne_ptr = {0x6f, 0x60, true, false, false};
constexpr field re_dossa_mask = {0x6f, 0x1f, true, false, false};
constexpr field re_dossa_ptr = {0x6f, 0xe0, true, false, false};
constexpr field re_morvel_mask = {0x6f, 0x1f, true, false, false};
constexpr field re_morvel_ptr = {0x6f, 0xe0, true, false, false};
constexpr field re_sellow_mask = {0x6f, 0x1f, true, false, false};
constexpr field re_sellow_ptr = {0x6f, 0xe0, true, false, false};
constexpr field re_nuvet_mask = {0x00, 0x1f, true, true, false};
constexpr field re_nuvet_ptr = {0x00, 0xe0, true, true, false};
constexpr field re_rk570_mask = {0x6d, 0x1e, false, false, false};
constexpr field re_rk570_ptr = {0x6f, 0x07, false, false, false};
// RE-Dunmel writes its mask under 0x3d and reads it back under 0x38.
constexpr field re_dunmel_mask_out = {0x6d, 0x3d, false, false, false};
constexpr field re_dunmel_mask_in = {0x6d, 0x38, false, false, false};
constexpr field re_dunmel_mask_cur = {0x6d, 0x3d, false, false, false};
constexpr field re_dunmel_ptr = {0x6f, 0x07, false, false, false};

} // namespace

void
re_lumet_set_bootdevs(int mask)
{
	put(re_lumet_mask, mask);
}

int
re_lumet_get_bootdevs()
{
	return get(re_lumet_mask);
}

void
re_lumet_set_nextboot(int index)
{
	put(re_lumet_ptr, index);
}

int
re_lumet_get_nextboot()
{
	return get(re_lumet_ptr);
}

// The BIOS starts again from the table's first device.
int
re_lumet_set_boot_success(int)
{
	put(re_lumet_ptr, 3);
	return 1;
}

int
re_lumet_determine_currbootdev(int *maskp)
{
	*maskp = get(re_lumet_mask);
	return get(re_lumet_ptr);
}

void
re_varne_set_bootdevs(int mask)
{
	put(re_varne_mask, mask);
}

int
re_varne_get_bootdevs()
{
	return get(re_varne_mask);
}

void
re_varne_set_nextboot(int index)
{
	put(re_varne_ptr, index);
}

int
re_varne_get_nextboot()
{
	return get(re_varne_ptr);
}

// The BIOS starts again from the table's first device.
int
re_varne_set_boot_success(int)
{
	put(re_varne_ptr, 3);
	return 1;
}

int
re_varne_determine_currbootdev(int *maskp)
{
	*maskp = get(re_varne_mask);
	return get(re_varne_ptr);
}

void
re_dossa_set_bootdevs(int mask)
{
	put(re_dossa_mask, mask);
}

int
re_dossa_get_bootdevs()
{
	return get(re_dossa_mask);
}

void
re_dossa_set_nextboot(int index)
{
	put(re_dossa_ptr, index);
}

int
re_dossa_get_nextboot()
{
	return get(re_dossa_ptr);
}

// The BIOS starts again from the table's first device.
int
re_dossa_set_boot_success(int)
{
	put(re_dossa_ptr, 4);
	return 1;
}

int
re_dossa_determine_currbootdev(int *maskp)
{
	*maskp = get(re_dossa_mask);
	return get(re_dossa_ptr);
}

void
re_morvel_set_bootdevs(int mask)
{
	put(re_morvel_mask, mask);
}

int
re_morvel_get_bootdevs()
{
	return get(re_morvel_mask);
}

void
re_morvel_set_nextboot(int index)
{
	put(re_morvel_ptr, index);
}

int
re_morvel_get_nextboot()
{
	return get(re_morvel_ptr);
}

// The BIOS starts again from the table's first device.
int
re_morvel_set_boot_success(int)
{
	put(re_morvel_ptr, 3);
	return 1;
}

int
re_morvel_determine_currbootdev(int *maskp)
{
	*maskp = get(re_morvel_mask);
	return get(re_morvel_ptr);
}

void
re_sellow_set_bootdevs(int mask)
{
	put(re_sellow_mask, mask);
}

int
re_sellow_get_bootdevs()
{
	return get(re_sellow_mask);
}

void
re_sellow_set_nextboot(int index)
{
	put(re_sellow_ptr, index);
}

int
re_sellow_get_nextboot()
{
	return get(re_sellow_ptr);
}

// The BIOS starts again from the table's first device.
int
re_sellow_set_boot_success(int)
{
	put(re_sellow_ptr, 3);
	return 1;
}

int
re_sellow_determine_currbootdev(int *maskp)
{
	*maskp = get(re_sellow_mask);
	return get(re_sellow_ptr);
}

void
re_nuvet_set_bootdevs(int mask)
{
	put(re_nuvet_mask, mask);
}

int
re_nuvet_get_bootdevs()
{
	return get(re_nuvet_mask);
}

void
re_nuvet_set_nextboot(int index)
{
	put(re_nuvet_ptr, index);
}

int
re_nuvet_get_nextboot()
{
	return get(re_nuvet_ptr);
}

// The BIOS starts again from the table's first device.
int
re_nuvet_set_boot_success(int)
{
	put(re_nuvet_ptr, 3);
	return 1;
}

int
re_nuvet_determine_currbootdev(int *maskp)
{
	*maskp = get(re_nuvet_mask);
	return get(re_nuvet_ptr);
}

void
re_rk570_set_bootdevs(int mask)
{
	put(re_rk570_mask, mask);
}

int
re_rk570_get_bootdevs()
{
	return get(re_rk570_mask);
}

void
re_rk570_set_nextboot(int index)
{
	put(re_rk570_ptr, index);
}

int
re_rk570_get_nextboot()
{
	return get(re_rk570_ptr);
}

// The BIOS starts again from the table's first device.
int
re_rk570_set_boot_success(int)
{
	put(re_rk570_ptr, 4);
	return 1;
}

int
re_rk570_determine_currbootdev(int *maskp)
{
	*maskp = get(re_rk570_mask);
	return get(re_rk570_ptr);
}

void
re_dunmel_set_bootdevs(int mask)
{
	put(re_dunmel_mask_out, mask);
}

int
re_dunmel_get_bootdevs()
{
	return get(re_dunmel_mask_in);
}

void
re_dunmel_set_nextboot(int index)
{
	put(re_dunmel_ptr, index);
}

int
re_dunmel_get_nextboot()
{
	return get(re_dunmel_ptr);
}

// The BIOS starts again from the table's first device.
int
re_dunmel_set_boot_success(int)
{
	put(re_dunmel_ptr, 5);
	return 1;
}

int
re_dunmel_determine_currbootdev(int *maskp)
{
	*maskp = get(re_dunmel_mask_cur);
	return get(re_dunmel_ptr);
}

} // namespace kernel
