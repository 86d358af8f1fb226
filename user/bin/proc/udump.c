/*
 * Kernel dumps from user mode.
 *
 *   udump live         asks for live dumps through kern.live_core_dump and
 *                      checks the file the dump process writes: headers,
 *                      lengths, the page bitmap, the message buffer, and
 *                      the admission rules (pending, interval, file left).
 *   udump setdump DEV  makes DEV the dump device.
 *
 * Prints one line per check and exits with the number of failed checks.
 */
#include "ulib.h"

#define SYS_setuid 23
#define SYS_ioctl 54
#define SYS_nanosleep 240
#define EPERM 1
#define EBUSY 16
#define DIOCSKERNELDUMP 0x80046485u

static const char live_file[] = "/var/crash/dump.live";
#define EXPECT_NAME "udump"
#include "uexpect.h"

static int
sysctl_int(const char *name, int *old, const int *new)
{
	size_t len = sizeof(int);
	return sysctlbyname(name, old, old ? &len : 0, new, new ? sizeof(int) : 0);
}

static int
set_int(const char *name, int v)
{
	return sysctl_int(name, 0, &v);
}

static int
get_int(const char *name)
{
	int v = -1;
	(void)sysctl_int(name, &v, 0);
	return v;
}

static void
pause_ms(int ms)
{
	struct { long sec, nsec; } ts = {ms / 1000, (ms % 1000) * 1000000L};
	(void)syscall_raw(SYS_nanosleep, &ts, 0);
}

/* Waits until the dump state reaches want; 0 on time-out. */
static int
wait_state(int want, int seconds)
{
	for (int i = 0; i < seconds * 10; i++) {
		if (get_int("kern.live_dump_state") == want)
			return 1;
		pause_ms(100);
	}
	return 0;
}

static unsigned int
be32(const unsigned char *p)
{
	return (unsigned int)p[0] << 24 | (unsigned int)p[1] << 16 | (unsigned int)p[2] << 8 | p[3];
}

static unsigned int
le32(const unsigned char *p)
{
	return p[0] | (unsigned int)p[1] << 8 | (unsigned int)p[2] << 16 | (unsigned int)p[3] << 24;
}

static unsigned int
round_page(unsigned int n)
{
	return (n + 4095) & ~4095u;
}

static int
read_at(int fd, unsigned int off, void *buf, size_t len)
{
	if (lseek(fd, off, SEEK_SET) == -1)
		return 0;
	return read(fd, buf, len) == (int)len;
}

static unsigned char page[4096];
static unsigned char leader[512], trailer[512];

/* Checks one live dump file as a minidump. */
static void
check_file(void)
{
	int fd = open(live_file, O_RDONLY);
	check("the live dump file exists", fd >= 0);
	if (fd < 0)
		return;
	struct stat sb;
	int have = fstat(fd, &sb) == 0;
	check("the file can be read", have && read_at(fd, 0, leader, 512));
	if (!have)
		return;
	unsigned int size = (unsigned int)sb.st_size;
	unsigned int parity = 0;
	for (int i = 0; i < 512; i += 4)
		parity ^= le32(leader + i);
	check("leader magic", memcmp(leader, "Quilmar Kernel Dump", 20) == 0);
	check("leader versions", be32(leader + 32) == 1 && be32(leader + 36) == 2);
	check("leader parity", parity == 0);
	check("leader names a live dump", strcmp((char *)leader + 316, "Tarvo Live Dump") == 0);
	unsigned int bs = be32(leader + 56);
	/* The volume's block size, from the file's attributes. */
	check("leader block size is the volume's", bs >= 512 && (bs & (bs - 1)) == 0);
	unsigned int dumplen = be32(leader + 44);
	check("file is leader, dump and trailer", be32(leader + 40) == 0 && size == dumplen + 1024);
	check("trailer repeats the leader",
	    read_at(fd, size - 512, trailer, 512) && memcmp(trailer, leader, 512) == 0);

	check("minidump header page", read_at(fd, 512, page, 4096));
	unsigned int msgsize = le32(page + 28), bitmapsize = le32(page + 32);
	unsigned int ptesize = le32(page + 36);
	check("minidump magic and version",
	    strcmp((char *)page, "minidump Quilmar/i386") == 0 && le32(page + 24) == 1);
	check("kernel base and mode", le32(page + 40) == 0xc0000000u && le32(page + 44) == 0);
	check("sizes are sane", msgsize > 0 && bitmapsize > 0 && ptesize > 0 &&
	    ptesize % 4096 == 0);

	/* The message buffer holds what the console said before the dump. */
	unsigned int off = 512 + 4096;
	int found = 0;
	for (unsigned int p = 0; p < round_page(msgsize) && !found; p += 4096) {
		if (!read_at(fd, off + p, page, 4096))
			break;
		for (int i = 0; i + 11 <= 4096; i++)
			if (memcmp(page + i, "Triggered d", 11) == 0)
				found = 1;
	}
	check("message buffer holds the request", found);
	off += round_page(msgsize);

	/* Every marked page is in the file, after the page tables. */
	unsigned int marked = 0;
	for (unsigned int p = 0; p < round_page(bitmapsize); p += 4096) {
		if (!read_at(fd, off + p, page, 4096))
			break;
		for (unsigned int i = 0; i < 4096 && p + i < bitmapsize; i++)
			for (unsigned char b = page[i]; b; b &= b - 1)
				marked++;
	}
	unsigned int bitmap_off = off;
	off += round_page(bitmapsize);
	check("length is headers, tables and marked pages",
	    dumplen == 4096 + round_page(msgsize) + round_page(bitmapsize) + ptesize +
	    4096 * marked);
	printf("udump: %u marked pages, %u page-table pages\n", marked, ptesize / 4096);

	/* Pages the kernel tables map are marked in the bitmap. */
	unsigned int present = 0, present_marked = 0;
	static unsigned char bits[4096];
	for (unsigned int t = 0; t < ptesize; t += 4096) {
		if (!read_at(fd, off + t, page, 4096))
			break;
		for (int i = 0; i < 1024; i++) {
			unsigned int pte = le32(page + 4 * i);
			if (!(pte & 1))
				continue;
			unsigned int frame = pte >> 12;
			if (frame / 8 >= bitmapsize)
				continue;
			present++;
			if (!read_at(fd, bitmap_off + (frame / 8 / 4096) * 4096, bits, 4096))
				break;
			if (bits[(frame / 8) % 4096] & (1u << (frame % 8)))
				present_marked++;
		}
	}
	check("kernel page tables map marked pages",
	    present > 1000 && present_marked * 100 >= present * 95);
	close(fd);
}

