/*
 * A seeded file workload for the soft-updates crash test, run as process 1
 * on a root volume marked for soft updates. It becomes /sbin/init, whose
 * start-up makes the root writable, while a child waits for that and
 * works under /w: files created, written and fsync'd, renamed (over new
 * and existing names), removed, truncated, directories made and removed.
 * After each step it prints "sdwork: step N"; after each fsync
 * "sdwork: synced PATH seed S len L", whose bytes must survive a crash.
 * The same seed gives the same steps, so a test can stop the guest at a
 * chosen step. With the loader variable sdwork.pause=N it waits after
 * every Nth step's line for a byte on the console: a test takes the volume
 * there as a crash right after that step would leave it, and lets the work
 * go on, so that one boot gives it every crash point.
 */
#include "ufill.h"
#include "ulib.h"

#define SEED 84
#define STEPS 120
#define NFILES 8
#define NDIRS 3
#define SYS_reboot 55
#define RB_HALT 0x8
#define SYS_kenv 390
#define KENV_GET 0

static unsigned rng = SEED;
static int pause_every;

static unsigned
next(void)
{
	rng = rng * 1103515245u + 12345u;
	return (rng >> 8) & 0xffffff;
}

static unsigned char
pat(int seed, int off)
{
	return (unsigned char)(off * 131 + seed * 7 + (off >> 9));
}

static void
read_pause(void)
{
	char v[16];
	memset(v, 0, sizeof v);
	if (syscall_raw(SYS_kenv, KENV_GET, "sdwork.pause", v, (int)sizeof v - 1) < 0)
		return;
	for (const char *p = v; *p >= '0' && *p <= '9' && pause_every < 1000; p++)
		pause_every = pause_every * 10 + (*p - '0');
}

static void
step_done(int step)
{
	printf("sdwork: step %d\n", step);
	if (pause_every > 0 && step % pause_every == 0) {
		char c;
		(void)read(0, &c, 1);
	}
}

/* "/w/dD" for a directory (file < 0), "/w/fF" or "/w/dD/fF" for a file. */
static void
name_of(char *out, int dir, int file)
{
	char *p = out;
	*p++ = '/';
	*p++ = 'w';
	if (dir >= 0) {
		*p++ = '/';
		*p++ = 'd';
		*p++ = (char)('0' + dir);
	}
	if (file >= 0) {
		*p++ = '/';
		*p++ = 'f';
		*p++ = (char)('0' + file);
	}
	*p = 0;
}

static void
work(void)
{
	int tries = 0;
	while (!ulib_root_writable() && tries++ < 400)
		ulib_nap(50);
	if (mkdir("/w", 0755) != 0)
		printf("sdwork: mkdir /w: errno %d\n", errno);
	/* /w's own name reaches the disk before the work starts. */
	int wfd = open("/w", O_RDONLY);
	if (wfd < 0 || fsync(wfd) != 0)
		printf("sdwork: fsync /w: errno %d\n", errno);
	if (wfd >= 0)
		close(wfd);
	read_pause();
	printf("sdwork: started\n");
	int dirs[NDIRS] = {0};
	int failures = 0;
	for (int step = 1; step <= STEPS; step++) {
		char a[64], b[64];
		int d = (int)(next() % (NDIRS + 1)) - 1;	/* -1: /w itself */
		if (d >= 0 && !dirs[d]) {
			name_of(a, d, -1);
			if (mkdir(a, 0755) != 0) {
				printf("sdwork: step %d mkdir %s: errno %d\n", step, a, errno);
				failures++;
			}
			dirs[d] = 1;
			step_done(step);
			continue;
		}
		int f = (int)(next() % NFILES);
		name_of(a, d, f);
		switch (next() % 7) {
		case 0:
		case 1: {
			int len = (int)(next() % 70000) + 1;
			(void)ufill_write(a, pat, step, len, 0);
			break;
		}
		case 2: {
			int len = (int)(next() % 20000) + 1;
			if (ufill_write(a, pat, step, len, 1))
				printf("sdwork: synced %s seed %d len %d\n", a, step, len);
			else {
				printf("sdwork: step %d sync %s: errno %d\n", step, a, errno);
				failures++;
			}
			break;
		}
		case 3:
			name_of(b, d, (int)(next() % NFILES));
			(void)rename(a, b);
			break;
		case 4:
			(void)unlink(a);
			break;
		case 5: {
			/* Drawn whether or not the file is there, so that the
			 * steps stay the seed's own. */
			long long len = (long long)(next() % 9000);
			int fd = open(a, O_WRONLY);
			if (fd >= 0) {
				(void)ftruncate(fd, len);
				close(fd);
			}
			break;
		}
		default:
			if (d >= 0) {
				/* Empty the directory and remove it. */
				for (int i = 0; i < NFILES; i++) {
					name_of(b, d, i);
					(void)unlink(b);
				}
				name_of(b, d, -1);
				if (rmdir(b) != 0) {
					printf("sdwork: step %d rmdir %s: errno %d\n", step, b, errno);
					failures++;
				}
				dirs[d] = 0;
			}
			break;
		}
		step_done(step);
	}
	printf("sdwork: done, %d failed\n", failures);
	syscall_raw(SYS_reboot, RB_HALT);
	_exit(1);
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
	printf("sdwork: exec /sbin/init: errno %d\n", errno);
	return 1;
}
