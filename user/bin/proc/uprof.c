/*
 * Statistical profiling from user mode, run as process 1: profil() counts
 * this program's own program counter while it spins, and stops counting
 * when switched off; kern.prof switches the kernel profiler on, its
 * histogram fills while the system sleeps and works, and switching it to
 * the uninitialised state releases the tables. It prints
 * "uprof: done, N failed" at the end.
 */
#include "ukprof.h"

#define EINVAL 22
#define SYS_profil 44
#define SYS_nanosleep 240

struct tspec {
	int tv_sec;
	int tv_nsec;
};

#define EXPECT_NAME "uprof"
#include "uexpect.h"
static unsigned short samples[32768];	/* one counter per 2 bytes of 64 KiB */
static unsigned short kcounts[1 << 20];

static int
now_ms(void)
{
	return (int)(ulib_mono_us() / 1000);
}

static volatile unsigned sink;

/* Pure user-mode work, so that profiling ticks land here. */
__attribute__((noinline)) static void
spin(int ms)
{
	int end = now_ms() + ms;
	while (now_ms() < end)
		for (int i = 0; i < 200000; i++)
			sink += (unsigned)i * 7;
}

static unsigned
total(const unsigned short *c, unsigned n)
{
	unsigned t = 0;
	for (unsigned i = 0; i < n; i++)
		t += c[i];
	return t;
}

static void
user_profiling(void)
{
	unsigned offset = (unsigned)(unsigned long)&spin & ~0x7fffu;
	errno = 0;
	int r = syscall_raw(SYS_profil, samples, sizeof(samples), offset, 65537);
	printf("uprof: scale 65537 %d errno %d\n", r, r < 0 ? errno : 0);
	expect(r < 0 && errno == EINVAL, "profil refuses a scale above 65536");

	expect(syscall_raw(SYS_profil, samples, sizeof(samples), offset, 65536) == 0, "profil on");
	spin(1500);
	expect(syscall_raw(SYS_profil, 0, 0, 0, 0) == 0, "profil off");
	unsigned all = total(samples, 32768);
	unsigned at = ((unsigned)(unsigned long)&spin - offset) / 2;
	unsigned in_spin = total(samples + at, 128);	/* the first 256 bytes of spin */
	printf("uprof: user ticks %s, in spin %s\n", all > 0 ? "counted" : "none",
	    in_spin > 0 ? "some" : "none");
	expect(all > 0, "user ticks counted");
	spin(500);
	printf("uprof: after stop %s\n", total(samples, 32768) == all ? "unchanged" : "still counting");
}

static void
kernel_profiling(void)
{
	int state = -1;
	size_t len = sizeof(state);
	expect(kern_prof(0, &state, &len, 0, 0) == 0, "read state");
	printf("uprof: kernel state %d\n", state);
	int on = 0;
	expect(kern_prof(0, 0, 0, &on, sizeof(on)) == 0, "kernel profiling on");
	for (int i = 0; i < 20; i++) {
		struct tspec ts = {0, 50000000};
		(void)syscall_raw(SYS_nanosleep, &ts, 0);
	}
	int off = 3;
	expect(kern_prof(0, 0, 0, &off, sizeof(off)) == 0, "kernel profiling off");
	struct gmonparam g;
	len = sizeof(g);
	expect(kern_prof(4, &g, &len, 0, 0) == 0, "read parameters");
	printf("uprof: parameters %u bytes, state %d, histogram %s the text\n", (unsigned)len,
	    g.state, g.kcountsize == g.textsize / 8 && g.textsize > 0 ? "fits" : "does not fit");
	len = sizeof(kcounts);
	expect(g.kcountsize <= sizeof(kcounts), "histogram fits the buffer");
	expect(kern_prof(1, kcounts, &len, 0, 0) == 0, "read histogram");
	printf("uprof: kernel ticks %s\n", len == g.kcountsize &&
	    total(kcounts, (unsigned)len / 2) > 0 ? "counted" : "none");
	int bad = 4;
	errno = 0;
	int r = kern_prof(0, 0, 0, &bad, sizeof(bad));
	printf("uprof: state 4 %d errno %d\n", r, r < 0 ? errno : 0);
	int uninit = 5;
	expect(kern_prof(0, 0, 0, &uninit, sizeof(uninit)) == 0, "release");
	len = sizeof(kcounts);
	expect(kern_prof(1, kcounts, &len, 0, 0) == 0, "read released histogram");
	printf("uprof: released, histogram %u bytes\n", (unsigned)len);
}

int
main(void)
{
	take_console();
	printf("uprof: start\n");
	user_profiling();
	kernel_profiling();
	printf("uprof: done, %d failed\n", failures);
	for (;;) {
		struct tspec ts = {3600, 0};
		(void)syscall_raw(SYS_nanosleep, &ts, 0);
	}
}
