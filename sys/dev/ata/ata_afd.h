#pragma once
// The "afd" driver's record and its medium sensing. Sensing talks to the
// drive through a packet transport, so that it can be driven by the ATA
// queue in the kernel and by a stand-in drive in tests.

#include "dev/ata/ata_all.h"

namespace kernel {

struct disk;

struct afd_softc {
	uint64_t mediasize;
	uint32_t heads;
	uint32_t sectors;
	uint32_t sectorsize;
	::kernel::disk *disk;
};

// How sensing reaches the drive: cmd sends one 16-byte packet (the result
// of ata_atapicmd), wait sleeps between readiness tests.
struct afd_transport {
	int (*cmd)(void *ctx, const uint8_t *ccb, caddr_t data, int count, int flags,
	    int timeout);
	void (*wait_ms)(void *ctx, int ms);
	void *ctx;
};

// Sizes the medium into fdp: 0, or 1 when the drive stays busy or answers
// none of the capacity questions.
int afd_sense(const afd_transport *t, const ata_ident *ap, afd_softc *fdp);

// A packet device of the direct-access type.
bool afd_probe_ident(const ata_ident *ap);

// The size text of a description: "%juMB", "%juKB" or "(no media)".
void afd_size_text(uint64_t mediasize, char *buf, size_t size);

// The READ(10) or WRITE(10) packet of a block request.
void afd_rw_packet(uint8_t *ccb, bool write, uint32_t lba, uint16_t count);

} // namespace kernel
