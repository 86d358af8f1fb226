/*
 * The echo side of the TTP benchmark. The argument is a port as uifaddr
 * takes it ("xe-0/0/0,0,10.9.0.1/24"): its unit and address are made
 * through the routing socket first, then a capture device on the port
 * sends every received frame of type 0x88b5 back to its sender with the
 * addresses swapped. The frames come from the test engine as TTP and
 * leave as TTP. Prints "uttpecho: ready PORT" and, every 4096 echoes,
 * "uttpecho: echoed N".
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_socket 97

#define BIOCGBLEN 0x40044266
#define BIOCSETIF 0x804c426c
#define BIOCIMMEDIATE 0x80044270

/* Flags of the extension header: a frame received, not one sent. */
#define FLAG_IN 0x01

struct bpf_hdr {
	long sec, usec;
	unsigned int caplen, datalen;
	unsigned short hdrlen;
};
struct ifreq {
	char name[60];
	unsigned char data[16];
};

static unsigned char buf[65536], frame[1514];

static int
ioctl(int fd, unsigned long cmd, void *arg)
{
	return syscall_raw(SYS_ioctl, fd, cmd, arg);
}

int
main(int argc, char **argv)
{
	if (argc < 2) {
		printf("uttpecho: usage: uttpecho PORT[,...]\n");
		return 2;
	}
	int rs = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (rs < 0 || !rtsc_port_setup(rs, argv[1], 1, "uttpecho"))
		printf("uttpecho: port %s not set up\n", argv[1]);
	struct ifreq rq;
	memset(&rq, 0, sizeof rq);
	for (int i = 0; argv[1][i] && argv[1][i] != ',' && i < (int)sizeof rq.name - 1; i++)
		rq.name[i] = argv[1][i];
	int fd = open("/dev/bpf0", O_RDWR);
	if (fd < 0)
		fd = open("/bpf0", O_RDWR);
	int blen = 0, on = 1;
	if (fd < 0 || ioctl(fd, BIOCSETIF, &rq) != 0 || ioctl(fd, BIOCIMMEDIATE, &on) != 0 ||
	    ioctl(fd, BIOCGBLEN, &blen) != 0 || blen > (int)sizeof buf) {
		printf("uttpecho: attach %s errno %d\n", rq.name, errno);
		return 1;
	}
	printf("uttpecho: ready %s\n", rq.name);
	unsigned int echoed = 0;
	for (;;) {
		int n = read(fd, buf, blen);
		for (int off = 0; off + (int)sizeof(struct bpf_hdr) <= n;) {
			struct bpf_hdr h;
			memcpy(&h, buf + off, sizeof h);
			const unsigned char *e = buf + off + h.hdrlen;
			int skip = (e[3] & 0x80) ? 6 + (e[4] << 8 | e[5]) : 4;
			int len = (int)h.caplen - skip;
			const unsigned char *f = e + skip;
			if (memcmp(e, "MGC", 3) == 0 && (e[3] & FLAG_IN) && h.caplen == h.datalen &&
			    len >= 14 && len <= (int)sizeof frame && f[12] == 0x88 && f[13] == 0xb5) {
				memcpy(frame, f + 6, 6);
				memcpy(frame + 6, f, 6);
				memcpy(frame + 12, f + 12, (size_t)len - 12);
				if (write(fd, frame, len) == len && (++echoed & 4095) == 0)
					printf("uttpecho: echoed %u\n", echoed);
			}
			off += (h.hdrlen + h.caplen + 3) & ~3u;
		}
	}
}
