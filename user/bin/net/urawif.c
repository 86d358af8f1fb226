/*
 * Raw interface sockets (family 41) from user mode, over the test
 * interface of "selftest=rawif" (logical interface 900), whose device hands
 * every packet back up for the protocol its first byte names. Sends
 * without an interface message, with a bad one, or naming no interface are
 * refused; a packet sent for protocol 2 reaches both protocol-2 sockets
 * with the interface message, and the protocol-5 socket sees nothing.
 * Each check prints its name with ok or FAILED; then "urawif: N failed".
 */
#include "unet.h"

#define SYS_recvmsg 27
#define SYS_sendmsg 28
#define SYS_socket 97
#define AF_RAWIF 41
#define EAGAIN 35
#define ENETDOWN 50
#define TEST_IFL 900

static int failures;

static void
expect(int ok, const char *what)
{
	if (ok) {
		printf("urawif: %s ok\n", what);
	} else {
		printf("urawif: errno %d\n", errno);
		printf("urawif: %s FAILED\n", what);
		failures++;
	}
}

/* Sends len bytes of buf with clen bytes of control (none for 0). */
static int
send_with(int s, const void *buf, int len, const void *control, unsigned int clen)
{
	struct iovec iov = {(void *)buf, (size_t)len};
	struct msghdr m = {0, 0, &iov, 1, (void *)control, clen, 0};
	return syscall_raw(SYS_sendmsg, s, &m, 0);
}

/* The interface message: head, index, zero word (20 bytes). */
static unsigned int
ifl_control(unsigned char *c, unsigned int idx, unsigned int claimed)
{
	struct cmsghdr h = {claimed, 0, 20};
	unsigned int zero = 0;
	memcpy(c, &h, sizeof h);
	memcpy(c + 12, &idx, 4);
	memcpy(c + 16, &zero, 4);
	return 20;
}

/* One record: its length, and the interface its control message names
 * (0 when there is none). */
static int
recv_one(int s, unsigned char *buf, int len, unsigned int *idx, int flags)
{
	unsigned char cbuf[64];
	struct iovec iov = {buf, (size_t)len};
	struct msghdr m = {0, 0, &iov, 1, cbuf, sizeof cbuf, 0};
	*idx = 0;
	int n = syscall_raw(SYS_recvmsg, s, &m, flags);
	if (n >= 0 && m.msg_controllen >= 20) {
		struct cmsghdr h;
		memcpy(&h, cbuf, sizeof h);
		if (h.cmsg_len == 20 && h.cmsg_level == 0 && h.cmsg_type == 20)
			memcpy(idx, cbuf + 12, 4);
	}
	return n;
}

int
main(void)
{
	int a = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, 2);
	int b = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, 2);
	int lacp = syscall_raw(SYS_socket, AF_RAWIF, SOCK_RAW, 5);
	expect(a >= 0 && b >= 0 && lacp >= 0, "three raw interface sockets");
	expect(syscall_raw(SYS_socket, AF_RAWIF, SOCK_DGRAM, 2) < 0, "no datagram sockets");

	unsigned char pkt[32];
	for (int i = 0; i < (int)sizeof pkt; i++)
		pkt[i] = (unsigned char)(i + 1);
	pkt[0] = 2;	/* handed back up as protocol 2 */
	unsigned char c[32];

	int r = send_with(a, pkt, sizeof pkt, 0, 0);
	expect(r < 0 && errno == ENETDOWN, "a send without an interface message");
	ifl_control(c, TEST_IFL, 40);
	r = send_with(a, pkt, sizeof pkt, c, 20);
	expect(r < 0 && errno == ENETDOWN, "an interface message longer than the control");
	ifl_control(c, TEST_IFL + 1, 20);
	r = send_with(a, pkt, sizeof pkt, c, 20);
	expect(r < 0 && errno == ENETDOWN, "naming no interface");

	ifl_control(c, TEST_IFL, 20);
	r = send_with(a, pkt, sizeof pkt, c, 20);
	expect(r == (int)sizeof pkt, "a send out of the test interface");
	unsigned char got[64];
	unsigned int idx;
	int n = recv_one(a, got, sizeof got, &idx, MSG_DONTWAIT);
	expect(n == (int)sizeof pkt && idx == TEST_IFL && memcmp(got, pkt, sizeof pkt) == 0,
	    "the sender's socket receives it with the interface");
	n = recv_one(b, got, sizeof got, &idx, MSG_DONTWAIT);
	expect(n == (int)sizeof pkt && idx == TEST_IFL && memcmp(got, pkt, sizeof pkt) == 0,
	    "the other protocol-2 socket receives it too");
	n = recv_one(lacp, got, sizeof got, &idx, MSG_DONTWAIT);
	expect(n < 0 && errno == EAGAIN, "the protocol-5 socket receives nothing");

	pkt[0] = 5;
	r = send_with(a, pkt, sizeof pkt, c, 20);
	n = recv_one(lacp, got, sizeof got, &idx, MSG_DONTWAIT);
	expect(r == (int)sizeof pkt && n == (int)sizeof pkt && idx == TEST_IFL,
	    "a packet handed up as protocol 5 reaches its socket");
	n = recv_one(a, got, sizeof got, &idx, MSG_DONTWAIT);
	expect(n < 0 && errno == EAGAIN, "and not the protocol-2 sockets");

	close(a);
	close(b);
	close(lacp);
	printf("urawif: %d failed\n", failures);
	return failures;
}
