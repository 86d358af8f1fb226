/*
 * TTP through the capture devices: the first argument names an
 * engine-backed unit, the second the "tap" device. One capture device
 * reads each; the first record each one sees is printed (its extension
 * header's flags and the bytes behind the extension header), then a frame
 * is written out of the unit, which the engine must receive as TTP.
 */
#include "ulib.h"

#define SYS_ioctl 54

#define BIOCGBLEN 0x40044266
#define BIOCSETIF 0x804c426c
#define BIOCSRTIMEOUT 0x8008426d
#define BIOCIMMEDIATE 0x80044270

struct bpf_hdr {
	long sec, usec;
	unsigned int caplen, datalen;
	unsigned short hdrlen;
};
struct ifreq {
	char name[60];
	unsigned char data[16];
};
struct tv {
	long sec, usec;
};

static unsigned char buf[65536];

static int
ioctl(int fd, unsigned long cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg);
}

static int
attach(const char *dev, const char *name, int *blen)
{
	/* Under a boot self-test the device file system is the root. */
	int fd = open(dev, O_RDWR);
	if (fd < 0)
		fd = open(dev + 4, O_RDWR);
	if (fd < 0) {
		printf("uttpbpf: open %s errno %d\n", dev, errno);
		return -1;
	}
	struct ifreq rq;
	memset(&rq, 0, sizeof rq);
	for (int i = 0; name[i] != '\0' && i < (int)sizeof rq.name - 1; i++)
		rq.name[i] = name[i];
	int on = 1;
	struct tv t = {1, 0};
	if (ioctl(fd, BIOCSETIF, &rq) != 0 || ioctl(fd, BIOCIMMEDIATE, &on) != 0 ||
	    ioctl(fd, BIOCSRTIMEOUT, &t) != 0 || ioctl(fd, BIOCGBLEN, blen) != 0) {
		printf("uttpbpf: attach %s errno %d\n", name, errno);
		return -1;
	}
	return fd;
}

/* The first record of a read: 1 when printed. */
static int
show(const char *what, int n)
{
	if (n < (int)sizeof(struct bpf_hdr))
		return 0;
	struct bpf_hdr h;
	memcpy(&h, buf, sizeof h);
	const unsigned char *e = buf + h.hdrlen;
	if (h.caplen < 6 || memcmp(e, "MGC", 3) != 0)
		return 0;
	int tlv = (e[3] & 0x80) ? (e[4] << 8 | e[5]) : 0;
	int skip = (e[3] & 0x80) ? 6 + tlv : 4;
	int len = (int)h.caplen - skip;
	if (len < 0)
		return 0;
	static const char digits[] = "0123456789abcdef";
	char hex[2 * 64 + 1];
	int k = 0;
	for (int i = 0; i < len && i < 64; i++) {
		hex[k++] = digits[e[skip + i] >> 4];
		hex[k++] = digits[e[skip + i] & 15];
	}
	hex[k] = '\0';
	printf("uttpbpf: %s flags 0x%x len %d data %s\n", what, e[3], len, hex);
	return 1;
}

int
main(int argc, char **argv)
{
	if (argc < 3) {
		printf("uttpbpf: usage\n");
		return 2;
	}
	int ublen = 0, tblen = 0;
	int u = attach("/dev/bpf0", argv[1], &ublen);
	int t = attach("/dev/bpf1", argv[2], &tblen);
	printf("uttpbpf: ready unit %d tap %d\n", u >= 0, t >= 0);
	if (u < 0 || t < 0)
		return 1;
	int got_unit = 0, got_tap = 0;
	for (int i = 0; i < 240 && !(got_unit && got_tap); i++) {
		if (!got_unit)
			got_unit = show("unit", read(u, buf, ublen));
		else
			got_tap = show("tap", read(t, buf, tblen));
	}
	/* The family header of the unit's link type, then the frame. */
	unsigned char frame[64];
	for (int i = 0; i < (int)sizeof frame; i++)
		frame[i] = (unsigned char)(0xa0 + i);
	int w = write(u, frame, sizeof frame);
	printf("uttpbpf: wrote %d errno %d\n", w, w < 0 ? errno : 0);
	printf("uttpbpf: done unit %d tap %d\n", got_unit, got_tap);
	return got_unit && got_tap && w == (int)sizeof frame ? 0 : 1;
}
