/*
 * The 8255x management port from a user program, run as process 1 on a
 * root with an empty /dev, beside fxp0 whose far end is the test's peer.
 * Through /dev/bpf0 on fxp0 it writes frames of type 0x88b5 that the peer
 * must receive intact, and reads back frames of type 0x88b6 the peer
 * sends. Through the diagnostics device /dev/fxp0 it checks that only
 * root opens it, runs a train of test frames in each test mode (the
 * port's own address, then a given destination that the peer returns) and
 * checks the refusals (ufxp.quick=1: one frame each way, nothing more).
 * "ufxp: ready X" lines ask the peer to act ("ready write" waits for a
 * "go" line on the console); each
 * check prints its result; then "ufxp: done, N failed".
 */
#include "ubpf.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_select 93
#define SYS_setuid 23
#define SYS_kenv 390
#define KENV_GET 0

#define FXP_PCI_READ 0xc0087a01
#define FXP_REG_READ 0xc0087a03
#define FXP_LOOPBACK_SET 0x80047a07
#define FXP_LOOPBACK_SEND 0x800c7a08
#define FXP_LEAVE 0x20007a09
#define FXP_PROMISC_SET 0x80047a0a
#define FXP_PROMISC_SEND 0x800c7a0b
#define FXP_SET_DEST 0x80067a0c

/* With the loader variable ufxp.quick set: one frame each way, no
 * diagnostics. */
static int write_frames = 8, read_frames = 6;
#define TRAIN_LEN 3001

struct tv {
	long sec, usec;
};
struct rw {
	unsigned int offset, value;
};
struct send_req {
	unsigned int tx, rx, len;
};

static int failures;
static unsigned char buf[65536];
static unsigned char tx[TRAIN_LEN], rx[TRAIN_LEN];

static void
expect(int ok, const char *what)
{
	if (!ok) {
		printf("ufxp: FAILED %s (errno %d)\n", what, errno);
		failures++;
	}
}

static int
ioctl(int fd, unsigned long cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg);
}

/* The ioctl's errno, 0 when it succeeded. */
static int
ioctl_err(int fd, unsigned long cmd, void *arg)
{
	return ioctl(fd, cmd, arg) == 0 ? 0 : errno;
}

