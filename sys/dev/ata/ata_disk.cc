// The "ad" driver: every non-packet ATA device of a channel (and the
// compact-flash cards that call themselves packet devices) as a GEOM disk
// "ad<n>", where n is tied to the board: master and slave of channel c are
// disks 2c and 2c+1, a PC Card disk is disk 3. A disk outside the boot
// list is not attached; a disk whose I/O fails leaves the boot list.

#include "dev/ata/ata_disk.h"

#include "dev/ata/ata_dma.h"

#include "sys/bio.h"
#include "sys/device_if.h"
#include "sys/disk.h"
#include "sys/errno.h"
#include "sys/kenv.h"
#include "sys/kernel.h"
#include "sys/kerneldump.h"
#include "sys/synch.h"
#include "sys/sysctl.h"
#include "sys/libkern.h"
#include "sys/systm.h"
#include "vlx/vlx_bootdev.h"
#include "vlx/vlx_bootmask.h"
#include "vlx/vlx_re.h"

namespace kernel {

MALLOC_DEFINE(M_AD, "AD driver", "ATA disk driver");

int ata_wc = 1;
int ata_use_boot_mask = 1;
void (*ad_set_led)(int unit, int on);

TUNABLE_INT("hw.ata.wc", &ata_wc);
SYSCTL_DECL(_hw_ata);
SYSCTL_INT(_hw_ata, OID_AUTO, wc, CTLFLAG_RD, &ata_wc, 0, "ATA disk write caching");

namespace {

// Feature bit 0x4: the board keeps hard_disk_only_config set when another
// disk attaches.
constexpr uint32_t RE_F_HARD_DISK_ONLY = 0x00000004;

devclass_t ad_devclass;

ad_softc *
ad_softc_of(device_t dev)
{
	return static_cast<ad_softc *>(device_get_ivars(dev));
}

int
ad_version(uint16_t version)
{
	if (version == 0xffff)
		return 0;
	int bit;
	for (bit = 15; bit >= 0; bit--)
		if (version & (1u << bit))
			break;
	return bit < 0 ? 0 : bit;
}

bool
ad_can_flush(ata_dev *atadev)
{
	return (atadev->param.word[ATA_ID_SUPPORT2] & 0x1000) != 0;
}

} // namespace

void
ad_strategy(bio *bp)
{
	device_t dev = static_cast<device_t>(bp->bio_disk->d_drv1);
	ata_dev *atadev = ata_dev_of(dev);
	ata_request *request = ata_alloc_request();
	if (request == nullptr) {
		device_printf(dev, "FAILURE - out of memory in start\n");
		biofinish(bp, nullptr, ENOMEM);
		return;
	}
	request->dev = dev;
	request->bio = bp;
	request->callback = ad_done;
	ad_request_setup(request, atadev, uint32_t(bp->bio_bcount), uint64_t(bp->bio_pblkno),
	    bp->bio_data);
	switch (bp->bio_cmd) {
	case BIO_READ:
		ad_request_command(request, atadev, false);
		break;
	case BIO_WRITE:
		ad_request_command(request, atadev, true);
		break;
	default:
		device_printf(dev, "FAILURE - unknown BIO operation\n");
		ata_free_request(request);
		biofinish(bp, nullptr, EIO);
		return;
	}
	request->flags |= ATA_RQ_ORDERED;
	ata_queue_request(request);
}

void
ad_done(ata_request *request)
{
	// A disk that failed a transfer is no longer one to boot from.
	if (request->result != 0) {
		ad_softc *adp = ad_softc_of(request->dev);
		if (adp != nullptr)
			vlhost_remove_from_bootmask(vlx_disk_boot_code(int(adp->disk_number)));
	}
	ata_bio_done(request);
}

namespace {

int
ad_open(disk *dp)
{
	device_t dev = static_cast<device_t>(dp->d_drv1);
	if (ad_set_led != nullptr)
		ad_set_led(device_get_unit(dev), 1);
	return 0;
}

int
ad_close(disk *dp)
{
	device_t dev = static_cast<device_t>(dp->d_drv1);
	if (ad_can_flush(ata_dev_of(dev)))
		(void)ata_controlcmd(dev, ATA_FLUSHCACHE, 0, 0, 0);
	if (ad_set_led != nullptr)
		ad_set_led(device_get_unit(dev), 1);
	return 0;
}

int
ad_ioctl(disk *dp, u_long cmd, void *data, int fflag, thread *td)
{
	device_t dev = static_cast<device_t>(dp->d_drv1);
	device_busy(dev);
	int error = ata_device_ioctl(dev, cmd, static_cast<caddr_t>(data), td, fflag);
	device_unbusy(dev);
	for (device_t d = dev; d != nullptr; d = device_get_parent(d))
		wakeup(d);
	return error;
}

int
ad_dump(void *arg, void *virt, vm_offset_t, off_t offset, size_t length)
{
	auto *dp = static_cast<disk *>(arg);
	device_t dev = static_cast<device_t>(dp->d_drv1);
	if (length == 0) {
		if (ad_can_flush(ata_dev_of(dev)))
			return ata_controlcmd(dev, ATA_FLUSHCACHE, 0, 0, 0);
		return 0;
	}
	bio bp{};
	bp.bio_disk = dp;
	bp.bio_pblkno = offset / 512;
	bp.bio_bcount = long(length);
	bp.bio_data = static_cast<caddr_t>(virt);
	bp.bio_cmd = BIO_WRITE;
	ad_strategy(&bp);
	// Dumping completes the request before the strategy returns.
	return bp.bio_error;
}

void
ad_init(device_t dev, bool reinit)
{
	ata_dev *atadev = ata_dev_of(dev);
	const uint16_t *w = atadev->param.word;
	ATA_SETMODE(device_get_parent(dev), dev);
	if (w[ATA_ID_SUPPORT1] & 0x0040)
		(void)ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_ENAB_RCACHE, 0, 0);
	if (strncmp(ata_ident_model(&atadev->param), "HTS548020M9AT00", 40) == 0) {
		printf("ad%d: found %.40s, disabling write cache \n", atadev->unit,
		    ata_ident_model(&atadev->param));
		ata_wc = 0;
	}
	if (w[ATA_ID_SUPPORT1] & 0x0020)
		(void)ata_controlcmd(dev, ATA_SETFEATURES,
		    ata_wc ? ATA_SF_ENAB_WCACHE : ATA_SF_DIS_WCACHE, 0, 0);
	if (ad_version(w[ATA_ID_VERSION_MAJOR]) != 0) {
		int secsperint = imax(1, imin(int(w[ATA_ID_SECMUL] & 0xff), 16));
		if (ata_controlcmd(dev, ATA_SET_MULTI, 0, 0, uint16_t(secsperint)) == 0)
			atadev->max_iosize = uint32_t(secsperint) * 512;
	} else {
		atadev->max_iosize = 512;
	}
	if (!reinit) {
		if (w[ATA_ID_SUPPORT2] & 0x0008) {
			if (ata_controlcmd(dev, ATA_SETFEATURES, ATA_SF_ENAB_APM, 0, 0xc0) != 0)
				device_printf(dev, "Changing APM level failed\n");
			if (ata_controlcmd(dev, ATA_STANDBY, 0, 0, 120) != 0)
				device_printf(dev, "Standby command failed\n");
		} else {
			device_printf(dev, "Device does not support APM\n");
		}
	}
}

void
ad_describe(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	ad_softc *adp = ad_softc_of(dev);
	char vendor[64], product[64];
	ad_split_model(ata_ident_model(&atadev->param), vendor, sizeof(vendor), product,
	    sizeof(product));
	device_printf(dev, "%juMB <%s%s %.8s> at ata%d-%s %s%s\n",
	    uintmax_t(adp->total_secs / 2048), vendor, product,
	    ata_ident_revision(&atadev->param), ch->unit,
	    atadev->unit == ATA_DEV_SLAVE ? "slave" : "master",
	    (adp->flags & 0x8) ? "tagged " : "", ata_mode2str(atadev->mode));
	if (bootverbose) {
		uint64_t track = uint64_t(adp->heads) * adp->sectors;
		device_printf(dev, "%ju sectors [%juC/%dH/%dS] %d sectors/interrupt %d depth queue\n",
		    uintmax_t(adp->total_secs), uintmax_t(track ? adp->total_secs / track : 0),
		    adp->heads, adp->sectors, int(atadev->max_iosize / 512),
		    int(adp->num_tags + 1));
	}
}

int
ad_probe(device_t dev)
{
	ata_dev *atadev = ata_dev_of(dev);
	if (atadev == nullptr)
		return ENXIO;
	return ad_probe_ident(&atadev->param) ? 0 : ENXIO;
}

int
ad_attach(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	if (device_get_ivars(dev) != nullptr)
		return EEXIST;
	ad_geometry g;
	if (!ad_size_ident(&atadev->param, &g)) {
		device_printf(dev, "bad identify: 48-bit size of %ju sectors\n",
		    uintmax_t(ata_ident_u64(&atadev->param, ATA_ID_LBA_SIZE48)));
		return ENXIO;
	}
	auto *adp = static_cast<ad_softc *>(malloc(sizeof(ad_softc), M_AD, M_NOWAIT | M_ZERO));
	if (adp == nullptr) {
		device_printf(dev, "out of memory\n");
		return ENOMEM;
	}
	device_set_ivars(dev, adp);

	adp->disk_number = uint32_t(2 * ch->unit + (atadev->unit == ATA_DEV_SLAVE ? 1 : 0));
	device_t ctlr = device_get_parent(device_get_parent(dev));
	if (ctlr != nullptr && strcmp(device_get_name(ctlr), "pccard") == 0) {
		adp->disk_number = 3;
		(void)device_set_unit(dev, 3);
	}
	if (!re_has_feature(RE_F_HARD_DISK_ONLY) || adp->disk_number == 0)
		hard_disk_only_config = 0;

	int code = vlx_disk_boot_code(int(adp->disk_number));
	if (!vlhost_is_in_bootmask(code)) {
		if (ata_use_boot_mask) {
			printf("ad%d: not attached, missing in Boot List\n", int(adp->disk_number));
			device_set_ivars(dev, nullptr);
			free(adp, M_AD);
			return ENOMEM;
		}
		printf("ad%d: missing in Boot List, restoring Boot List to default\n",
		    int(adp->disk_number));
		vlx_set_bootdevs(0);
	}

	adp->heads = g.heads;
	adp->sectors = g.sectors;
	adp->total_secs = g.total_secs;
	if (g.use_chs)
		atadev->flags |= ATA_D_USE_CHS;

	ad_init(dev, false);
	if ((vlx_re_type == 17 || vlx_re_type == 18) && ch->unit == 1) {
		atadev->mode = ATA_PIO4;
		ATA_SETMODE(device_get_parent(dev), dev);
	}
	ad_describe(dev);

	disk *dp = disk_alloc();
	adp->disk = dp;
	dp->d_open = ad_open;
	dp->d_close = ad_close;
	dp->d_strategy = ad_strategy;
	dp->d_ioctl = ad_ioctl;
	dp->d_dump = ad_dump;
	dp->d_name = "ad";
	dp->d_drv1 = dev;
	dp->d_maxsize = ch->dma != nullptr ? ch->dma->max_iosize : 65536;
	dp->d_sectorsize = 512;
	dp->d_mediasize = off_t(adp->total_secs) * 512;
	dp->d_fwsectors = adp->sectors;
	dp->d_fwheads = adp->heads;
	dp->d_unit = u_int(device_get_unit(dev));
	disk_create(dp, DISK_VERSION);
	(void)device_add_child(dev, "subdisk", device_get_unit(dev));
	(void)bus_generic_attach(dev);
	return 0;
}

int
ad_detach(device_t dev)
{
	ad_softc *adp = ad_softc_of(dev);
	if (adp == nullptr)
		return ENXIO;
	device_t *children;
	int nchildren;
	if (device_get_children(dev, &children, &nchildren) == 0) {
		for (int i = 0; i < nchildren; i++)
			(void)device_delete_child(dev, children[i]);
		free(children, M_TEMP);
	}
	disk_destroy(adp->disk);
	ata_fail_requests(dev);
	device_set_ivars(dev, nullptr);
	free(adp, M_AD);
	return 0;
}

int
ad_shutdown(device_t dev)
{
	if (ad_can_flush(ata_dev_of(dev)))
		(void)ata_controlcmd(dev, ATA_FLUSHCACHE, 0, 0, 0);
	return 0;
}

int
ad_reinit(device_t dev)
{
	ata_chan *ch = ata_chan_of(device_get_parent(dev));
	ata_dev *atadev = ata_dev_of(dev);
	if (!(ch->devices & (atadev->unit == ATA_DEV_SLAVE ? ATA_ATA_SLAVE : ATA_ATA_MASTER)))
		return 1;
	ad_init(dev, true);
	return 0;
}

kobj_method ad_methods[] = {
	KOBJMETHOD(device_probe, ad_probe),
	KOBJMETHOD(device_attach, ad_attach),
	KOBJMETHOD(device_detach, ad_detach),
	KOBJMETHOD(device_shutdown, ad_shutdown),
	KOBJMETHOD(ata_reinit, ad_reinit),
	KOBJMETHOD_END,
};

} // namespace

