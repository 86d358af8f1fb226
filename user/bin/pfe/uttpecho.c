/*
 * The echo side of the TTP benchmark. The argument is a port as uifaddr
 * takes it ("xe-0/0/0,0,10.9.0.1/24"): its unit and address are made
 * through the routing socket first, then a capture device on the port
 * sends every received frame of type 0x88b5 back to its sender with the
 * addresses swapped. The frames come from the test engine as TTP and
 * leave as TTP. Prints "uttpecho: ready PORT" and, every 4096 echoes,
 * "uttpecho: echoed N". A frame of type 0x88b6 whose first data byte is 1
 * starts the kernel's profiler and one whose byte is 2 stops it and prints
 * the profile as ukprof does, so that the benchmark can profile a phase;
 * byte 3 prints "uttpecho: stats seen N dropped N echoed N" (the capture
 * device's counters: a drop is a frame that found its buffers full).
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ukprof.h"
#include "ubpf.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_socket 97

/* Flags of the extension header: a frame received, not one sent. */
#define FLAG_IN 0x01

/*
 * Only received frames of the two types are captured, as a packet socket
 * bound to a type takes them: the echoes this program sends are tapped on
 * their way out too, and copying them up would cost a copy, a wake-up and
 * a read per echo for nothing. The packet starts with the extension
 * header: "MGC", the flags byte, then (flag 0x80) a 16-bit TLV length and
 * the TLVs.
 */
static const struct bpf_insn only_received[] = {
	{ 0x30, 0, 0, 3 },		/* ldb [3]		flags */
	{ 0x45, 0, 10, FLAG_IN },	/* jset #in		else reject */
	{ 0x45, 0, 4, 0x80 },		/* jset #0x80		else no TLVs */
	{ 0x28, 0, 0, 4 },		/* ldh [4]		TLV length */
	{ 0x04, 0, 0, 6 },		/* add #6 */
	{ 0x07, 0, 0, 0 },		/* tax			X = frame offset */
	{ 0x05, 0, 0, 1 },		/* ja type */
	{ 0x01, 0, 0, 4 },		/* ldx #4 */
	{ 0x48, 0, 0, 12 },		/* type: ldh [x + 12] */
	{ 0x15, 1, 0, 0x88b5 },		/* jeq #0x88b5		accept */
	{ 0x15, 0, 1, 0x88b6 },		/* jeq #0x88b6		accept, else reject */
	{ 0x06, 0, 0, 0xffffffff },	/* accept: ret #-1 */
	{ 0x06, 0, 0, 0 },		/* reject: ret #0 */
};

static unsigned char buf[65536];
static unsigned short kcounts[1 << 21];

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
	/*
	 * The default buffer holds two full-sized frames: a burst of them
	 * arriving in one interrupt would overflow it while this program is
	 * still echoing the previous read. A packet socket queues far more.
	 */
	int blen = (int)sizeof buf, on = 1;
	struct bpf_program prog = { sizeof only_received / sizeof only_received[0], only_received };
	if (fd < 0 || ioctl(fd, BIOCSBLEN, &blen) != 0 || ioctl(fd, BIOCSETIF, &rq) != 0 ||
	    ioctl(fd, BIOCIMMEDIATE, &on) != 0 ||
	    ioctl(fd, BIOCSETF, &prog) != 0 || ioctl(fd, BIOCGBLEN, &blen) != 0 ||
	    blen > (int)sizeof buf) {
		printf("uttpecho: attach %s errno %d\n", rq.name, errno);
		return 1;
	}
	printf("uttpecho: ready %s\n", rq.name);
	unsigned int echoed = 0, st[2];
	for (;;) {
		int n = read(fd, buf, blen);
		for (int off = 0; off + (int)sizeof(struct bpf_hdr) <= n;) {
			struct bpf_hdr h;
			memcpy(&h, buf + off, sizeof h);
			const unsigned char *e = buf + off + h.hdrlen;
			int skip = (e[3] & 0x80) ? 6 + (e[4] << 8 | e[5]) : 4;
			int len = (int)h.caplen - skip;
			unsigned char *f = buf + off + h.hdrlen + skip;
			if (memcmp(e, "MGC", 3) == 0 && (e[3] & FLAG_IN) && h.caplen == h.datalen &&
			    len >= 14 && len <= 1514 && f[12] == 0x88 && f[13] == 0xb5) {
				/* The addresses are swapped where the frame lies. */
				unsigned char mac[6];
				memcpy(mac, f, 6);
				memcpy(f, f + 6, 6);
				memcpy(f + 6, mac, 6);
				if (write(fd, f, len) == len && (++echoed & 4095) == 0)
					printf("uttpecho: echoed %u\n", echoed);
			} else if (memcmp(e, "MGC", 3) == 0 && (e[3] & FLAG_IN) && len > 14 &&
			    f[12] == 0x88 && f[13] == 0xb6) {
				if (f[14] == 1)
					printf("uttpecho: profiling %d\n", kprof_start());
				else if (f[14] == 2)
					(void)kprof_dump(kcounts, sizeof kcounts);
				else if (f[14] == 3 && ioctl(fd, BIOCGSTATS, st) == 0)
					printf("uttpecho: stats seen %u dropped %u echoed %u\n", st[0],
					    st[1], echoed);
			}
			off += (h.hdrlen + h.caplen + 3) & ~3u;
		}
	}
}