static void
pause_ms(int ms)
{
	struct tv t = {0, ms * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

/* Waits for the test's "go" line on the console. */
static void
wait_go(void)
{
	char c = 0;
	while (read(0, &c, 1) == 1 && c != '\n' && c != '\r')
		;
}

/* The pattern of frame seq: byte k of the payload. */
static unsigned char
pattern(unsigned int seq, int k)
{
	return (unsigned char)(seq * 7 + k * 3 + 1);
}

/* Keeps frames of Ethernet type 0x88b6 behind the extension header. */
static const struct bpf_insn keep_88b6[] = {
	{0x28, 0, 0, 4},
	{0x04, 0, 0, 6},
	{0x07, 0, 0, 0},
	{0x48, 0, 0, 12},
	{0x15, 0, 1, 0x88b6},
	{0x06, 0, 0, 0xffffffff},
	{0x06, 0, 0, 0},
};

/* Checks every record of one read: each frame of the peer's, its length,
 * its sequence number and its pattern. Returns the records seen. */
static int
check_records(const unsigned char *p, int len, int *intact)
{
	int n = 0;
	for (int off = 0; off + 18 <= len;) {
		struct bpf_hdr h;
		memcpy(&h, p + off, sizeof h);
		const unsigned char *e = p + off + h.hdrlen;
		int tlv = e[4] << 8 | e[5];
		const unsigned char *f = e + 6 + tlv;
		int flen = (int)h.caplen - 6 - tlv;
		unsigned int seq = (unsigned)f[14] << 24 | f[15] << 16 | f[16] << 8 | f[17];
		int ok = memcmp(e, "MGC", 3) == 0 && h.caplen == h.datalen && flen >= 60 &&
		    f[12] == 0x88 && f[13] == 0xb6;
		for (int k = 18; ok && k < flen; k++)
			ok = f[k] == pattern(seq, k);
		printf("ufxp: read seq %u len %d intact %d\n", seq, flen, ok);
		*intact += ok;
		n++;
		off += (h.hdrlen + h.caplen + 3) & ~3u;
	}
	return n;
}

static void
bpf_part(const unsigned char *src)
{
	int fd = open("/dev/bpf0", O_RDWR);
	expect(fd >= 0, "open /dev/bpf0");
	struct ifreq rq = {"fxp0", {0}};
	int setif, tries = 0;
	while ((setif = ioctl(fd, BIOCSETIF, &rq)) == -1 && tries++ < 600)
		pause_ms(100);
	printf("ufxp: setif %d\n", setif);
	expect(setif == 0, "attached to fxp0");
	struct bpf_program good = {7, keep_88b6};
	expect(ioctl(fd, BIOCSETF, &good) == 0, "the filter");
	int blen = 0;
	ioctl(fd, BIOCGBLEN, &blen);

	/* Frames out: 60 and 1514 bytes in turn. */
	printf("ufxp: ready write\n");
	wait_go();
	int wrote = 0;
	for (unsigned int seq = 1; seq <= (unsigned)write_frames; seq++) {
		static unsigned char f[1514];
		int len = (seq & 1) ? 60 : 1514;
		memset(f, 0xff, 6);
		memcpy(f + 6, src, 6);
		f[12] = 0x88;
		f[13] = 0xb5;
		f[14] = 0;
		f[15] = 0;
		f[16] = 0;
		f[17] = (unsigned char)seq;
		for (int k = 18; k < len; k++)
			f[k] = pattern(seq, k);
		wrote += write(fd, f, len) == len;
	}
	printf("ufxp: wrote %d\n", wrote);
	expect(wrote == write_frames, "every frame written");

	/* Frames in: the peer sends them once it sees this line. */
	struct tv t = {1, 0};
	ioctl(fd, BIOCSRTIMEOUT, &t);
	printf("ufxp: ready read\n");
	int seen = 0, intact = 0;
	for (int round = 0; round < 60 && seen < read_frames; round++) {
		int n = read(fd, buf, blen);
		if (n > 0)
			seen += check_records(buf, n, &intact);
	}
	printf("ufxp: read frames %d intact %d\n", seen, intact);
	expect(seen == read_frames && intact == read_frames, "every frame read intact");
	close(fd);
}

static void
diag_part(void)
{
	/* Only root opens the device. */
	pid_t pid = fork();
	if (pid == 0) {
		syscall_raw(SYS_setuid, 1000);
		int u = open("/dev/fxp0", O_RDWR);
		_exit(u >= 0 ? 0 : errno);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	int user_errno = (status >> 8) & 0xff;
	int fd = open("/dev/fxp0", O_RDWR);
	printf("ufxp: diag open root %d user errno %d\n", fd >= 0, user_errno);
	expect(fd >= 0 && user_errno == 13, "only root opens the diagnostics device");

	struct rw r = {0, 0};
	int pci = ioctl_err(fd, FXP_PCI_READ, &r);
	unsigned int id = r.value;
	r.offset = 0;
	int reg0 = ioctl_err(fd, FXP_REG_READ, &r);
	r.offset = 40;
	int reg40 = ioctl_err(fd, FXP_REG_READ, &r);
	printf("ufxp: diag pci %d id 0x%08x reg 0 %d reg 40 %d\n", pci, id, reg0, reg40);
	expect(pci == 0 && (id & 0xffff) == 0x8086 && reg0 == 22 && reg40 == 22,
	    "configuration and register access");

	for (int k = 0; k < TRAIN_LEN; k++)
		tx[k] = (unsigned char)(k * 13 + 5);

	/* Mode 1: frames to the port's own address. */
	int on = 1, off = 0;
	int m1 = ioctl_err(fd, FXP_LOOPBACK_SET, &on);
	int second = ioctl_err(fd, FXP_PROMISC_SET, &on);
	struct send_req shortr = {(unsigned)tx, (unsigned)rx, 45};
	struct send_req longr = {(unsigned)tx, (unsigned)rx, 524289};
	int e_short = ioctl_err(fd, FXP_LOOPBACK_SEND, &shortr);
	int e_long = ioctl_err(fd, FXP_LOOPBACK_SEND, &longr);
	struct send_req train = {(unsigned)tx, (unsigned)rx, TRAIN_LEN};
	memset(rx, 0, sizeof rx);
	printf("ufxp: ready diag\n");
	int s1 = ioctl_err(fd, FXP_LOOPBACK_SEND, &train);
	int match1 = memcmp(tx, rx, TRAIN_LEN) == 0;
	int wrong_mode = ioctl_err(fd, FXP_PROMISC_SEND, &train);
	int m1off = ioctl_err(fd, FXP_LOOPBACK_SET, &off);
	printf("ufxp: diag mode 1 on %d second mode %d short %d long %d send %d match %d "
	    "other mode send %d off %d\n", m1, second, e_short, e_long, s1, match1, wrong_mode,
	    m1off);
	expect(m1 == 0 && second == 16 && e_short == 22 && e_long == 22, "mode 1 refusals");
	expect(s1 == 0 && match1, "mode 1 train returned");
	expect(wrong_mode == 22 && m1off == 0, "mode 1 off");

	/* Mode 2: frames to a given destination, which the peer returns. */
	static const unsigned char dest[6] = {0x02, 0x00, 0x00, 0x00, 0xff, 0x07};
	int sd = ioctl_err(fd, FXP_SET_DEST, (void *)dest);
	int m2 = ioctl_err(fd, FXP_PROMISC_SET, &on);
	memset(rx, 0, sizeof rx);
	int s2 = ioctl_err(fd, FXP_PROMISC_SEND, &train);
	int match2 = memcmp(tx, rx, TRAIN_LEN) == 0;
	struct send_req min = {(unsigned)tx, (unsigned)rx, 46};
	memset(rx, 0, 46);
	int s46 = ioctl_err(fd, FXP_PROMISC_SEND, &min);
	int match46 = memcmp(tx, rx, 46) == 0;
	int leave = ioctl_err(fd, FXP_LEAVE, 0);
	printf("ufxp: diag mode 2 dest %d on %d send %d match %d min %d match %d leave %d\n", sd,
	    m2, s2, match2, s46, match46, leave);
	expect(sd == 0 && m2 == 0 && s2 == 0 && match2, "mode 2 train returned");
	expect(s46 == 0 && match46 && leave == 0, "mode 2 shortest train and leaving");
	close(fd);
}

int
main(void)
{
	take_console();
	printf("ufxp: start\n");
	static const unsigned char src[6] = {0x02, 0x00, 0x00, 0x00, 0x00, 0x42};
	char v[8] = {0};
	int quick = syscall_raw(SYS_kenv, KENV_GET, "ufxp.quick", v, (int)sizeof v - 1) > 0 &&
	    v[0] == '1';
	if (quick)
		write_frames = read_frames = 1;
	bpf_part(src);
	if (!quick)
		diag_part();
	printf("ufxp: done, %d failed\n", failures);
	ulib_stay();
}
