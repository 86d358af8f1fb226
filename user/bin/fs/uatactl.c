/*
 * The "ata" control device and a disk's ATA ioctls from a user program:
 * the channel count and each channel's devices, the refusals of unknown
 * channels and requests; on the disk its mode and identify data, raw
 * IDENTIFY and READ SECTORS requests (the sector read raw matches the one
 * read through the disk), the bounds of a raw request, and what a
 * read-only descriptor may not do (raw commands, setting the mode); the
 * mode set to PIO4 and back, with the disk reading the same. Arguments:
 * the control device and the disk. One line per check; the last gives the
 * number that failed, which is the exit status.
 */
#include "ulib.h"

#define EPERM 1
#define ENXIO 6
#define EINVAL 22
#define ENOTTY 25
#define SYS_ioctl 54

#define IOCATAGMAXCHANNEL 0x40046101u
#define IOCATADEVICES 0xc4446105u
#define IOCATAREQUEST 0xc0386164u
#define IOCATAGPARM 0x42006165u
#define IOCATAGMODE 0x40046166u
#define IOCATASMODE 0x80046167u
#define IOCATAUNKNOWN 0x40046132u

#define ATA_CMD_CONTROL 0x1
#define ATA_CMD_READ 0x2
#define ATA_CMD_WRITE 0x4
#define ATA_IDENTIFY 0xec
#define ATA_READ 0x20
#define MODE_PIO4 0x0c
#define MODE_WDMA2 0x22

struct ata_ioc_devices {
	int channel;
	char name[2][32];
	unsigned char params[2][512];
};
_Static_assert(sizeof(struct ata_ioc_devices) == 1092, "devices");

struct ata_ioc_request {
	unsigned char command, feature;
	unsigned short pad;
	unsigned int lba_lo, lba_hi;
	unsigned short count, pad2;
	unsigned char sense[18];
	unsigned short pad3;
	void *data;
	unsigned int bytes;
	int flags;
	int timeout;
	int error;
};
_Static_assert(sizeof(struct ata_ioc_request) == 56, "request");

#define EXPECT_NAME "uatactl"
#include "uexpect.h"

static int
aioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

/* Identify strings come from the drive with each pair of bytes swapped. */
static void
unswap(const unsigned char *from, char *to, int len)
{
	for (int i = 0; i + 1 < len; i += 2) {
		to[i] = (char)from[i + 1];
		to[i + 1] = (char)from[i];
	}
	to[len] = 0;
}

static int
raw(int fd, unsigned char command, unsigned int lba, void *buf, unsigned int bytes, int flags)
{
	struct ata_ioc_request r;
	memset(&r, 0, sizeof(r));
	r.command = command;
	r.lba_lo = lba;
	r.count = (unsigned short)(bytes / 512);
	r.data = buf;
	r.bytes = bytes;
	r.flags = flags;
	r.timeout = 5;
	int error = aioctl(fd, IOCATAREQUEST, &r);
	if (error == 0 && r.error != 0)
		return 1000 + r.error;	/* the device's own failure */
	return error;
}

static void
control_device(const char *path)
{
	int fd = open(path, O_RDWR);
	check("control device open", fd >= 0);
	if (fd < 0)
		return;
	int max = -1;
	check("channel count", aioctl(fd, IOCATAGMAXCHANNEL, &max) == 0 && max >= 2);
	printf("uatactl: channels %d\n", max);

	static struct ata_ioc_devices d;
	memset(&d, 0, sizeof(d));
	d.channel = 0;
	check("channel 0 devices", aioctl(fd, IOCATADEVICES, &d) == 0);
	printf("uatactl: channel 0 master [%s] slave [%s]\n", d.name[0], d.name[1]);
	check("channel 0 master is ad0", strcmp(d.name[0], "ad0") == 0);
	check("channel 0 master model", memcmp(d.params[0] + 54, "QEMU HARDDISK", 13) == 0);
	check("channel 0 has no slave", d.name[1][0] == 0);

	memset(&d, 0x5a, sizeof(d));
	d.channel = 1;
	check("channel 1 devices", aioctl(fd, IOCATADEVICES, &d) == 0);
	check("channel 1 lists no disk", d.name[0][0] == 0 && d.name[1][0] == 0);

	d.channel = max;
	check("channel past the last refused", aioctl(fd, IOCATADEVICES, &d) == ENXIO);
	d.channel = -1;
	check("negative channel refused", aioctl(fd, IOCATADEVICES, &d) == ENXIO);
	int ch = 99;
	check("attach of a missing channel refused",
	    aioctl(fd, 0x80046103u, &ch) == ENXIO);
	check("unknown request refused", aioctl(fd, IOCATAUNKNOWN, &ch) == ENOTTY);
	close(fd);
}