constinit driver_t ad_driver = {"ad", ad_methods, 0, nullptr, 0, nullptr};

void
ad_remove_from_bootmask(device_t child)
{
	if (device_get_driver(child) != &ad_driver || !device_is_attached(child))
		return;
	if (ad_softc *adp = ad_softc_of(child); adp != nullptr)
		vlhost_remove_from_bootmask(vlx_disk_boot_code(int(adp->disk_number)));
}

// The pure parts, shared with the host tests.

bool
ad_probe_ident(const ata_ident *ap)
{
	uint16_t w0 = ap->word[ATA_ID_CONFIG];
	return !(w0 & 0x8000) || w0 == 0x848a || w0 == 0x844a;
}

bool
ad_size_ident(const ata_ident *ap, ad_geometry *out)
{
	const uint16_t *w = ap->word;
	ad_geometry g{};
	if (w[ATA_ID_ATAVALID] & 0x0001) {
		g.heads = uint8_t(w[ATA_ID_CURRENT_HEADS]);
		g.sectors = uint8_t(w[ATA_ID_CURRENT_SECTORS]);
		g.total_secs = ata_ident_u32(ap, ATA_ID_CURRENT_SIZE);
	} else {
		g.heads = uint8_t(w[ATA_ID_HEADS]);
		g.sectors = uint8_t(w[ATA_ID_SECTORS]);
		g.total_secs = uint64_t(w[ATA_ID_CYLS]) * g.heads * g.sectors;
	}
	uint64_t lbasize = ata_ident_u32(ap, ATA_ID_LBA_SIZE);
	if (ad_version(w[ATA_ID_VERSION_MAJOR]) == 0 || lbasize == 0)
		g.use_chs = true;
	if (w[ATA_ID_CYLS] == 16383 || g.total_secs < lbasize)
		g.total_secs = lbasize;
	if (w[ATA_ID_SUPPORT2] & 0x0400) {
		uint64_t lbasize48 = ata_ident_u64(ap, ATA_ID_LBA_SIZE48);
		// More sectors than 48-bit addresses reach cannot be: the
		// commands would wrap round to the start of the disk, and the
		// media size in bytes would overflow from 2^54 on.
		if (lbasize48 > AD_LBA48_SECTORS_MAX)
			return false;
		if (lbasize48 > 0x0fffffff)
			g.total_secs = lbasize48;
	}
	*out = g;
	return true;
}

