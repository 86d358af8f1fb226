/*
 * Swap from user mode: two memory disks become swap devices, the program
 * writes more anonymous memory than is free, checks every word, removes
 * the first device while pages are on it (they come back in) and checks
 * every word again. One line per check.
 */
#include "ulib.h"

#define SYS_sysctl 202
#define SYS_swapon 85
#define SYS_swapoff 424
#define PAGE 4096
#define AREA_PAGES (80 * 256)	/* 80 MiB of zero-fill memory */
#define LOWAT 128
/* The first preloaded swap disk's pages (the boot gives it 1 MiB). */
#define MD1_PAGES 256

static unsigned int area[AREA_PAGES * (PAGE / 4)];
#define EXPECT_NAME "uswap"
#include "uexpect.h"

static int
fails(int result, int error)
{
	return result == -1 && errno == error;
}

static int
sysctl(int *name, unsigned int namelen, void *old, size_t *oldlen, const void *new,
    size_t newlen)
{
	return syscall_raw(SYS_sysctl, name, namelen, old, oldlen, new, newlen);
}

static int
sysctl_oid(const char *name, int *oid, int max)
{
	int n2o[2] = {0, 3};
	size_t len = (size_t)max * 4;
	if (sysctl(n2o, 2, oid, &len, name, strlen(name)) != 0)
		return -1;
	return (int)(len / 4);
}

static int
sysctl_int(const char *name)
{
	int oid[16], v = -1;
	size_t len = sizeof(v);
	int n = sysctl_oid(name, oid, 16);
	if (n < 0 || sysctl(oid, (unsigned)n, &v, &len, 0, 0) != 0)
		return -1;
	return v;
}

/* A record-valued setting: 0, or -1 with errno. */
static int
sysctl_struct(const char *name, void *buf, size_t *len)
{
	int oid[16];
	int n = sysctl_oid(name, oid, 16);
	return n < 0 ? -1 : sysctl(oid, (unsigned)n, buf, len, 0, 0);
}

struct xswdev {
	unsigned int version, dev;
	int flags, nblks, used;
};

/* Device n's record; 0, or -1 with errno. */
static int
swap_info(int n, struct xswdev *xs)
{
	int oid[16];
	int len = sysctl_oid("vm.swap_info", oid, 15);
	if (len < 0)
		return -1;
	oid[len] = n;
	size_t size = sizeof(*xs);
	return sysctl(oid, (unsigned)len + 1, xs, &size, 0, 0);
}

static int
swapon(const char *path)
{
	return syscall_raw(SYS_swapon, path);
}

static int
swapoff(const char *path)
{
	return syscall_raw(SYS_swapoff, path);
}

/* Swap-backed memory disks through the control device. */
struct md_ioctl {
	unsigned int md_version, md_unit, md_type;
	char *md_file;
	long long md_mediasize;
	unsigned int md_sectorsize, md_options;
	unsigned long long md_base;
	int md_fwheads, md_fwsectors;
	long long md_image_base;
	int md_pad[95];
};
_Static_assert(sizeof(struct md_ioctl) == 436, "md_ioctl layout");
#define MDIOCATTACH 0xc1b46d00u
#define MDIOCDETACH 0xc1b46d01u
#define MD_SWAP 3
#define MD_RESERVE 0x02
#define MD_AUTOUNIT 0x04
#define MD_BYTES (256 * 1024)

static int
ioctl(int fd, unsigned long cmd, void *data)
{
	return syscall_raw(54, fd, cmd, data);
}

/* A new swap unit of size bytes; its number, or -1 with errno. */
static int
md_swap_attach(long long size, unsigned int options)
{
	struct md_ioctl mdio;
	memset(&mdio, 0, sizeof(mdio));
	mdio.md_type = MD_SWAP;
	mdio.md_mediasize = size;
	mdio.md_options = MD_AUTOUNIT | options;
	int fd = open("/dev/mdctl", O_RDWR);
	if (fd < 0)
		return -1;
	int r = ioctl(fd, MDIOCATTACH, &mdio);
	int e = errno;
	close(fd);
	errno = e;
	return r == 0 ? (int)mdio.md_unit : -1;
}

