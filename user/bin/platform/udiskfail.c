/*
 * A disk failure as the board's management software meets it, run as
 * process 1. On the first boot it stands in for the BIOS set-up, which
 * enables the flash and the hard disk in the board's CMOS (byte 0x6f, low
 * five bits, on the RE-Dossa), asks for a switchover and a reboot on disk
 * failure, and then
 * writes and reads the hard disk (ad1), whose reads fail from its first
 * write on: the kernel takes the disk out of the list and reboots. On the
 * boot after that (the board keeps its list across the reset) it prints
 * what the list and the disk status hold. Lines begin "udiskfail: ".
 */
#include "ulib.h"
#include "uport.h"

static int
get_int(const char *name)
{
	int v = -1;
	size_t len = sizeof(v);
	return sysctlbyname(name, &v, &len, 0, 0) == 0 ? v : -1000 - errno;
}

/* The BIOS set-up's boot list: mask into CMOS 0x6f, the next-boot pointer
 * above it kept. Opening /dev/io gives this process the I/O ports. */
static int
bios_setup_bootdevs(unsigned char mask)
{
	int fd = open("/dev/io", O_RDWR);
	if (fd < 0)
		return errno;
	outb(0x70, 0x6f);
	unsigned char v = inb(0x71);
	outb(0x70, 0x6f);
	outb(0x71, (unsigned char)((v & 0xe0) | mask));
	close(fd);
	return 0;
}

static void
idle(void)
{
	ulib_stay();
}

int
main(void)
{
	char a[128];
	take_console();
	const char *list = sysctl_get_text("machdep.bootdevs", a, sizeof(a));
	printf("udiskfail: bootdevs %s bdevstatus 0x%x\n", list, get_int("hw.re.bdevstatus"));
	if (strcmp(list, "compact-flash") == 0) {
		printf("udiskfail: after the reboot\n");
		idle();
	}
	printf("udiskfail: bios setup %d\n", bios_setup_bootdevs(0x1f));
	/* The management software's own list: the flash and the hard disk. */
	int e = sysctl_set_text("machdep.bootdevs", "compact-flash,disk");
	printf("udiskfail: set bootdevs %d: %s\n", e, sysctl_get_text("machdep.bootdevs", a, sizeof(a)));
	int e1 = sysctl_set_int("hw.re.failover_on_diskfail", 1);
	int e2 = sysctl_set_int("hw.re.reboot_on_diskfail", 1);
	int v1 = get_int("hw.re.failover_on_diskfail");
	int v2 = get_int("hw.re.reboot_on_diskfail");
	printf("udiskfail: settings %d %d -> %d %d master %d\n", e1, e2, v1, v2,
	    get_int("hw.re.mastership"));
	static char sector[512];
	int fd = open("/dev/ad1", O_RDWR);
	if (fd < 0) {
		printf("udiskfail: open ad1 failed %d\n", errno);
		idle();
	}
	memset(sector, 0x5a, sizeof(sector));
	int w = write(fd, sector, sizeof(sector));
	printf("udiskfail: write %d\n", w);
	lseek(fd, 0, 0);
	int r = read(fd, sector, sizeof(sector));
	/* The reboot comes on this return from the kernel, or the next. */
	printf("udiskfail: read %d errno %d\n", r, r < 0 ? errno : 0);
	printf("udiskfail: still running\n");
	idle();
}
