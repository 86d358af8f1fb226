/*
 * The TNP socket test program: RDP records and UDP-over-TNP datagrams
 * between sockets of this routing engine over its loopback path. The
 * engine's TNP address is 4. Each check prints its name with ok or
 * FAILED; the exit status is the number of failures.
 */
#include "ulib.h"

#define SYS_recvfrom 29
#define SYS_accept 30
#define SYS_socket 97
#define SYS_connect 98
#define SYS_bind 104
#define SYS_setsockopt 105
#define SYS_listen 106
#define SYS_sendto 133
#define AF_TNP 38
#define SOCK_DGRAM 2
#define SOCK_SEQPACKET 5
#define TNPPROTO_RDP 3
#define EADDRNOTAVAIL 49
#define LOCAL 4

struct sockaddr_tnp {
	unsigned char len, family;
	unsigned short port; /* network order */
	unsigned int addr;
};

#define EXPECT_NAME "utnp"
#define EXPECT_EVERY
#include "uexpect.h"

static unsigned short
htons(unsigned short v)
{
	return (unsigned short)(v << 8 | v >> 8);
}

static struct sockaddr_tnp
tnp_addr(unsigned int addr, unsigned short port)
{
	struct sockaddr_tnp a = {8, AF_TNP, htons(port), addr};
	return a;
}

static int
sendrec(int s, const void *buf, int len)
{
	return syscall_raw(SYS_sendto, s, buf, len, 0, 0, 0);
}

static int
recvrec(int s, void *buf, int len, struct sockaddr_tnp *from)
{
	int fl = sizeof(*from);
	return syscall_raw(SYS_recvfrom, s, buf, len, 0, from, from ? &fl : 0);
}

static char big[3000], got[4000];

static void
rdp_records(void)
{
	/* Port 1020 belongs to the kernel's PFE listener from start-up. */
	struct sockaddr_tnp a = tnp_addr(0, 1020);
	int l = syscall_raw(SYS_socket, AF_TNP, SOCK_SEQPACKET, TNPPROTO_RDP);
	expect(l >= 0, "rdp socket");
	expect(syscall_raw(SYS_bind, l, &a, 8) == -1, "rdp bind 1020 refused: the PFE listener has it");
	a = tnp_addr(0, 1030);
	expect(syscall_raw(SYS_bind, l, &a, 8) == 0, "rdp bind 1030");
	expect(syscall_raw(SYS_listen, l, 4) == 0, "rdp listen");
	int c = syscall_raw(SYS_socket, AF_TNP, SOCK_SEQPACKET, TNPPROTO_RDP);
	a = tnp_addr(LOCAL, 1030);
	expect(syscall_raw(SYS_connect, c, &a, 8) == 0, "rdp connect");
	int s = syscall_raw(SYS_accept, l, 0, 0);
	expect(s >= 0, "rdp accept");

	for (int i = 0; i < (int)sizeof(big); i++)
		big[i] = (char)(i * 13 + 1);
	expect(sendrec(c, "one", 3) == 3, "rdp send small");
	expect(sendrec(c, big, sizeof(big)) == (int)sizeof(big), "rdp send 3000");
	for (int i = 0; i < 40; i++)
		if (sendrec(c, &i, sizeof(i)) != sizeof(i))
			failures++;
	expect(recvrec(s, got, sizeof(got), 0) == 3 && memcmp(got, "one", 3) == 0,
	    "rdp record one");
	expect(recvrec(s, got, sizeof(got), 0) == (int)sizeof(big) &&
	    memcmp(got, big, sizeof(big)) == 0, "rdp record of 3000 bytes, fragmented");
	int inorder = 1;
	for (int i = 0; i < 40; i++) {
		int v = -1;
		if (recvrec(s, &v, sizeof(v), 0) != sizeof(v) || v != i)
			inorder = 0;
	}
	expect(inorder, "rdp 40 records in order past the window");
	expect(sendrec(s, "back", 4) == 4, "rdp reply");
	expect(recvrec(c, got, sizeof(got), 0) == 4 && memcmp(got, "back", 4) == 0,
	    "rdp reply received");
	close(c);
	close(s);
	close(l);
}

static void
udp_datagrams(void)
{
	int r = syscall_raw(SYS_socket, AF_TNP, SOCK_DGRAM, 0);
	int t = syscall_raw(SYS_socket, AF_TNP, SOCK_DGRAM, 0);
	int u = syscall_raw(SYS_socket, AF_TNP, SOCK_DGRAM, 0);
	struct sockaddr_tnp a = tnp_addr(0, 5000);
	expect(r >= 0 && t >= 0 && u >= 0, "udp sockets");
	expect(syscall_raw(SYS_bind, r, &a, 8) == 0, "udp bind 5000");
	expect(syscall_raw(SYS_bind, u, &a, 8) == -1 && errno == EADDRNOTAVAIL,
	    "udp second bind 5000 refused");
	a = tnp_addr(LOCAL, 5000);
	expect(syscall_raw(SYS_sendto, t, "datagram", 8, 0, &a, 8) == 8, "udp sendto");
	struct sockaddr_tnp from;
	memset(&from, 0, sizeof(from));
	expect(recvrec(r, got, sizeof(got), &from) == 8 && memcmp(got, "datagram", 8) == 0,
	    "udp datagram received");
	expect(from.family == AF_TNP && from.addr == LOCAL && from.port != 0,
	    "udp sender address");
	/* The answer goes back to the sender's ephemeral port. */
	expect(syscall_raw(SYS_sendto, r, "answer", 6, 0, &from, 8) == 6, "udp answer");
	expect(recvrec(t, got, sizeof(got), 0) == 6 && memcmp(got, "answer", 6) == 0,
	    "udp answer received");
	close(r);
	close(t);
	close(u);
}

int
main(int argc, char **argv)
{
	(void)argc;
	(void)argv;
	rdp_records();
	udp_datagrams();
	printf("utnp: %d failed\n", failures);
	return failures;
}