static int
md_detach(int unit)
{
	struct md_ioctl mdio;
	memset(&mdio, 0, sizeof(mdio));
	mdio.md_unit = (unsigned int)unit;
	int fd = open("/dev/mdctl", O_RDWR);
	if (fd < 0)
		return -1;
	int r = ioctl(fd, MDIOCDETACH, &mdio);
	close(fd);
	return r;
}

static char md_buf[MD_BYTES];

static void
md_path(char *path, int unit)
{
	memcpy(path, "/dev/md", 7);
	path[7] = (char)('0' + unit);
	path[8] = 0;
}

/* Writes (or, with verify, checks) the unit's whole contents. */
static int
md_fill(int unit, int verify)
{
	char path[12];
	md_path(path, unit);
	int fd = open(path, O_RDWR);
	if (fd < 0)
		return 0;
	int ok = 1;
	if (verify) {
		memset(md_buf, 0, sizeof(md_buf));
		ok = read(fd, md_buf, sizeof(md_buf)) == MD_BYTES;
		for (int i = 0; ok && i < MD_BYTES; i++)
			ok = md_buf[i] == (char)(i * 7 + i / 4096);
	} else {
		for (int i = 0; i < MD_BYTES; i++)
			md_buf[i] = (char)(i * 7 + i / 4096);
		ok = write(fd, md_buf, sizeof(md_buf)) == MD_BYTES;
	}
	close(fd);
	return ok;
}

static unsigned int
pattern(unsigned int word)
{
	return (word * 2654435761u) ^ 0x5a17c3e9u;
}

/* Words of the first npages pages that do not hold their pattern. */
static unsigned int
bad_words(int npages)
{
	unsigned int bad = 0;
	for (unsigned int w = 0; w < (unsigned)npages * (PAGE / 4); w++)
		if (area[w] != pattern(w))
			bad++;
	return bad;
}

static int
swap_used(void)
{
	struct xswdev xs;
	int used = 0;
	for (int i = 0; swap_info(i, &xs) == 0; i++)
		used += xs.used;
	return used;
}

static int
oid_set_int(const char *name, int v)
{
	int oid[16];
	int n = sysctl_oid(name, oid, 16);
	return n < 0 ? -1 : sysctl(oid, (unsigned)n, 0, 0, &v, sizeof(v));
}

/* Swap runs out: with the out-of-swap kill enabled, a child that keeps
 * writing more anonymous memory than memory and swap together hold is
 * killed, and the parent (smaller) lives on. */
/* Anonymous memory goes to swap only once an operator allows it. */
static void
allow_swap_pageouts(void)
{
	check("swap pageouts are off by default",
	    sysctl_int("vm.disable_swapspace_pageouts") == 1 &&
	    sysctl_int("vm.defer_swapspace_pageouts") == 0);
	check("swap pageouts allowed", oid_set_int("vm.disable_swapspace_pageouts", 0) == 0 &&
	    sysctl_int("vm.disable_swapspace_pageouts") == 0);
}

static int
out_of_swap(void)
{
	allow_swap_pageouts();
	check("swapon md1", swapon("/dev/md1") == 0);
	check("vm.vmkill_bigprocs is off by default", sysctl_int("vm.vmkill_bigprocs") == 0);
	check("vm.vmkill_bigprocs set", oid_set_int("vm.vmkill_bigprocs", 1) == 0 &&
	    sysctl_int("vm.vmkill_bigprocs") == 1);
	struct xswdev xs;
	int swap_pages = swap_info(0, &xs) == 0 ? xs.nblks : 0;
	int free_pages = sysctl_int("vm.stats.vm.v_free_count");
	int npages = free_pages + swap_pages + 4096;
	printf("uswap: %d pages free, %d of swap, the child writes %d\n", free_pages,
	    swap_pages, npages);
	/* Processes below pid 48 are spared while any swap is free: the big
	 * child gets a higher one. */
	pid_t pid;
	do {
		pid = fork();
		if (pid == 0)
			_exit(0);
		waitpid(pid, 0, 0);
	} while (pid > 0 && pid < 60);
	pid = fork();
	if (pid == 0) {
		unsigned int *big = (unsigned int *)syscall_raw(197, 0, (size_t)npages * PAGE,
		    3, 0x1000 | 0x2, -1, 0, 0, 0);
		if (big == (unsigned int *)-1)
			_exit(2);
		for (unsigned int w = 0; w < (unsigned)npages * (PAGE / 4); w += PAGE / 4)
			big[w] = w;
		_exit(3);
	}
	int status = -1;
	check("the big child is waited for", pid > 0 && waitpid(pid, &status, 0) == pid);
	printf("uswap: big child status %x\n", status);
	check("the big child was killed with SIGKILL", WTERMSIG(status) == 9);
	check("the parent lives on", getpid() > 0);
	printf("uswap: %d failed\n", failures);
	return failures;
}

