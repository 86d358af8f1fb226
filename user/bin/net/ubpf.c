/*
 * The capture device from a user program, run as process 1 on a root with
 * an empty /dev, beside one gigabit port (em0) whose far end is the test.
 * It opens /dev/bpf0, attaches to em0, sets a filter that keeps only frames
 * of Ethernet type 0x88b5 behind the extension header, reads with a time-out
 * and through select and kqueue while the far end sends, writes a frame
 * out of the port and sees it tapped as sent, and checks the refusals.
 * "ubpf: ready N" lines ask the far end for frames; each check prints its
 * result; then "ubpf: done, N failed".
 */
#include "ubpf.h"
#include "ukevent.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_select 93
#define EBUSY 16
#define EINVAL 22
#define EFAULT 14
#define ENXIO 6
#define ENETDOWN 50


struct tv {
	long sec, usec;
};
struct tspec {
	long sec, nsec;
};

/* A jump past the end: the validator refuses it. */
static const struct bpf_insn jumps_out[] = {
	{0x15, 3, 0, 1},
	{0x06, 0, 0, 0},
};

#define EXPECT_NAME "ubpf"
#include "uexpect.h"
static unsigned char buf[65536];

static int
ioctl(int fd, unsigned long cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg);
}

static int
ioctl_int(int fd, unsigned long cmd, int v)
{
	return ioctl(fd, cmd, &v);
}

/* The records of one read that passed the filter: how many, the flags of
 * the extension header they all share (or -1), and their sequence numbers
 * (the word after the Ethernet type, see the test's frames). */
static int
walk(const unsigned char *p, int len, int *flags, unsigned int *seq, int max)
{
	int n = 0;
	*flags = -2;
	for (int off = 0; off + 18 <= len;) {
		struct bpf_hdr h;
		memcpy(&h, p + off, sizeof h);
		const unsigned char *e = p + off + h.hdrlen;
		int tlv = e[4] << 8 | e[5];
		const unsigned char *f = e + 6 + tlv;
		int ok = memcmp(e, "MGC", 3) == 0 && h.caplen == h.datalen &&
		    f[12] == 0x88 && f[13] == 0xb5;
		if (!ok)
			return -1;
		*flags = *flags == -2 || *flags == e[3] ? e[3] : -1;
		if (n < max)
			seq[n] = (unsigned)f[14] << 24 | f[15] << 16 | f[16] << 8 | f[17];
		n++;
		off += (h.hdrlen + h.caplen + 3) & ~3u;
	}
	return n;
}

