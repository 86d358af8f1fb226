// Fuzz target for what the ATA layer reads from IDENTIFY data: the string
// clean-up, the mode rules and the disk driver's sizing and naming. The
// input is the 512-byte block (shorter inputs are padded with zeros, the
// first byte past it picks the channel's DMA and the mode limit). Strings
// must stay inside their fields, modes inside the mode table.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "dev/ata/ata_all.h"
#include "dev/ata/ata_disk.h"
#include "sys/libkern.h"

using namespace kernel;

namespace {

bool
known_mode(int mode)
{
	return mode == -1 || (mode >= ATA_PIO0 && mode <= ATA_PIO4) ||
	    (mode >= ATA_WDMA0 && mode <= ATA_WDMA2) || (mode >= ATA_UDMA0 && mode <= ATA_UDMA6);
}

} // namespace

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// The block sits between guards that must come out untouched.
	struct {
		uint8_t before[64];
		ata_ident id;
		uint8_t after[64];
	} buf;
	memset(&buf, 0xa5, sizeof(buf));
	memset(&buf.id, 0, sizeof(buf.id));
	memcpy(&buf.id, data, size < sizeof(ata_ident) ? size : sizeof(ata_ident));
	uint8_t extra = size > sizeof(ata_ident) ? data[sizeof(ata_ident)] : 0;

	for (int m : {ata_pmode(&buf.id), ata_wmode(&buf.id), ata_umode(&buf.id)})
		if (!known_mode(m))
			abort();
	const int limits[] = {0, ATA_UDMA2, ATA_UDMA5, ATA_WDMA2};
	int limit = limits[extra & 3];
	for (int mode : {ATA_PIO_MAX, ATA_DMA_MAX, ATA_WDMA2, ATA_PIO0}) {
		int got = ata_limit_mode_ident(&buf.id, mode, limit);
		if (!known_mode(got) || got > (limit ? imax(limit, ATA_PIO4) : ATA_DMA_MAX))
			abort();
	}
	int start = ata_ident_start_mode(&buf.id, extra & 4);
	if (start != ATA_PIO_MAX && start != ATA_DMA_MAX)
		abort();
	(void)ad_probe_ident(&buf.id);
	ad_geometry g;
	if (ad_size_ident(&buf.id, &g) && g.total_secs > AD_LBA48_SECTORS_MAX)
		abort();
	ata_request req{};
	req.u.ata.command = ATA_READ_DMA;
	req.u.ata.lba = 0x10000000;
	req.transfersize = 512;
	(void)ata_48bit_command(&buf.id, extra & ATA_NO_48BIT_DMA, &req);

	if (ata_ident_fixup(&buf.id)) {
		char vendor[64], product[64];
		ad_split_model(ata_ident_model(&buf.id), vendor, sizeof(vendor), product,
		    sizeof(product));
		if (strlen(vendor) >= sizeof(vendor) || strlen(product) > ATA_ID_MODEL_LEN)
			abort();
	}
	for (uint8_t b : buf.before)
		if (b != 0xa5)
			abort();
	for (uint8_t b : buf.after)
		if (b != 0xa5)
			abort();
	return 0;
}
