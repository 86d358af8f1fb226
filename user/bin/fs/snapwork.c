/*
 * Snapshots of a live volume, run as process 1 on a root marked for soft
 * updates. It becomes /sbin/init, whose start-up makes the root writable,
 * while a child waits for that and then:
 *   - writes /s/f0 .. /s/f7 with generation 1 of their pattern and syncs;
 *   - starts a writer that keeps rewriting, creating and removing files
 *     under /s/load, and takes a snapshot as "mount -u -o snapshot /snap /"
 *     does while that writer runs;
 *   - rewrites /s/f1 .. /s/f7 with generation 2, removes /s/f0, stops the
 *     writer, syncs and says "snapwork: pause" (the test copies the disk
 *     then), waits for a line on the console and halts, the snapshot kept.
 * Booted again on that volume it finds /snap and:
 *   - says "snapwork: snapshot kept" with the file's flags, rewrites
 *     /s/f1 .. /s/f3 with generation 3, removes /s/f4, syncs, pauses as
 *     before;
 *   - removes /snap, syncs, says "snapwork: removed" and halts.
 */
#include "ufill.h"
#include "ulib.h"

#define SYS_sync 36
#define SYS_reboot 55
#define RB_HALT 0x8
#define MNT_UPDATE 0x10000
#define NFILES 8

static unsigned char
pat(int seed, int off)
{
	return (unsigned char)(off * 131 + seed * 7 + (off >> 9));
}

static int
write_file(const char *path, int seed, int len)
{
	return ufill_write(path, pat, seed, len, 0);
}

static void
name(char *out, const char *dir, int i)
{
	size_t n = strlen(dir);
	memcpy(out, dir, n);
	out[n] = 'f';
	out[n + 1] = (char)('0' + i % 10);
	out[n + 2] = 0;
}

/* Length of file i of generation gen: a few blocks, some with a fragment. */
static int
length_of(int i, int gen)
{
	return 5000 + i * 9000 + gen * 700;
}

static void
load(void)
{
	char p[32];
	for (unsigned round = 0;; round++) {
		name(p, "/s/load/", (int)(round % 6));
		if (round % 3 == 2)
			(void)unlink(p);
		else
			(void)write_file(p, (int)round, 3000 + (int)(round % 5) * 8000);
		/* Soft updates give freed blocks back behind the writer: a
		   pace it can follow keeps the small volume from filling. */
		ulib_nap(10);
	}
}

static int
snapshot(const char *path)
{
	const char *opts[] = {"fstype", "ufs", "fspath", "/", "from", path, "snapshot", "", 0};
	return ulib_mount(opts, MNT_UPDATE);
}

/* The blocks the rewrites gave up go back once soft updates have written
   what no longer names them: give the flush time. */
static void
settle(void)
{
	for (int i = 0; i < 4; i++) {
		(void)syscall_raw(SYS_sync);
		ulib_nap(1000);
	}
}

static void __attribute__((noreturn))
halt(void)
{
	ulib_nap(500);
	syscall_raw(SYS_reboot, RB_HALT);
	_exit(1);
}

static void again(const struct stat *st);

static void
work(void)
{
	int tries = 0;
	while (!ulib_root_writable() && tries++ < 400)
		ulib_nap(50);
	struct stat st;
	if (stat("/snap", &st) == 0)
		again(&st);
	char p[32];
	if (mkdir("/s", 0755) != 0 || mkdir("/s/load", 0755) != 0)
		printf("snapwork: mkdir: errno %d\n", errno);
	for (int i = 0; i < NFILES; i++) {
		name(p, "/s/", i);
		if (!write_file(p, 1 * 100 + i, length_of(i, 1)))
			printf("snapwork: write %s failed\n", p);
	}
	(void)syscall_raw(SYS_sync);
	printf("snapwork: generation 1 written\n");
	pid_t writer = fork();
	if (writer == 0)
		load();
	ulib_nap(300);
	int one = 1;
	(void)sysctlbyname("debug.snapdebug", 0, 0, &one, sizeof(one));
	int error = snapshot("/snap");
	printf("snapwork: snapshot %d\n", error);
	int again = snapshot("/snap");
	printf("snapwork: snapshot again %d\n", again);
	for (int i = 1; i < NFILES; i++) {
		name(p, "/s/", i);
		if (!write_file(p, 2 * 100 + i, length_of(i, 2)))
			printf("snapwork: rewrite %s failed\n", p);
	}
	(void)unlink("/s/f0");
	kill(writer, SIGKILL);
	(void)waitpid(writer, 0, 0);
	settle();
	printf("snapwork: pause\n");
	char c;
	(void)read(0, &c, 1);
	halt();
}

/* The second boot: the snapshot survived the unmount. */
static void
again(const struct stat *st)
{
	char p[32];
	printf("snapwork: snapshot kept, flags %x\n", st->st_flags);
	for (int i = 1; i <= 3; i++) {
		name(p, "/s/", i);
		if (!write_file(p, 3 * 100 + i, length_of(i, 3)))
			printf("snapwork: rewrite %s failed\n", p);
	}
	(void)unlink("/s/f4");
	settle();
	printf("snapwork: pause\n");
	char c;
	(void)read(0, &c, 1);
	printf("snapwork: unlink /snap %d\n", unlink("/snap") == 0 ? 0 : errno);
	settle();
	printf("snapwork: removed\n");
	halt();
}

int
main(void)
{
	take_console();
	pid_t pid = fork();
	if (pid == 0)
		work();
	char *argv[] = {"/sbin/init", "--", 0};
	execve("/sbin/init", argv, environ);
	printf("snapwork: exec /sbin/init: errno %d\n", errno);
	return 1;
}
