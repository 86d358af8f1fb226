/*
 * Reads of /dev/mem checked against /dev/kmem, run as process 1. The
 * kernel image sits at physical 0x400000 and at kernel address
 * 0xc0400000, so each physical page of it must read the same through
 * both devices. /dev/mem moves every page through one window of kernel
 * address space; /dev/kmem reads the image where it is mapped. Reading
 * different pages one after the other, and several pages in one call,
 * shows whether the window follows each page or keeps the first one.
 * Kernel addresses with no page behind them must give EFAULT.
 * Prints one line per check and "udevmem: done, N failed" at the end.
 */
#include "ulib.h"

#define SYS_sigsuspend 341
#define EFAULT 14

#define IMAGE_PHYS 0x400000u
#define IMAGE_VIRT 0xc0400000u
#define PAGE 4096u

#define EXPECT_NAME "udevmem"
#include "uexpect.h"

/* len bytes of fd at off into buf; the count read, or -errno. */
static int
read_at(int fd, unsigned long long off, void *buf, unsigned len)
{
	/* The stub returns the new offset's low word only. */
	if ((unsigned)lseek(fd, (long long)off, 0) != (unsigned)off)
		return -(errno != 0 ? errno : 1000);
	int n = read(fd, buf, len);
	return n < 0 ? -errno : n;
}

static unsigned char viamem[16 * PAGE], viakmem[16 * PAGE];

/* Image bytes [off, off + len) through /dev/mem against /dev/kmem. */
static int
same_through_both(int mem, int kmem, unsigned off, unsigned len)
{
	int a = read_at(mem, IMAGE_PHYS + off, viamem, len);
	int b = read_at(kmem, IMAGE_VIRT + off, viakmem, len);
	if (a != (int)len || b != (int)len) {
		printf("udevmem: at +%x: /dev/mem %d, /dev/kmem %d\n", off, a, b);
		return 0;
	}
	for (unsigned i = 0; i < len; i++)
		if (viamem[i] != viakmem[i]) {
			printf("udevmem: at +%x: byte %x differs (%x against %x)\n", off, i,
			    viamem[i], viakmem[i]);
			return 0;
		}
	return 1;
}

/* Whether two image pages hold different bytes, so that a stale window
 * cannot pass for the right page. */
static int
pages_differ(int kmem, unsigned a, unsigned b)
{
	if (read_at(kmem, IMAGE_VIRT + a, viakmem, PAGE) != (int)PAGE ||
	    read_at(kmem, IMAGE_VIRT + b, viakmem + PAGE, PAGE) != (int)PAGE)
		return 0;
	return memcmp(viakmem, viakmem + PAGE, PAGE) != 0;
}

int
main(void)
{
	take_console();
	printf("udevmem: start\n");
	int mem = open("/dev/mem", O_RDONLY), kmem = open("/dev/kmem", O_RDONLY);
	check("/dev/mem and /dev/kmem open", mem >= 0 && kmem >= 0);
	if (mem < 0 || kmem < 0)
		goto out;
	check("the image pages compared differ from each other",
	    pages_differ(kmem, 1 * PAGE, 2 * PAGE) && pages_differ(kmem, 2 * PAGE, 5 * PAGE) &&
	    pages_differ(kmem, 1 * PAGE, 5 * PAGE));

	/* One page per call, a different page each time, then back. */
	static const struct {
		unsigned off, len;
	} reads[] = {
	    {1 * PAGE, PAGE},
	    {2 * PAGE, PAGE},
	    {5 * PAGE, PAGE},
	    {1 * PAGE, PAGE},
	    {2 * PAGE + 100, 200},
	};
	int all = 1;
	for (unsigned i = 0; i < sizeof(reads) / sizeof(reads[0]); i++)
		all &= same_through_both(mem, kmem, reads[i].off, reads[i].len);
	check("pages read one after the other each read as themselves", all);

	/* Several pages in one call, starting inside a page. */
	check("a read across two page boundaries from 0x1ff0",
	    same_through_both(mem, kmem, 0x1ff0, 2 * PAGE));
	check("sixteen pages in one read", same_through_both(mem, kmem, 8 * PAGE, 16 * PAGE));

	/* /dev/kmem below the page-table window, and a walk over the kernel's
	 * addresses: reserved addresses with no page behind them give EFAULT
	 * rather than a fault in the kernel. */
	unsigned char b;
	check("/dev/kmem at 0xbfbff000 gives EFAULT", read_at(kmem, 0xbfbff000u, &b, 1) == -EFAULT);
	int mapped = 0, unmapped = 0, other = 0;
	for (unsigned long long a = 0xbfc00000ull; a < 0x100000000ull; a += 0x40000) {
		int r = read_at(kmem, a, &b, 1);
		if (r == 1)
			mapped++;
		else if (r == -EFAULT)
			unmapped++;
		else
			other++;
	}
	printf("udevmem: kernel walk: %d read, %d EFAULT, %d other\n", mapped, unmapped, other);
	check("the kernel's addresses read or give EFAULT", mapped > 0 && unmapped > 0 && other == 0);
	/* /dev/mem maps any physical address, memory or not. */
	check("/dev/mem reads a page above the memory",
	    read_at(mem, 0x10000000u, viamem, PAGE) == (int)PAGE);
out:
	printf("udevmem: done, %d failed\n", failures);
	sigset_t none = {{0}};
	for (;;)
		syscall_raw(SYS_sigsuspend, &none);
}