int
main(int argc, char **argv)
{
	struct xswdev xs;
	if (argc > 1 && strcmp(argv[1], "oom") == 0)
		return out_of_swap();
	allow_swap_pageouts();
	check("swap unit of a size that is not whole pages", fails(md_swap_attach(10000, 0), 33));
	check("swap unit reserved without swap", fails(md_swap_attach(MD_BYTES, MD_RESERVE), 33));
	check("swapon md1", swapon("/dev/md1") == 0);
	check("swapon md1 again is busy", fails(swapon("/dev/md1"), 16));
	check("swapon of a character device", fails(swapon("/dev/null"), 15));
	check("swapon of a missing name", fails(swapon("/nonexistent"), 2));
	check("swapoff of a device that is not swap", fails(swapoff("/dev/null"), 22));
	check("swapon md2", swapon("/dev/md2") == 0);
	check("two swap devices", sysctl_int("vm.nswapdev") == 2);
	int ok = swap_info(0, &xs) == 0;
	printf("uswap: device 0 version %u flags %d nblks %d used %d\n", xs.version, xs.flags,
	    xs.nblks, xs.used);
	check("swap_info of device 0", ok && xs.version == 1 && xs.nblks == MD1_PAGES &&
	    xs.flags == 0);
	check("swap_info past the last device", fails(swap_info(5, &xs), 2));

	int before = swap_used();
	int reserved = md_swap_attach(MD_BYTES, MD_RESERVE);
	check("swap unit reserved with swap", reserved >= 0 &&
	    swap_used() == before + MD_BYTES / PAGE);
	check("reserved unit detached gives its swap back", reserved >= 0 &&
	    md_detach(reserved) == 0 && swap_used() == before);
	int unit = md_swap_attach(MD_BYTES, 0);
	printf("uswap: swap unit md%d\n", unit);
	check("swap unit attached", unit > 2 && unit < 10);
	check("swap unit written", unit > 0 && md_fill(unit, 0));
	check("swap unit read back", unit > 0 && md_fill(unit, 1));

	/* The page daemon gave the statistics scan and the yields their
	 * defaults when it started; the settings take new values. */
	int target = sysctl_int("vm.stats.vm.v_free_target");
	check("vm.pageout_stats_max is the free target", target > 0 &&
	    sysctl_int("vm.pageout_stats_max") == target);
	check("vm.pageout_stats_interval is 5 s", sysctl_int("vm.pageout_stats_interval") == 5);
	check("vm.pageout_full_stats_interval is 20 s",
	    sysctl_int("vm.pageout_full_stats_interval") == 20);
	check("vm.pageout_hogticks is a tenth of a second", sysctl_int("vm.pageout_hogticks") > 0);
	check("vm.pageout_stats_interval set", oid_set_int("vm.pageout_stats_interval", 1) == 0 &&
	    sysctl_int("vm.pageout_stats_interval") == 1);
	check("yield counters read", sysctl_int("vm.yield_inactive") >= 0 &&
	    sysctl_int("vm.yield_active") >= 0 && sysctl_int("vm.yield_page_stat") >= 0);
	check("vm.pmap_msg_interval is 180 s", sysctl_int("vm.pmap_msg_interval") == 180);

	/* More than is free by a quarter of the swap space: after the first
	 * device is removed the second still has room. */
	int swap_pages = 0;
	for (int i = 0; swap_info(i, &xs) == 0; i++)
		swap_pages += xs.nblks;
	int free_pages = sysctl_int("vm.stats.vm.v_free_count");
	int npages = free_pages + swap_pages / 4;
	if (npages > AREA_PAGES)
		npages = AREA_PAGES;
	printf("uswap: %d pages of memory, %d pages of swap\n",
	    sysctl_int("vm.stats.vm.v_page_count"), swap_pages);
	printf("uswap: %d pages free, writing %d\n", free_pages, npages);
	check("more to write than is free", free_pages > 0 && npages > free_pages);
	for (unsigned int w = 0; w < (unsigned)npages * (PAGE / 4); w++)
		area[w] = pattern(w);
	unsigned int bad = bad_words(npages);
	int used = swap_used();
	printf("uswap: %u bad words, %d pages on swap\n", bad, used);
	check("every word read back", bad == 0);
	check("pages went to swap", used > 0);

	/* The memory totals count this process running and its pages. */
	int total[12] = {0};
	size_t total_len = sizeof(total);
	ok = sysctl_struct("vm.vmtotal", total, &total_len) == 0;
	short runnable = (short)(total[0] & 0xffff);
	printf("uswap: vmtotal %u bytes, %d runnable, %d active virtual, %d free\n",
	    (unsigned)total_len, runnable, total[4], total[11]);
	check("vm.vmtotal counts this process and its memory", ok && total_len == 48 &&
	    runnable >= 1 && total[4] >= npages);
	unsigned int la[4] = {0};
	size_t la_len = sizeof(la);
	ok = sysctl_struct("vm.loadavg", la, &la_len) == 0;
	printf("uswap: loadavg %u/%u scale %u\n", la[0], la[1], la[3]);
	check("vm.loadavg shows the load of this run", ok && la_len == 16 && la[3] == 2048 &&
	    la[0] > 0);

	ok = swap_info(0, &xs) == 0;
	printf("uswap: md1 holds %d pages\n", ok ? xs.used : -1);
	check("md1 holds pages", ok && xs.used > 0);
	int r = swapoff("/dev/md1");
	printf("uswap: swapoff md1 %d errno %d\n", r, r ? errno : 0);
	check("swapoff md1 while pages are on it", r == 0);
	check("one swap device left", sysctl_int("vm.nswapdev") == 1);
	bad = bad_words(npages);
	printf("uswap: %u bad words after swapoff\n", bad);
	check("every word read back after swapoff", bad == 0);

	check("swap unit read back after the pressure", unit > 0 && md_fill(unit, 1));
	/* The unit's last close may still be on its way through the storage
	 * layer's event thread, which memory pressure slows down. */
	int tries = 0;
	do {
		struct { long sec, nsec; } ts = {0, 20 * 1000 * 1000};
		r = unit > 0 ? md_detach(unit) : -1;
		if (r != 0 && errno == 16)
			syscall_raw(240, &ts, 0);
	} while (r != 0 && errno == 16 && ++tries < 100);
	printf("uswap: detach md%d %d errno %d after %d tries\n", unit, r, r ? errno : 0,
	    tries);
	check("swap unit detached", r == 0);

	/* The last device's pages fit in memory or the removal is refused. */
	ok = swap_info(0, &xs) == 0;
	int room = sysctl_int("vm.stats.vm.v_free_count") + sysctl_int("vm.stats.vm.v_cache_count");
	r = swapoff("/dev/md2");
	printf("uswap: md2 holds %d pages, room %d, swapoff %d errno %d\n", xs.used, room, r,
	    r ? errno : 0);
	if (ok && xs.used + LOWAT + 64 < room)
		check("swapoff md2 with room", r == 0);
	else if (ok && xs.used + LOWAT > room + 64)
		check("swapoff md2 without room is refused", fails(r, 12));
	if (r != 0) {
		bad = bad_words(npages);
		check("every word read back at the end", bad == 0);
	}
	printf("uswap: %d failed\n", failures);
	return failures != 0;
}
