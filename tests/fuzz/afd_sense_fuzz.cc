// Fuzz target for what an ATAPI direct-access drive answers the medium
// sensing of the afd driver: readiness tests, READ CAPACITY (10 and 16)
// and the flexible-disk mode page. A stand-in drive answers each packet
// from the input: one byte of status (low two bits: done, failed, busy,
// failed), then, for a packet that reads, the bytes the driver asked for
// (zeros once the input ends). The first byte names the drive (bit 0: the
// model sized by name). The driver must ask for no more bytes than it
// gave room for (the sanitizers see the room), end in bounded packets,
// and describe any size it settles on.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "dev/ata/ata_afd.h"
#include "dev/ata/ata_all.h"
#include "sys/errno.h"
#include "fuzz_once.h"

using namespace kernel;

namespace {

struct drive {
	const uint8_t *p;
	size_t n;
	int packets;

	uint8_t next()
	{
		if (n == 0)
			return 0;
		n--;
		return *p++;
	}
};

int
answer(void *ctx, const uint8_t *, caddr_t data, int count, int, int)
{
	auto *d = static_cast<drive *>(ctx);
	if (++d->packets > 64)
		abort();	// sensing that does not end
	if (count < 0 || (count > 0 && data == nullptr))
		abort();
	static constexpr int status[4] = {0, EIO, EBUSY, ENXIO};
	int error = status[d->next() & 3];
	for (int i = 0; i < count; i++)
		data[i] = char(d->next());
	return error;
}

void
no_wait(void *, int)
{
}

} // namespace

FUZZ_TARGET(nullptr, 1, SIZE_MAX)
{
	ata_ident id{};
	const char *model = (data[0] & 1) ? "IOMEGA Clik! 40" : "LS-120 DRIVE";
	memset(reinterpret_cast<char *>(&id) + ATA_ID_MODEL_OFF, ' ', ATA_ID_MODEL_LEN);
	memcpy(reinterpret_cast<char *>(&id) + ATA_ID_MODEL_OFF, model, strlen(model));
	drive d = {data + 1, size - 1, 0};
	afd_transport t = {answer, no_wait, &d};
	afd_softc fdp{};
	int r = afd_sense(&t, &id, &fdp);
	if (r != 0 && r != 1)
		abort();
	char text[32];
	memset(text, 0x5a, sizeof text);
	afd_size_text(fdp.mediasize, text, sizeof text);
	if (memchr(text, 0, sizeof text) == nullptr)
		abort();	// a description not ended inside its room
}
