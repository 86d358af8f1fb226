/*
 * Our side of the 8255x benchmark (bench/fxp/fxp_bench.py): frames through
 * fxp0 by /dev/bpf0, timed by the guest's clock. For 60- and 1514-byte
 * frames in turn it writes frames for two seconds ("fxpbench: tx SIZE
 * frames N usec T", frames the device took), then says "fxpbench: ready
 * rx SIZE" and counts the peer's frames (type 0x88b5, received) for three
 * seconds from the first one ("fxpbench: rx SIZE frames N usec T").
 * Process 1, beside fxp0 configured up (fxp.port_up=1).
 */
#include "ubpf.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_select 93

struct tv {
	long sec, usec;
};

static unsigned char buf[65536], frame[1514];

static int
ioctl(int fd, unsigned long cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg);
}

/* Received frames of type 0x88b5 behind the extension header. */
static const struct bpf_insn keep_in_88b5[] = {
	{0x30, 0, 0, 3},		/* ldb [3]: flags */
	{0x45, 0, 6, 1},		/* jset #1: received */
	UBPF_KEEP_88B5,
};

static int
records(const unsigned char *p, int len)
{
	int n = 0;
	for (int off = 0; off + 18 <= len; n++) {
		struct bpf_hdr h;
		memcpy(&h, p + off, sizeof h);
		off += (h.hdrlen + h.caplen + 3) & ~3u;
	}
	return n;
}

int
main(void)
{
	take_console();
	int fd = open("/dev/bpf0", O_RDWR);
	/* A large buffer: a read takes many frames, as a packet socket's
	 * ring would. */
	int want = (int)sizeof buf;
	ioctl(fd, BIOCSBLEN, &want);
	struct ifreq rq = {"fxp0", {0}};
	int tries = 0;
	while (ioctl(fd, BIOCSETIF, &rq) == -1 && tries++ < 600) {
		struct tv t = {0, 100000};
		syscall_raw(SYS_select, 0, 0, 0, 0, &t);
	}
	struct bpf_program prog = {9, keep_in_88b5};
	ioctl(fd, BIOCSETF, &prog);
	int blen = 0;
	ioctl(fd, BIOCGBLEN, &blen);
	struct tv timeout = {0, 200000};
	ioctl(fd, BIOCSRTIMEOUT, &timeout);
	printf("fxpbench: ready\n");
	static const int sizes[2] = {60, 1514};
	for (int s = 0; s < 2; s++) {
		int size = sizes[s];
		memcpy(frame, "\x02\x00\x00\x00\x00\x99\x02\x00\x00\x00\x00\x42\x88\xb5", 14);
		for (int k = 14; k < size; k++)
			frame[k] = (unsigned char)k;
		long long t0 = ulib_now_us(), t = t0;
		long n = 0;
		while (t - t0 < 2000000) {
			if (write(fd, frame, size) == size)
				n++;
			t = ulib_now_us();
		}
		printf("fxpbench: tx %d frames %d usec %d\n", size, (int)n, (int)(t - t0));
		/* What was written is tapped as sent: nothing of it passes. */
		ioctl(fd, BIOCFLUSH, 0);
		printf("fxpbench: ready rx %d\n", size);
		long got = 0;
		int r = 0;
		for (int wait = 0; wait < 300 && r <= 0; wait++)
			r = read(fd, buf, blen);
		t0 = ulib_now_us();
		t = t0;
		while (t - t0 < 3000000) {
			r = read(fd, buf, blen);
			if (r > 0)
				got += records(buf, r);
			t = ulib_now_us();
		}
		printf("fxpbench: rx %d frames %d usec %d\n", size, (int)got, (int)(t - t0));
	}
	printf("fxpbench: done\n");
	ulib_stay();
}
