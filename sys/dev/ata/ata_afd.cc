// The "afd" driver: ATAPI direct-access drives (removable-medium disks) as
// GEOM disks "afd<n>". The medium is sized with packet commands, locked
// while the disk is open, and block requests become READ(10)/WRITE(10).
// Every answer comes from the drive and is checked before it is used.

#include "dev/ata/ata_afd.h"

#include "dev/ata/ata_dma.h"
#include "sys/bio.h"
#include "sys/device_if.h"
#include "sys/disk.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/mul_checked.h"
#include "sys/synch.h"
#include "sys/systm.h"

namespace kernel {

// Presents a packet-command drive as a disk: attach sizes the medium and registers the disk, open
// locks and sizes it again, and strategy turns each block request into a queued packet. The sizing
// code reaches the drive only through afd_transport, which afd_sense_dev fills with the ATA queue
// and a sleep. The softc hangs off the device's ivars and carries the geometry from sensing to
// open and strategy. ATA_D_MEDIA_CHANGED gates the I/O: attach sets it, strategy refuses requests
// while it is set, and open clears it after sensing.
MALLOC_DEFINE(M_AFD, "AFD driver", "ATAPI floppy driver");

namespace {

constexpr int AFD_TIMEOUT = 30;

int
afd_test_ready(const afd_transport *t)
{
	uint8_t ccb[16] = {ATAPI_TEST_UNIT_READY};
	return t->cmd(t->ctx, ccb, nullptr, 0, 0, AFD_TIMEOUT);
}

// Compares the first 12 characters only, so any suffix in the model string still matches.
bool
is_clik(const ata_ident *ap)
{
	return strncmp(ata_ident_model(ap), "IOMEGA Clik!", 12) == 0;
}

} // namespace

// Needs bit 15 set and a device type of 0 in bits 8 to 12: 0x8080 passes, while 0x8580 has type 5
// and fails.
bool
afd_probe_ident(const ata_ident *ap)
{
	uint16_t w0 = ap->word[ATA_ID_CONFIG];
	return (w0 & 0x8000) && ((w0 >> 8) & 0x1f) == 0;
}

// Waits for the drive, then tries READ CAPACITY, its 16-byte form and the mode page in that order,
// stopping at the first good answer. One drive model skips the questions and gets a fixed size.
int
afd_sense(const afd_transport *t, const ata_ident *ap, afd_softc *fdp)
{
	// Cleared up front, so a failed sensing leaves no stale size and afd_open sees no medium.
	fdp->mediasize = 0;
	int error = 0;
	// Up to 21 tests with 100 ms after each failure, about 2.1 seconds of waiting besides the
	// commands themselves.
	for (int count = 0; count < 21; count++) {
		if ((error = afd_test_ready(t)) == 0)
			break;
		t->wait_ms(t->ctx, 100);
	}
	// Only a drive that is still busy gives up here; after other errors the capacity questions are
	// still tried.
	if (error == EBUSY)
		return 1;

	if (is_clik(ap)) {
		fdp->heads = 1;
		fdp->sectors = 2;
		// This is 78882 sectors of 512 bytes.
		fdp->mediasize = 0x2684400;
		fdp->sectorsize = 512;
		(void)afd_test_ready(t);
		return 0;
	}

	uint8_t buffer[40];
	uint8_t ccb[16] = {ATAPI_READ_CAPACITY};
	memset(buffer, 0, sizeof(buffer));
	if (t->cmd(t->ctx, ccb, reinterpret_cast<caddr_t>(buffer), 8, ATA_RQ_READ,
	    AFD_TIMEOUT) == 0) {
		// The drive reports its last block, not a count, hence the added 1. Last block 262143 with
		// 512-byte blocks gives 134217728 bytes, shown as 128MB.
		uint64_t last = be32_get(buffer);
		uint32_t blocklen = be32_get(buffer + 4);
		fdp->heads = 16;
		fdp->sectors = 63;
		fdp->sectorsize = blocklen;
		fdp->mediasize = (last + 1) * blocklen;
		(void)afd_test_ready(t);
		return 0;
	}

	uint8_t ccb16[16] = {0x9e, 0x10};
	// The allocation length in the packet matches the 12 bytes requested below.
	ccb16[13] = 12;
	memset(buffer, 0, sizeof(buffer));
	if (t->cmd(t->ctx, ccb16, reinterpret_cast<caddr_t>(buffer), 12,
	    ATA_RQ_READ | ATA_RQ_QUIET, AFD_TIMEOUT) == 0) {
		uint64_t last = uint64_t(be32_get(buffer)) << 32 | be32_get(buffer + 4);
		uint32_t blocklen = be32_get(buffer + 8);
		uint64_t size;
		fdp->heads = 16;
		fdp->sectors = 63;
		fdp->sectorsize = blocklen;
		// A drive may claim any last block: the size must fit 64 bits.
		fdp->mediasize = (last != UINT64_MAX && !__builtin_mul_overflow(last + 1,
		    uint64_t(blocklen), &size)) ? size : 0;
		(void)afd_test_ready(t);
		return 0;
	}

	uint8_t sense[16] = {ATAPI_MODE_SENSE_BIG, 0, 5};
	sense[8] = sizeof(buffer);
	// Up to five tries; an answer counts only if the page code in the low six bits of byte 8 is
	// the page asked for.
	for (int count = 0; count < 5; count++) {
		memset(buffer, 0, sizeof(buffer));
		if (t->cmd(t->ctx, sense, reinterpret_cast<caddr_t>(buffer), sizeof(buffer),
		    ATA_RQ_READ, AFD_TIMEOUT) == 0 && (buffer[8] & 0x3f) == 5) {
			fdp->heads = buffer[12];
			fdp->sectors = buffer[13];
			fdp->sectorsize = be16_get(buffer + 14);
			uint32_t cylinders = be16_get(buffer + 16);
			fdp->mediasize = uint32_t(cylinders * fdp->heads * fdp->sectors *
			    fdp->sectorsize);
			if (buffer[2] == 0)	// medium type: none
				fdp->mediasize = 0;
			return 0;
		}
	}
	return 1;
}

// Sizes above 5 MB print in whole megabytes, rounded down, and smaller ones in kilobytes: 1474560
// bytes gives 1440KB.
void
afd_size_text(uint64_t mediasize, char *buf, size_t size)
{
	if (mediasize > 0x500000)
		snprintf(buf, size, "%juMB", uintmax_t(mediasize >> 20));
	else if (mediasize != 0)
		snprintf(buf, size, "%juKB", uintmax_t(mediasize / 1024));
	else
		snprintf(buf, size, "(no media)");
}

// The block address and count are big-endian. Block 0x12345 with count 16 puts 00 01 23 45 in
// bytes 2 to 5 and 00 10 in bytes 7 and 8.
void
afd_rw_packet(uint8_t *ccb, bool write, uint32_t lba, uint16_t count)
{
	memset(ccb, 0, 16);
	ccb[0] = write ? ATAPI_WRITE_BIG : ATAPI_READ_BIG;
	ccb[2] = uint8_t(lba >> 24);
	ccb[3] = uint8_t(lba >> 16);
	ccb[4] = uint8_t(lba >> 8);
	ccb[5] = uint8_t(lba);
	ccb[7] = uint8_t(count >> 8);
	ccb[8] = uint8_t(count);
}

namespace {

devclass_t afd_devclass;

afd_softc *
afd_softc_of(device_t dev)
{
	return static_cast<afd_softc *>(device_get_ivars(dev));
}

int
queue_cmd(void *ctx, const uint8_t *ccb, caddr_t data, int count, int flags, int timeout)
{
	return ata_atapicmd(static_cast<device_t>(ctx), ccb, data, count, flags, timeout);
}

// Sleeps at least one tick, because a zero timeout would make tsleep wait with no limit. At hz
// 100, 100 ms is 10 ticks.
void
sleep_ms(void *ctx, int ms)
{
	(void)tsleep(ctx, PRIBIO, "afdsense", imax(1, ms * hz / 1000));
}

int
afd_sense_dev(device_t dev)
{
	afd_transport t = {queue_cmd, sleep_ms, dev};
	return afd_sense(&t, &ata_dev_of(dev)->param, afd_softc_of(dev));
}

// Sends lock 1 to hold the medium and 0 to release it; the fixed-size model is skipped and
// reported as success.
int
afd_prevent_allow(device_t dev, int lock)
{
	if (is_clik(&ata_dev_of(dev)->param))
		return 0;
	uint8_t ccb[16] = {ATAPI_PREVENT_ALLOW};
	ccb[4] = uint8_t(lock);
	return ata_atapicmd(dev, ccb, nullptr, 0, 0, AFD_TIMEOUT);
}

void
afd_describe(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	afd_softc *fdp = afd_softc_of(dev);
	char sizestring[32];
	afd_size_text(fdp->mediasize, sizestring, sizeof(sizestring));
	device_printf(dev, "%s <%.40s %.8s> at ata%d-%s %s\n", sizestring,
	    ata_ident_model(&atadev->param), ata_ident_revision(&atadev->param), ch->unit,
	    atadev->unit == ATA_DEV_SLAVE ? "slave" : "master", ata_mode2str(atadev->mode));
	// A zero sector size would divide by zero below, and the track size gets its own test because
	// heads or sectors can be zero too.
	if (bootverbose && fdp->sectorsize != 0) {
		uint64_t track = uint64_t(fdp->sectorsize) * fdp->heads * fdp->sectors;
		device_printf(dev, "%ju sectors [%juC/%dH/%dS]\n",
		    uintmax_t(fdp->mediasize / fdp->sectorsize),
		    uintmax_t(track ? fdp->mediasize / track : 0), int(fdp->heads),
		    int(fdp->sectors));
	}
}

void
afd_done(ata_request *request)
{
	ata_bio_done(request);
}

void
afd_strategy(bio *bp)
{
	device_t dev = static_cast<device_t>(bp->bio_disk->d_drv1);
	ata_dev *atadev = ata_dev_of(dev);
	afd_softc *fdp = afd_softc_of(dev);
	if (bp->bio_bcount == 0) {
		bp->bio_resid = 0;
		biodone(bp);
		return;
	}
	// Besides stale media, this stops a zero sector size before the division that follows.
	if ((atadev->flags & ATA_D_MEDIA_CHANGED) || fdp == nullptr || fdp->sectorsize == 0) {
		biofinish(bp, nullptr, EIO);
		return;
	}
	uint32_t count = uint32_t(bp->bio_bcount / fdp->sectorsize);
	// Nothing has been transferred yet, so the whole request counts as remaining.
	bp->bio_resid = bp->bio_bcount;
	ata_request *request = ata_alloc_request();
	if (request == nullptr) {
		biofinish(bp, nullptr, ENOMEM);
		return;
	}
	bool write;
	switch (bp->bio_cmd) {
	case BIO_READ: write = false; break;
	case BIO_WRITE: write = true; break;
	default:
		device_printf(dev, "unknown BIO operation\n");
		// The request has not been queued, so it is still ours to free.
		ata_free_request(request);
		biofinish(bp, nullptr, EIO);
		return;
	}
	request->dev = dev;
	request->bio = bp;
	afd_rw_packet(request->u.atapi.ccb, write, uint32_t(bp->bio_pblkno), uint16_t(count));
	request->data = bp->bio_data;
	request->bytecount = (count & 0xffff) * fdp->sectorsize;
	// Each transfer step is capped at 65534 bytes, so a 65536-byte request needs more than one.
	request->transfersize = min(request->bytecount, 0xfffeu);
	request->timeout = write ? 60 : 30;
	request->retries = 2;
	request->callback = afd_done;
	request->flags = (write ? ATA_RQ_WRITE : ATA_RQ_READ) | ATA_RQ_ATAPI;
	if (atadev->mode >= ATA_DMA)
		request->flags |= ATA_RQ_DMA;
	request->flags |= ATA_RQ_ORDERED;
	ata_queue_request(request);
}

int
afd_open(disk *dp)
{
	device_t dev = static_cast<device_t>(dp->d_drv1);
	ata_dev *atadev = ata_dev_of(dev);
	afd_softc *fdp = afd_softc_of(dev);
	if (fdp == nullptr)
		return ENXIO;
	if (!device_is_attached(dev))
		return EBUSY;
	uint8_t ccb[16] = {ATAPI_TEST_UNIT_READY};
	(void)ata_atapicmd(dev, ccb, nullptr, 0, 0, AFD_TIMEOUT);
	(void)afd_prevent_allow(dev, 1);
	// Failure is only reported here; the zero mediasize it leaves makes the open fail below.
	if (afd_sense_dev(dev) != 0)
		device_printf(dev, "sense media type failed\n");
	atadev->flags &= ~ATA_D_MEDIA_CHANGED;
	if (fdp->mediasize == 0)
		return ENXIO;
	// Copied at every open, since the medium may differ from the one sized at attach.
	dp->d_sectorsize = fdp->sectorsize;
	dp->d_mediasize = off_t(fdp->mediasize);
	dp->d_fwsectors = fdp->sectors;
	dp->d_fwheads = fdp->heads;
	return 0;
}

int
afd_close(disk *dp)
{
	(void)afd_prevent_allow(static_cast<device_t>(dp->d_drv1), 0);
	return 0;
}

int
afd_ioctl(disk *dp, u_long cmd, void *data, int fflag, thread *td)
{
	return ata_device_ioctl(static_cast<device_t>(dp->d_drv1), cmd,
	    static_cast<caddr_t>(data), td, fflag);
}

int
afd_probe(device_t dev)
{
	ata_dev *atadev = ata_dev_of(dev);
	return atadev != nullptr && afd_probe_ident(&atadev->param) ? 0 : ENXIO;
}

int
afd_attach(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	auto *fdp = static_cast<afd_softc *>(malloc(sizeof(afd_softc), M_AFD, M_NOWAIT | M_ZERO));
	if (fdp == nullptr) {
		device_printf(dev, "out of memory\n");
		return ENOMEM;
	}
	// Must come before sensing, which finds the softc through the ivars.
	device_set_ivars(dev, fdp);
	ATA_SETMODE(device_get_parent(dev), dev);
	if (afd_sense_dev(dev) != 0) {
		// Removes the pointer before the memory is freed, so afd_open and afd_detach see null
		// instead of a dead softc.
		device_set_ivars(dev, nullptr);
		free(fdp, M_AFD);
		return ENXIO;
	}
	// Keeps block requests out until an open has sized the medium.
	atadev->flags |= ATA_D_MEDIA_CHANGED;
	afd_describe(dev);
	disk *dp = disk_alloc();
	fdp->disk = dp;
	dp->d_open = afd_open;
	dp->d_close = afd_close;
	dp->d_strategy = afd_strategy;
	dp->d_ioctl = afd_ioctl;
	dp->d_name = "afd";
	// The disk callbacks get back to the device through this pointer, so it is set before
	// disk_create.
	dp->d_drv1 = dev;
	dp->d_maxsize = ch->dma != nullptr ? ch->dma->max_iosize : 65536;
	dp->d_unit = u_int(device_get_unit(dev));
	disk_create(dp, DISK_VERSION);
	return 0;
}

int
afd_detach(device_t dev)
{
	afd_softc *fdp = afd_softc_of(dev);
	if (fdp == nullptr)
		return ENXIO;
	// The disk goes first to stop new requests, then the queued ones are failed, and only then is
	// the softc they depend on freed.
	disk_destroy(fdp->disk);
	ata_fail_requests(dev);
	device_set_ivars(dev, nullptr);
	free(fdp, M_AFD);
	return 0;
}

int
afd_shutdown(device_t dev)
{
	if (ata_dev_of(dev)->param.word[ATA_ID_SUPPORT2] & 0x1000)
		(void)ata_controlcmd(dev, ATA_FLUSHCACHE, 0, 0, 0);
	return 0;
}

// Returns 0 and sets the mode again if the channel still lists this drive in its master or slave
// position, otherwise 1.
int
afd_reinit(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	if (ch->devices & (atadev->unit == ATA_DEV_SLAVE ? ATA_ATAPI_SLAVE : ATA_ATAPI_MASTER)) {
		ATA_SETMODE(device_get_parent(dev), dev);
		return 0;
	}
	return 1;
}

kobj_method afd_methods[] = {
	KOBJMETHOD(device_probe, afd_probe),
	KOBJMETHOD(device_attach, afd_attach),
	KOBJMETHOD(device_detach, afd_detach),
	KOBJMETHOD(device_shutdown, afd_shutdown),
	KOBJMETHOD(ata_reinit, afd_reinit),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t afd_driver = {"afd", afd_methods, 0, nullptr, 0, nullptr};

} // namespace kernel

DRIVER_MODULE(afd, ata, ::kernel::afd_driver, ::kernel::afd_devclass, nullptr, nullptr);
