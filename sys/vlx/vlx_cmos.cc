// CMOS and BIOS-information register access for the boards' boot and
// reboot-reason storage.

#include "vlx/vlx_cmos.h"
#include "vlx/vlx_firmware.h"
#include "machine/clock.h"
#include "machine/cpufunc.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/systm.h"

namespace kernel {

// Reaches each register through an index/data port pair: the byte written to the index port
// selects what the next data-port access touches. The CMOS functions use fixed ports, while the
// biosinfo functions take theirs from vlx_bios_ctrl, which platform_parse_oem_info fills from
// firmware memory read through vlx_fw. Until that has found an entry, biosinfo reads give a
// fallback value and writes do nothing. The writers pass through merge, so bits outside the
// caller's mask survive.
const vlx_firmware *vlx_fw;
const vlx_bios_entry *vlx_bios_ctrl[2];

namespace {

// The entries vlx_bios_ctrl points at, copied out of low memory: the
// BIOS places them at any address, aligned or not.
vlx_bios_entry bios_ctrl_entries[2];

// Value bits outside mask are dropped: old 0xa5, mask 0x03, value 0x02 gives 0xa4 | 0x02 = 0xa6.
uint8_t
merge(uint8_t old, uint8_t mask, uint8_t value)
{
	return uint8_t((old & ~mask) | (value & mask));
}

} // namespace

const uint8_t *
vlx_fw_sigsearch(const char *sig, size_t *avail)
{
	*avail = 0;
	if (vlx_fw == nullptr || vlx_fw->sigsearch == nullptr)
		return nullptr;
	return vlx_fw->sigsearch(sig, strlen(sig), avail);
}

uint8_t
re_lumet_cmos_in(int reg)
{
	outb(CMOS_INDEX_PORT, uint8_t(reg));
	DELAY(2);
	return inb(CMOS_DATA_PORT);
}

void
re_lumet_cmos_out(int reg, uint8_t mask, uint8_t value)
{
	outb(CMOS_INDEX_PORT, uint8_t(reg));
	DELAY(2);
	uint8_t old = inb(CMOS_DATA_PORT);
	DELAY(2);
	uint8_t now = merge(old, mask, value);
	outb(CMOS_INDEX_PORT, uint8_t(reg));
	DELAY(2);
	outb(CMOS_DATA_PORT, now);
	DELAY(2);
	// The sum is adjusted by the byte's change instead of being recomputed over the CMOS. With old
	// 0xa5 and now 0xa6, 0x12ff becomes 0x1300; the carry is why both halves are written back.
	uint16_t sum = uint16_t((re_lumet_cmos_in(CMOS_CKSUM_HI) << 8) | re_lumet_cmos_in(CMOS_CKSUM_LO));
	sum = uint16_t(sum - old + now);
	outb(CMOS_INDEX_PORT, CMOS_CKSUM_HI);
	DELAY(2);
	outb(CMOS_DATA_PORT, uint8_t(sum >> 8));
	DELAY(2);
	outb(CMOS_INDEX_PORT, CMOS_CKSUM_LO);
	DELAY(2);
	outb(CMOS_DATA_PORT, uint8_t(sum));
	DELAY(2);
}

uint8_t
re_varne_cmos_in(int reg)
{
	outb(CMOS_INDEX_PORT, uint8_t(reg));
	return inb(CMOS_DATA_PORT);
}

void
re_varne_cmos_out(int reg, uint8_t mask, uint8_t value)
{
	outb(CMOS_INDEX_PORT, uint8_t(reg));
	uint8_t old = inb(CMOS_DATA_PORT);
	outb(CMOS_INDEX_PORT, uint8_t(reg));
	outb(CMOS_DATA_PORT, merge(old, mask, value));
}

void
platform_parse_oem_info()
{
	size_t avail;
	const uint8_t *t = vlx_fw_sigsearch("$BOI", &avail);
	// A match implies vlx_fw is set, so it is dereferenced unchecked; 16 bytes must be there
	// before the count at offset 15 is read.
	if (t == nullptr || avail < 16 || vlx_fw->low_memory == nullptr)
		return;
	uint32_t n = t[15];
	// With 30 bytes available and a count of 5, 36 would be needed, so n drops to (30 - 16) / 4 =
	// 3.
	if (avail < 16 + size_t(n) * 4)
		n = uint32_t((avail - 16) / 4);	// the table runs past the area
	uint32_t d[2] = {0, 0};
	for (uint32_t i = 0; i < n && i < 2; i++)
		memcpy(&d[i], t + 16 + 4 * i, 4);
	if (bootverbose)
		printf("OEM_info %p num %d d0 %x d1 %x \n", static_cast<const void *>(t), int(n), d[0], d[1]);
	vlx_bios_ctrl[0] = vlx_bios_ctrl[1] = nullptr;
	for (uint32_t i = 0; i < n; i++) {
		uint32_t pa;
		memcpy(&pa, t + 16 + 4 * i, 4);
		const uint8_t *at = vlx_fw->low_memory(pa, sizeof(vlx_bios_entry));
		if (at == nullptr)
			continue;
		vlx_bios_entry rec;
		memcpy(&rec, at, sizeof rec);
		if (bootverbose) {
			printf("OEM_%d data-control %d data-access %d  io-access %d size %d\n", int(i),
			    rec.flags & 1, (rec.flags >> 1) & 1, (rec.flags >> 2) & 1, rec.flags >> 4);
			printf("OEM_%d dataport %x indexport %x offset %x \n", int(i), rec.data_port,
			    rec.index_port, rec.reg);
		}
		// The kind, not the table position, picks the slot; a later duplicate replaces an earlier
		// one.
		if (rec.kind < 2) {
			bios_ctrl_entries[rec.kind] = rec;
			vlx_bios_ctrl[rec.kind] = &bios_ctrl_entries[rec.kind];
		}
	}
	// A lone first entry implies the second: same ports, next register index.
	if (vlx_bios_ctrl[1] == nullptr && vlx_bios_ctrl[0] != nullptr) {
		bios_ctrl_entries[1] = bios_ctrl_entries[0];
		bios_ctrl_entries[1].reg++;
		vlx_bios_ctrl[1] = &bios_ctrl_entries[1];
	}
}

uint8_t
vlx_biosinfo_get(int entry)
{
	const vlx_bios_entry *e = entry >= 0 && entry < 2 ? vlx_bios_ctrl[entry] : nullptr;
	if (e == nullptr)
		return 0x68;
	outb(e->index_port, e->reg);
	return inb(e->data_port);
}

void
vlx_biosinfo_set(int entry, uint8_t mask, uint8_t value)
{
	const vlx_bios_entry *e = entry >= 0 && entry < 2 ? vlx_bios_ctrl[entry] : nullptr;
	if (e == nullptr)
		return;
	outb(e->index_port, e->reg);
	uint8_t old = inb(e->data_port);
	outb(e->data_port, merge(old, mask, value));
}

} // namespace kernel