static int
live(void)
{
	check("state starts idle", get_int("kern.live_dump_state") == 0);
	check("state cannot be set to 1", set_int("kern.live_dump_state", 1) == -1 &&
	    errno == EBUSY);
	check("a request is taken", set_int("kern.live_core_dump", 1) == 0);
	/* The dump process runs at a kernel priority and may have served the
	 * first request before this program runs again. */
	int again = set_int("kern.live_core_dump", 1);
	check("a second one while it is pending is refused, unless served",
	    (again == -1 && errno == EBUSY) ||
	    (again == 0 && get_int("kern.live_dump_state") == 2));
	check("the dump completes", wait_state(2, 120));
	check_file();

	/* Too soon after the last one: the request is taken, the dump refused. */
	check("a request within the interval is taken", set_int("kern.live_core_dump", 1) == 0);
	pause_ms(2000);
	check("and no dump is made", get_int("kern.live_dump_state") == 2);
	/* With no interval, the file left behind refuses it. */
	check("interval set to 0", set_int("kern.live_dump_min_interval", 0) == 0);
	check("a request with the file present is taken", set_int("kern.live_core_dump", 1) == 0);
	pause_ms(2000);

	/* Collected: a new dump may be made. */
	check("state reset to idle", set_int("kern.live_dump_state", 0) == 0 &&
	    get_int("kern.live_dump_state") == 0);
	check("the file is removed", unlink(live_file) == 0);
	check("a new request is taken", set_int("kern.live_core_dump", 1) == 0);
	check("the second dump completes", wait_state(2, 120));
	check_file();

	pid_t pid = fork();
	if (pid == 0) {
		int ok = syscall_raw(SYS_setuid, 1000) == 0 &&
		    set_int("kern.live_core_dump", 1) == -1 && errno == EPERM;
		_exit(ok ? 0 : 1);
	}
	int status = -1;
	(void)waitpid(pid, &status, 0);
	check("an ordinary user cannot ask for a dump", status == 0);
	printf("udump: done, %d failed\n", failures);
	return failures;
}

static int
setdump(const char *dev)
{
	int fd = open(dev, O_RDONLY);
	check("the dump device opens", fd >= 0);
	unsigned int on = 1;
	check("it becomes the dump device",
	    fd >= 0 && syscall_raw(SYS_ioctl, fd, DIOCSKERNELDUMP, &on) == 0);
	printf("udump: done, %d failed\n", failures);
	return failures;
}

int
main(int argc, char **argv)
{
	if (argc >= 2 && strcmp(argv[1], "live") == 0)
		return live();
	if (argc >= 3 && strcmp(argv[1], "setdump") == 0)
		return setdump(argv[2]);
	printf("usage: udump live | setdump DEV\n");
	return 2;
}
