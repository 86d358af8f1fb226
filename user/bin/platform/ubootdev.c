/*
 * The root from the boot device, run as process 1 on a board that mounts
 * its root from the device it booted from. On the first boot (the board's
 * CMOS holds no boot list yet) it stands in for the BIOS set-up: it
 * enables the PC-card flash, the flash and the hard disk (the RE-Sellow's
 * ATA master, ad0, answers to the first of these bits at attach) and
 * points the next boot at the hard disk (the BIOS moves the pointer on
 * past the device it booted, so the flash was the one booted), then
 * reboots. On the boot after that it
 * prints the current boot device and whether the "bo0s1*" aliases name
 * the boot disk's partitions. Lines begin "ubootdev: ".
 */
#include "ulib.h"
#include "uport.h"

#define SYS_reboot 55

/* Prints whether alias names the same device as dev: "same", "other",
 * or the error of looking the alias up. */
static void
alias_of(const char *alias, const char *dev)
{
	struct stat a, d;
	if (stat(alias, &a) != 0)
		printf("ubootdev: %s error %d\n", alias, errno);
	else if (stat(dev, &d) != 0)
		printf("ubootdev: %s no %s\n", alias, dev);
	else
		printf("ubootdev: %s %s\n", alias, a.st_rdev == d.st_rdev ? "same" : "other");
}

int
main(void)
{
	char a[64];
	take_console();
	const char *cur = sysctl_get_text("machdep.currbootdev", a, sizeof(a));
	printf("ubootdev: currbootdev %s\n", cur);
	if (strcmp(cur, "compact-flash") != 0) {
		int fd = open("/dev/io", O_RDWR);
		if (fd < 0) {
			printf("ubootdev: /dev/io %d\n", errno);
		} else {
			/* Pointer 1 ("disk") in bits 5-7, mask 0x0e below. */
			outb(0x70, 0x6f);
			outb(0x71, (1 << 5) | 0x0e);
			printf("ubootdev: rebooting\n");
			syscall_raw(SYS_reboot, 0);
		}
	} else {
		alias_of("/dev/bo0s1a", "/dev/ad0s1a");
		alias_of("/dev/bo0s1b", "/dev/ad0s1b");
	}
	printf("ubootdev: done\n");
	ulib_stay();
}