static void
disk(const char *path)
{
	static unsigned char ident[512], sector[512], again[512], block[512];
	int ro = open(path, O_RDONLY);
	check("disk open read-only", ro >= 0);
	if (ro < 0)
		return;
	int mode = -1;
	check("mode read", aioctl(ro, IOCATAGMODE, &mode) == 0);
	printf("uatactl: mode %#x\n", mode);
	check("mode is WDMA2", mode == MODE_WDMA2);
	check("identify data", aioctl(ro, IOCATAGPARM, ident) == 0 &&
	    memcmp(ident + 54, "QEMU HARDDISK", 13) == 0);

	memset(ident, 0, sizeof(ident));
	check("raw IDENTIFY on a read-only descriptor",
	    raw(ro, ATA_IDENTIFY, 0, ident, 512, ATA_CMD_READ) == 0);
	char model[41];
	unswap(ident + 54, model, 40);
	printf("uatactl: raw model [%s]\n", model);
	check("raw model", memcmp(model, "QEMU HARDDISK", 13) == 0);
	unsigned int sectors = ident[120] | ident[121] << 8 | ident[122] << 16 |
	    (unsigned int)ident[123] << 24;
	printf("uatactl: sectors %u\n", sectors);
	check("raw capacity is the image's", sectors == 8192);

	check("raw READ on a read-only descriptor refused",
	    raw(ro, ATA_READ, 0, sector, 512, ATA_CMD_READ) == EPERM);
	int pio = MODE_PIO4;
	check("mode set on a read-only descriptor refused", aioctl(ro, IOCATASMODE, &pio) == EPERM);
	check("request past the largest transfer refused",
	    raw(ro, ATA_IDENTIFY, 0, ident, 0x10001, ATA_CMD_READ) == EINVAL);
	close(ro);

	int rw = open(path, O_RDWR);
	check("disk open read-write", rw >= 0);
	if (rw < 0)
		return;
	check("request both ways refused",
	    raw(rw, ATA_READ, 0, sector, 512, ATA_CMD_READ | ATA_CMD_WRITE) == EINVAL);
	check("raw READ SECTORS of block 16", raw(rw, ATA_READ, 16, sector, 512, ATA_CMD_READ) == 0);
	check("disk read of block 16", lseek(rw, 16 * 512, 0) == 16 * 512 &&
	    read(rw, block, 512) == 512);
	check("raw and disk reads agree", memcmp(sector, block, 512) == 0);

	check("mode set to PIO4", aioctl(rw, IOCATASMODE, &pio) == 0 &&
	    aioctl(rw, IOCATAGMODE, &mode) == 0 && mode == MODE_PIO4);
	check("raw READ in PIO4", raw(rw, ATA_READ, 16, again, 512, ATA_CMD_READ) == 0 &&
	    memcmp(again, block, 512) == 0);
	int dma = MODE_WDMA2;
	check("mode set back to WDMA2", aioctl(rw, IOCATASMODE, &dma) == 0 &&
	    aioctl(rw, IOCATAGMODE, &mode) == 0 && mode == MODE_WDMA2);
	memset(again, 0, sizeof(again));
	check("disk read in WDMA2", lseek(rw, 16 * 512, 0) == 16 * 512 &&
	    read(rw, again, 512) == 512 && memcmp(again, block, 512) == 0);
	close(rw);
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		printf("uatactl: usage: uatactl control-device disk\n");
		return 1;
	}
	control_device(argv[1]);
	disk(argv[2]);
	printf("uatactl: %d failed\n", failures);
	return failures;
}
