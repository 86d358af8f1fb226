/*
 * Product identification from the chassis EEPROM, run as process 1.
 * /eeprom.img holds the 116 bytes the test had the loader write into the
 * EEPROM at the chassis address before identification. This program reads
 * the EEPROM back through the test image's SMBus transfer node and says
 * whether it holds that image, prints what the kernel identified from it
 * (hw.product.*, hw.re.*, the TNP chassis id), checks that a process
 * without the super-user cannot write through the node, and that the
 * super-user's write of one byte reads back. Then the same EEPROM through
 * the "smb" device as the chassis daemon reaches it: the image read at
 * the file offset, a one-shot register, the statistics record, and the
 * device refused to a process without the super-user. Lines begin
 * "ueeprom: ".
 */
#include "ulib.h"

#define SYS_setuid 23
#define SYS_ioctl 54

/* The "smb" device's ioctls. */
#define SMB_IOC_ADDR 0x80017a02
#define SMB_IOC_REG 0x80047a04
#define SMB_IOC_STATS 0xc0047a05

#define CHASSIS_EEPROM 0x57
#define IMAGE_LEN 116
/* A byte identification does not read. */
#define SPARE_OFFSET 200

/* The test image's debug.smbus_xfer record. */
struct smbus_user_xfer {
	unsigned char sux_addr, sux_cmd, sux_flags, sux_write;
	unsigned short sux_len, sux_spare;
	unsigned char sux_data[256];
};

static int
xfer(int write, int off, unsigned char *buf, int len)
{
	struct smbus_user_xfer x;
	memset(&x, 0, sizeof(x));
	x.sux_addr = CHASSIS_EEPROM;
	x.sux_cmd = (unsigned char)off;
	x.sux_write = (unsigned char)write;
	x.sux_len = (unsigned short)len;
	if (write)
		memcpy(x.sux_data, buf, len);
	size_t olen = sizeof(x);
	if (sysctlbyname("debug.smbus_xfer", &x, &olen, &x, sizeof(x)) != 0)
		return errno;
	if (!write)
		memcpy(buf, x.sux_data, len);
	return 0;
}

static int
sioctl(int fd, unsigned int cmd, void *data)
{
	return syscall_raw(SYS_ioctl, fd, cmd, data) < 0 ? errno : 0;
}

/* The EEPROM through the device: the image at offset 0, one byte through
 * the one-shot register, then the statistics. */
static void
through_device(const unsigned char *image)
{
	unsigned char now[IMAGE_LEN];
	int fd = open("/dev/smb", O_RDWR);
	if (fd < 0) {
		printf("ueeprom: FAILED open /dev/smb errno %d\n", errno);
		return;
	}
	unsigned char addr = CHASSIS_EEPROM;
	int e = sioctl(fd, SMB_IOC_ADDR, &addr);
	int n = read(fd, now, IMAGE_LEN);
	printf("ueeprom: smb addr %d read %d %s\n", e, n,
	    n == IMAGE_LEN && memcmp(now, image, IMAGE_LEN) == 0 ? "same" : "differs");
	int reg = 5;
	unsigned char one = 0;
	e = sioctl(fd, SMB_IOC_REG, &reg);
	lseek(fd, 0, 0);
	n = read(fd, &one, 1);
	printf("ueeprom: smb register %d read %d %s\n", e, n, one == image[5] ? "same" : "differs");
	unsigned int stats[9];
	memset(stats, 0, sizeof(stats));
	unsigned int where = (unsigned int)stats;
	e = sioctl(fd, SMB_IOC_STATS, &where);
	printf("ueeprom: smb stats %d read %s open %u\n", e, stats[2] >= IMAGE_LEN ? "yes" : "no",
	    stats[8]);
	printf("ueeprom: smb bad command %d\n", sioctl(fd, 0x80047a07, &reg));
	close(fd);
}

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	if (sysctlbyname(name, &v, &len, 0, 0) != 0)
		return -1000 - errno;
	return v;
}

int
main(void)
{
	char model[64], re[64];
	unsigned char image[IMAGE_LEN], now[IMAGE_LEN];
	take_console();
	int fd = open("/eeprom.img", O_RDONLY);
	int n = fd < 0 ? -1 : read(fd, image, sizeof(image));
	if (n != IMAGE_LEN) {
		printf("ueeprom: FAILED /eeprom.img (%d, errno %d)\n", n, errno);
		ulib_stay();
	}
	int e = xfer(0, 0, now, IMAGE_LEN);
	printf("ueeprom: read %d %s\n", e, memcmp(now, image, IMAGE_LEN) == 0 ? "same" : "differs");
	printf("ueeprom: product %s re %d %s slot %d chassis %d slots %d %d pfe %d lcc %d\n",
	    sysctl_get_text("hw.product.model", model, sizeof(model)), get_int("hw.re.type"),
	    sysctl_get_text("hw.re.name", re, sizeof(re)), get_int("hw.re.slotid"),
	    get_int("net.tnp.tnp_chassis_id"), get_int("hw.product.chassis_max_fpc_slots"),
	    get_int("hw.product.router_max_fpc_slots"), get_int("hw.product.router_max_pfe_per_fpc"),
	    get_int("hw.product.router_max_lcc_slots"));
	unsigned char b = 0x5a;
	int pid = fork();
	if (pid == 0) {
		syscall_raw(SYS_setuid, 1);
		printf("ueeprom: user: write %d\n", xfer(1, SPARE_OFFSET, &b, 1));
		int fd = open("/dev/smb", O_RDWR);
		printf("ueeprom: user: smb open %d\n", fd < 0 ? errno : 0);
		_exit(0);
	}
	int status;
	waitpid(pid, &status, 0);
	unsigned char before = 0xff, after = 0;
	int r1 = xfer(0, SPARE_OFFSET, &before, 1);
	int w = xfer(1, SPARE_OFFSET, &b, 1);
	int r2 = xfer(0, SPARE_OFFSET, &after, 1);
	printf("ueeprom: root: read %d %x write %d read %d %x\n", r1, before, w, r2, after);
	/* Bad records are refused: no length, and more than the record holds. */
	struct smbus_user_xfer x;
	memset(&x, 0, sizeof(x));
	x.sux_addr = CHASSIS_EEPROM;
	size_t olen = sizeof(x);
	int z = sysctlbyname("debug.smbus_xfer", &x, &olen, &x, sizeof(x)) == 0 ? 0 : errno;
	x.sux_len = 257;
	olen = sizeof(x);
	int big = sysctlbyname("debug.smbus_xfer", &x, &olen, &x, sizeof(x)) == 0 ? 0 : errno;
	printf("ueeprom: bad records %d %d\n", z, big);
	through_device(image);
	printf("ueeprom: done\n");
	ulib_stay();
}
