#pragma once
// The ATA disk driver's record and the pure rules it applies to identify
// data and to block requests (sizing, probe, time-outs, commands).

#include "dev/ata/ata_all.h"

namespace kernel {

struct bio;
struct disk;

struct ad_softc {
	uint64_t total_secs;
	uint8_t heads;
	uint8_t sectors;
	uint32_t num_tags;	// 0: no tagged queueing
	uint32_t flags;		// 0x8 would print "tagged "
	::kernel::disk *disk;
	uint32_t disk_number;	// the index of the disk's boot code
};

extern void (*ad_set_led)(int unit, int on);

// The block path: a bio becomes a queued request, and its completion
// fails the bio and takes the disk out of the boot list on an error.
void ad_strategy(bio *bp);
void ad_done(ata_request *request);

// A packet device is no disk, except the compact-flash signatures.
bool ad_probe_ident(const ata_ident *ap);

struct ad_geometry {
	uint64_t total_secs;
	uint8_t heads;
	uint8_t sectors;
	bool use_chs;
};
// The most sectors 48-bit addresses reach.
inline constexpr uint64_t AD_LBA48_SECTORS_MAX = uint64_t(1) << 48;
// The size and geometry identify data give; false for a bad identify (a
// 48-bit size past 48-bit addressing).
[[nodiscard]] bool ad_size_ident(const ata_ident *ap, ad_geometry *g);

int ad_timeout_secs(uint32_t bytecount);
void ad_request_setup(ata_request *request, ata_dev *atadev, uint32_t bytecount, uint64_t lba,
    caddr_t data);
void ad_request_command(ata_request *request, ata_dev *atadev, bool write);
void ad_split_model(const char *model, char *vendor, size_t vsize, char *product,
    size_t psize);

} // namespace kernel