int
ad_timeout_secs(uint32_t bytecount)
{
	int count = int(bytecount / 512);
	return imax(30, imin(count, 10) * 5 + 10);
}

void
ad_request_setup(ata_request *request, ata_dev *atadev, uint32_t bytecount, uint64_t lba,
    caddr_t data)
{
	request->bytecount = bytecount;
	request->u.ata.count = uint16_t(bytecount / 512);
	request->data = data;
	request->u.ata.lba = lba;
	request->transfersize = min(bytecount, atadev->max_iosize);
	request->timeout = ad_timeout_secs(bytecount);
	request->retries = 3;
}

void
ad_request_command(ata_request *request, ata_dev *atadev, bool write)
{
	request->flags = write ? ATA_RQ_WRITE : ATA_RQ_READ;
	if (atadev->mode >= ATA_DMA) {
		request->u.ata.command = write ? ATA_WRITE_DMA : ATA_READ_DMA;
		request->flags |= ATA_RQ_DMA;
	} else if (request->transfersize > 512) {
		request->u.ata.command = write ? ATA_WRITE_MUL : ATA_READ_MUL;
	} else {
		request->u.ata.command = write ? ATA_WRITE : ATA_READ;
	}
}

void
ad_split_model(const char *model, char *vendor, size_t vsize, char *product, size_t psize)
{
	char m[ATA_ID_MODEL_LEN + 1];
	memcpy(m, model, ATA_ID_MODEL_LEN);
	m[ATA_ID_MODEL_LEN] = 0;
	char *split = strchr(m, ' ');
	if (split == nullptr)
		split = strchr(m, '-');
	if (split != nullptr) {
		*split = 0;
		snprintf(vendor, vsize, "%s ", m);
		snprintf(product, psize, "%s", split + 1);
	} else {
		snprintf(vendor, vsize, "%s", strncmp(m, "ST", 2) == 0 ? "Seagate " : "");
		snprintf(product, psize, "%s", m);
	}
}

} // namespace kernel

DRIVER_MODULE(ad, ata, ::kernel::ad_driver, ::kernel::ad_devclass, nullptr, nullptr);
