/*
 * VPLS sockets (family 50) from user mode: a privileged process gets a raw
 * one, no other type; its options read back what was set, the add and
 * delete options cannot be read, negative values are refused; sends
 * naming no destination, with a short send message or naming units that
 * do not exist fail with ENETDOWN; after giving up root the process gets
 * no VPLS socket (EACCES). Each check prints its name with ok or FAILED;
 * then "uvpls: N failed".
 */
#include "unet.h"

#define SYS_setuid 23
#define AF_VPLS 50
#define EACCES 13
#define EINVAL 22
#define ENETDOWN 50
#define VPLS_SO_TABLE 24
#define VPLS_SO_KIND 25
#define VPLS_SO_L2INFO 22
#define VPLS_SO_ADD_TABLE 27
#define VPLS_SO_DEL_TABLE 28
#define VPLS_CMSG_SEND 21

static int failures;

static void
expect(int ok, const char *what)
{
	if (ok) {
		printf("uvpls: %s ok\n", what);
	} else {
		printf("uvpls: errno %d\n", errno);
		printf("uvpls: %s FAILED\n", what);
		failures++;
	}
}

static int
getint(int s, int name, int *v)
{
	socklen_t len = sizeof *v;
	return getsockopt(s, 0, name, v, &len);
}

static int
setint(int s, int name, int v)
{
	return setsockopt(s, 0, name, &v, sizeof v);
}

/* A send message of claimed length: receiving unit, unit to send out of,
 * flood flags, inject, table. */
static unsigned int
send_control(unsigned char *c, unsigned int claimed, unsigned int rcv, unsigned int out,
    unsigned char flood, unsigned char inject, unsigned short table)
{
	struct cmsghdr h = {claimed, 0, VPLS_CMSG_SEND};
	memset(c, 0, 28);
	memcpy(c, &h, sizeof h);
	memcpy(c + 12, &rcv, 4);
	memcpy(c + 16, &out, 4);
	c[20] = flood;
	c[21] = inject;
	memcpy(c + 22, &table, 2);
	return claimed < 28 ? claimed : 28;
}

/* The socket is never connected: a send names an address, which the family
 * does not read. */
static int
send_with(int s, const void *buf, int len, const void *control, unsigned int clen)
{
	unsigned char to[16] = {16, AF_VPLS};
	struct iovec iov = {(void *)buf, (size_t)len};
	struct msghdr m = {to, sizeof to, &iov, 1, (void *)control, clen, 0};
	return (int)sendmsg(s, &m, 0);
}

int
main(void)
{
	int s = socket(AF_VPLS, SOCK_RAW, 0);
	expect(s >= 0, "a raw VPLS socket as root");
	expect(socket(AF_VPLS, SOCK_DGRAM, 0) < 0, "no datagram VPLS socket");

	int v = -1;
	expect(setint(s, VPLS_SO_TABLE, 5) == 0 && getint(s, VPLS_SO_TABLE, &v) == 0 && v == 5,
	    "the table option reads back");
	expect(setint(s, VPLS_SO_L2INFO, 9) == 0 && getint(s, VPLS_SO_L2INFO, &v) == 0 && v == 1,
	    "the layer-2 information flag reads back as 1");
	expect(setint(s, VPLS_SO_KIND, -1) < 0 && errno == EINVAL, "a negative kind is refused");
	expect(getint(s, VPLS_SO_ADD_TABLE, &v) < 0 && errno == EINVAL &&
	    getint(s, VPLS_SO_DEL_TABLE, &v) < 0 && errno == EINVAL,
	    "the add and delete options cannot be read");

	unsigned char frame[60];
	for (int i = 0; i < (int)sizeof frame; i++)
		frame[i] = (unsigned char)i;
	unsigned char c[32];
	expect(send_with(s, frame, sizeof frame, 0, 0) < 0 && errno == ENETDOWN,
	    "a send without a send message");
	unsigned int n = send_control(c, 20, 0, 1, 0, 0, 0);
	expect(send_with(s, frame, sizeof frame, c, n) < 0 && errno == ENETDOWN,
	    "a send message shorter than its record");
	n = send_control(c, 28, 0, 0x7ffffff0u, 0, 0, 0);
	expect(send_with(s, frame, sizeof frame, c, n) < 0 && errno == ENETDOWN,
	    "a send out of a unit that does not exist");
	n = send_control(c, 28, 0x7ffffff0u, 0, 1, 0, 0);
	expect(send_with(s, frame, sizeof frame, c, n) < 0 && errno == ENETDOWN,
	    "a flood as received on a unit that does not exist");
	n = send_control(c, 28, 0, 0, 0, 1, 4000);
	expect(send_with(s, frame, sizeof frame, c, n) < 0 && errno == ENETDOWN,
	    "an injection into a table that does not exist");
	close(s);

	expect(syscall_raw(SYS_setuid, 1000) == 0, "giving up root");
	expect(socket(AF_VPLS, SOCK_RAW, 0) < 0 && errno == EACCES,
	    "no VPLS socket without privilege");
	printf("uvpls: %d failed\n", failures);
	return failures;
}
