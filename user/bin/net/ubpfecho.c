/*
 * Raw Ethernet frames through the capture devices, for the network test
 * bench: process 1 on a root with an empty /dev, beside em0 and maybe em1.
 * /dev/bpf0 on em0 exchanges frames of type 0x88b5 with a peer that echoes
 * them (the Linux guest), /dev/bpf1 on em1 sends every frame it receives
 * back to its sender with the addresses swapped (for crafted frames).
 * The loader variables ubpfecho.mac and ubpfecho.peer give em0's address
 * and the peer's. Commands come one a line on the console:
 *   send N   N frames to the peer, then "ubpfecho: sent N echoed M bad B"
 *   stats    "ubpfecho: em1 received R echoed E"
 */
#include "ubpf.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_select 93
#define SYS_kenv 390
#define ENETDOWN 50
#define KENV_GET 0

#define TYPE_HI 0x88
#define TYPE_LO 0xb5
/* Flags of the extension header: a frame received, not one sent. */
#define FLAG_IN 0x01

struct tv {
	long sec, usec;
};

static unsigned char buf[65536], frame[1514];
static unsigned char mac[6], peer[6];
static int blen;
static unsigned int em1_in, em1_out;

static int
ioctl(int fd, unsigned long cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg);
}

static void
pause_ms(int ms)
{
	struct tv t = {0, ms * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

static int
hex(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	c |= 0x20;
	return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

/* A loader variable "aa:bb:cc:dd:ee:ff" into six bytes: 0, or -1. */
static int
kenv_mac(const char *name, unsigned char *out)
{
	char v[32];
	memset(v, 0, sizeof v);
	if (syscall_raw(SYS_kenv, KENV_GET, name, v, (int)sizeof v - 1) < 0)
		return -1;
	for (int i = 0; i < 6; i++) {
		int h = hex(v[i * 3]), l = hex(v[i * 3 + 1]);
		if (h < 0 || l < 0 || (i < 5 && v[i * 3 + 2] != ':'))
			return -1;
		out[i] = (unsigned char)(h << 4 | l);
	}
	return v[17] == 0 ? 0 : -1;
}

/* The capture device attached to a port once its link is up: the
 * descriptor, or -1. */
static int
attach(const char *dev, const char *port)
{
	int fd = open(dev, O_RDWR);
	if (fd < 0)
		return -1;
	struct ifreq rq;
	memset(&rq, 0, sizeof rq);
	memcpy(rq.name, port, strlen(port) + 1);
	int r, tries = 0;
	while ((r = ioctl(fd, BIOCSETIF, &rq)) == -1 && errno == ENETDOWN && tries++ < 600)
		pause_ms(100);
	int one = 1;
	if (r != 0 || ioctl(fd, BIOCIMMEDIATE, &one) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

/* Calls fn for each record of one read: the frame, its length, and
 * whether it was received (not sent). */
static void
records(int fd, void (*fn)(const unsigned char *, int, int))
{
	int n = read(fd, buf, blen);
	for (int off = 0; off + 18 <= n;) {
		struct bpf_hdr h;
		memcpy(&h, buf + off, sizeof h);
		const unsigned char *e = buf + off + h.hdrlen;
		int tlv = e[4] << 8 | e[5];
		int len = (int)h.caplen - 6 - tlv;
		if (memcmp(e, "MGC", 3) == 0 && len >= 14 && h.caplen == h.datalen)
			fn(e + 6 + tlv, len, e[3] & FLAG_IN);
		off += (h.hdrlen + h.caplen + 3) & ~3u;
	}
}

static int em1_fd = -1;

/* em1: each received frame goes back to its sender. */
static void
echo_one(const unsigned char *f, int len, int in)
{
	if (!in || len > (int)sizeof frame)
		return;
	em1_in++;
	memcpy(frame, f + 6, 6);
	memcpy(frame + 6, f, 6);
	memcpy(frame + 12, f + 12, len - 12);
	if (write(em1_fd, frame, len) == len)
		em1_out++;
}

static unsigned char echoed[256];
static int bad;

/* em0: an echo of frame seq comes from the peer to us, with the bytes
 * that were sent. */
static void
check_echo(const unsigned char *f, int len, int in)
{
	if (!in)
		return;
	unsigned int seq = f[14] << 8 | f[15];
	int ok = memcmp(f, mac, 6) == 0 && memcmp(f + 6, peer, 6) == 0 && seq < 256;
	for (int i = 16; ok && i < len; i++)
		ok = f[i] == (unsigned char)(seq + i);
	if (ok && len == 60 + (int)(seq * 97 % 1455))
		echoed[seq] = 1;
	else
		bad++;
}

static int
wait_readable(int *fds, int nfd, int ms, int *ready)
{
	unsigned int set[2] = {0, 0};
	int top = 0;
	for (int i = 0; i < nfd; i++) {
		if (fds[i] < 0)
			continue;
		set[fds[i] / 32] |= 1u << (fds[i] % 32);
		if (fds[i] >= top)
			top = fds[i] + 1;
	}
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	int r = syscall_raw(SYS_select, top, set, 0, 0, &t);
	for (int i = 0; i < nfd; i++)
		ready[i] = r > 0 && fds[i] >= 0 && (set[fds[i] / 32] >> (fds[i] % 32) & 1);
	return r;
}

/* Sends count frames of growing sizes (60 to 1514 bytes) and collects
 * the echoes for up to ten seconds, sending again what is missing. */
static void
send_frames(int em0, int count)
{
	memset(echoed, 0, sizeof echoed);
	bad = 0;
	if (count > 255)
		count = 255;
	int got = 0;
	for (int round = 0; round < 5 && got < count; round++) {
		for (int seq = 1; seq <= count; seq++) {
			if (echoed[seq])
				continue;
			int len = 60 + seq * 97 % 1455;
			memcpy(frame, peer, 6);
			memcpy(frame + 6, mac, 6);
			frame[12] = TYPE_HI;
			frame[13] = TYPE_LO;
			frame[14] = (unsigned char)(seq >> 8);
			frame[15] = (unsigned char)seq;
			for (int i = 16; i < len; i++)
				frame[i] = (unsigned char)(seq + i);
			write(em0, frame, len);
		}
		for (int waited = 0; waited < 2000 && got < count; waited += 100) {
			int fds[2] = {em0, em1_fd}, ready[2];
			wait_readable(fds, 2, 100, ready);
			if (ready[0])
				records(em0, check_echo);
			if (ready[1])
				records(em1_fd, echo_one);
			got = 0;
			for (int seq = 1; seq <= count; seq++)
				got += echoed[seq];
		}
	}
	printf("ubpfecho: sent %d echoed %d bad %d\n", count, got, bad);
}

int
main(void)
{
	take_console();
	int have_macs = kenv_mac("ubpfecho.mac", mac) == 0 && kenv_mac("ubpfecho.peer", peer) == 0;
	int em0 = attach("/dev/bpf0", "em0");
	em1_fd = attach("/dev/bpf1", "em1");
	struct bpf_program keep = {7, ubpf_keep_88b5};
	if (em0 >= 0 && (ioctl(em0, BIOCGBLEN, &blen) != 0 || ioctl(em0, BIOCSETF, &keep) != 0)) {
		close(em0);
		em0 = -1;
	}
	if (em1_fd >= 0 && blen == 0)
		ioctl(em1_fd, BIOCGBLEN, &blen);
	printf("ubpfecho: ready em0 %d em1 %d addresses %d\n", em0 >= 0, em1_fd >= 0, have_macs);

	char line[64];
	int used = 0;
	for (;;) {
		int fds[2] = {0, em1_fd}, ready[2];
		wait_readable(fds, 2, 1000, ready);
		if (ready[1])
			records(em1_fd, echo_one);
		if (!ready[0])
			continue;
		int n = read(0, line + used, (int)sizeof line - 1 - used);
		if (n <= 0)
			continue;
		if (!ulib_line_take(line, (int)sizeof line, &used, n))
			continue;
		if (memcmp(line, "send ", 5) == 0 && em0 >= 0 && have_macs)
			send_frames(em0, leading_decimal(line + 5));
		else if (strcmp(line, "stats") == 0)
			printf("ubpfecho: em1 received %u echoed %u\n", em1_in, em1_out);
		else if (line[0])
			printf("ubpfecho: refused \"%s\"\n", line);
	}
}