static void
pause_ms(int ms)
{
	struct tv t = {0, ms * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

static int
select_read(int fd, int seconds)
{
	unsigned int set[2] = {0, 0};
	set[fd / 32] |= 1u << (fd % 32);
	struct tv t = {seconds, 0};
	return syscall_raw(SYS_select, fd + 1, set, 0, 0, &t);
}

int
main(void)
{
	take_console();
	printf("ubpf: start\n");

	int fd = open("/dev/bpf0", O_RDWR);
	expect(fd >= 0, "open /dev/bpf0");
	int again = open("/dev/bpf0", O_RDWR);
	int again_errno = errno;
	int blen = 0;
	ioctl(fd, BIOCGBLEN, &blen);
	printf("ubpf: open %d again %d errno %d blen %d\n", fd >= 0, again, again_errno, blen);
	expect(again == -1 && again_errno == EBUSY, "a second open is busy");

	struct ifreq none = {"nosuch0", {0}};
	int unknown = ioctl(fd, BIOCSETIF, &none);
	int unknown_errno = errno;
	/* The port is down (ENETDOWN) until its link comes up. */
	struct ifreq rq = {"em0", {0}};
	int setif, tries = 0;
	while ((setif = ioctl(fd, BIOCSETIF, &rq)) == -1 && errno == ENETDOWN && tries++ < 600)
		pause_ms(100);
	struct ifreq got;
	memset(&got, 0, sizeof got);
	ioctl(fd, BIOCGETIF, &got);
	unsigned int dlt = 0;
	ioctl(fd, BIOCGDLT, &dlt);
	printf("ubpf: setif %d name %s dlt %u unknown %d errno %d\n", setif, got.name, dlt,
	    unknown, unknown_errno);
	expect(setif == 0 && strcmp(got.name, "em0") == 0, "attached to em0");
	expect(unknown == -1 && unknown_errno == ENXIO, "an unknown interface");

	/* Filters are copied in from the program: bad addresses and programs
	 * are refused, and the good one is taken. */
	struct bpf_program bad_addr = {7, (const struct bpf_insn *)0xc0001000};
	int fa = ioctl(fd, BIOCSETF, &bad_addr);
	int fa_errno = errno;
	struct bpf_program bad_prog = {2, jumps_out};
	int fb = ioctl(fd, BIOCSETF, &bad_prog);
	int fb_errno = errno;
	struct bpf_program good = {7, ubpf_keep_88b5};
	int fg = ioctl(fd, BIOCSETF, &good);
	printf("ubpf: setf kernel address %d errno %d bad jump %d errno %d good %d\n", fa,
	    fa_errno, fb, fb_errno, fg);
	expect(fa == -1 && fa_errno == EFAULT, "a filter at a kernel address");
	expect(fb == -1 && fb_errno == EINVAL, "a filter jumping out of the program");
	expect(fg == 0, "the filter");

	/* Reads must ask for the whole buffer; with nothing captured a read
	 * time-out returns no bytes, also one of less than a tick. */
	int small = read(fd, buf, 16);
	int small_errno = errno;
	struct tv tick = {0, 1}, back = {0, 0};
	ioctl(fd, BIOCSRTIMEOUT, &tick);
	ioctl(fd, BIOCGRTIMEOUT, &back);
	int r_tick = read(fd, buf, blen);
	struct tv t300 = {0, 300000};
	ioctl(fd, BIOCSRTIMEOUT, &t300);
	int r_300 = read(fd, buf, blen);
	printf("ubpf: read short %d errno %d timeout tick %d us read %d 300ms read %d\n",
	    small, small_errno, (int)(back.sec * 1000000 + back.usec), r_tick, r_300);
	expect(small == -1 && small_errno == EINVAL, "a read smaller than the buffer");
	expect(back.sec == 0 && back.usec > 0, "a time-out under one tick rounds up");
	expect(r_tick == 0 && r_300 == 0, "time-outs with nothing captured");

	/* select: the far end sends two IPv4 frames and three of type 0x88b5;
	 * the records come when the time-out passes with packets stored. */
	printf("ubpf: ready 1\n");
	unsigned int seq[8];
	int have = 0, flags = -2, selects = 0;
	while (have < 3 && selects < 12) {
		int s = select_read(fd, 5);
		selects++;
		if (s != 1)
			continue;
		int n = read(fd, buf, blen);
		int f;
		int k = n > 0 ? walk(buf, n, &f, seq + have, 8 - have) : 0;
		if (k < 0) {
			have = -1;
			break;
		}
		if (k > 0)
			flags = flags == -2 || flags == f ? f : -1;
		have += k;
	}
	struct bpf_stat st = {0, 0};
	ioctl(fd, BIOCGSTATS, &st);
	printf("ubpf: select records %d flags 0x%x seq %u %u %u recv %u drop %u\n", have,
	    flags, seq[0], seq[1], seq[2], st.recv, st.drop);
	expect(have == 3 && flags == 0x81, "three received records behind the header");
	expect(seq[0] == 1 && seq[1] == 2 && seq[2] == 3, "in order");
	expect(st.recv == 5 && st.drop == 0, "every frame seen, none dropped");

	/* kqueue, in immediate mode: one more frame. */
	ioctl_int(fd, BIOCIMMEDIATE, 1);
	int kq = syscall_raw(SYS_kqueue);
	struct kevent ch = {(unsigned)fd, EVFILT_READ, EV_ADD, 0, 0, 0}, ev;
	struct tspec zero = {0, 0}, wait = {30, 0};
	int armed = syscall_raw(SYS_kevent, kq, &ch, 1, &ev, 1, &zero);
	printf("ubpf: ready 2\n");
	memset(&ev, 0, sizeof ev);
	int ke = syscall_raw(SYS_kevent, kq, 0, 0, &ev, 1, &wait);
	int n = read(fd, buf, blen);
	int k = n > 0 ? walk(buf, n, &flags, seq, 8) : 0;
	printf("ubpf: kqueue armed %d events %d data %d read %d records %d seq %u\n", armed,
	    ke, ev.data, n, k, k > 0 ? seq[0] : 0);
	expect(armed == 0 && ke == 1 && ev.ident == (unsigned)fd && ev.data == n,
	    "kqueue reports the stored bytes");
	expect(k == 1 && seq[0] == 4, "the fourth frame");

	/* A frame written to the device leaves the port, and the descriptor
	 * sees it as sent. */
	static unsigned char out[60];
	static const unsigned char peer[6] = {0x02, 0, 0, 0, 0, 0x99};
	memcpy(out, peer, 6);
	memcpy(out + 6, "\x02\x00\x00\x00\x00\x42", 6);
	out[12] = 0x88;
	out[13] = 0xb5;
	out[17] = 9;
	memcpy(out + 18, "ubpf wrote this", 15);
	int w = write(fd, out, sizeof out);
	int s = select_read(fd, 10);
	n = s == 1 ? read(fd, buf, blen) : -1;
	k = n > 0 ? walk(buf, n, &flags, seq, 8) : 0;
	printf("ubpf: write %d seen %d flags 0x%x seq %u\n", w, k, flags, k > 0 ? seq[0] : 0);
	expect(w == (int)sizeof out, "the write");
	expect(k == 1 && flags == 0x80 && seq[0] == 9, "the written frame tapped as sent");

	close(kq);
	close(fd);
	int reopen = open("/dev/bpf0", O_RDWR);
	printf("ubpf: reopened %d\n", reopen >= 0);
	expect(reopen >= 0, "open after close");
	close(reopen);

	printf("ubpf: done, %d failed\n", failures);
	ulib_stay();
}
