/*
 * The flow collector's and aggregator's configuration as their daemons
 * keep it: a collector parameter set, its commit marker and a
 * file-format table; an aggregator histogram, an instance given its id by
 * the kernel, a filter and a consolidated card configuration. A listener
 * of both configuration kinds hears each add and delete under its own
 * message type. One line a check; the last is "uflowcfg: passed" or
 * "uflowcfg: N failed".
 */
#include "rtsock_client.h"
#include "ubytes.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define SYS_write 4
#define MSG_DONTWAIT 0x80
#define EXPECT_NAME "uflowcfg"
#include "uexpect.h"

static unsigned char msg[2200], reply[2200];

static void
putstr(unsigned char *p, const char *s)
{
	memcpy(p, s, strlen(s) + 1);
}

/* A request's head, the rest of msg zeroed. */
static void
head(int version, int type, int op, unsigned int len, unsigned int fixlen)
{
	memset(msg, 0, sizeof msg);
	msg[4] = (unsigned char)version;
	msg[5] = (unsigned char)type;
	msg[6] = (unsigned char)op;
	set32(msg + 8, len);
	set32(msg + 12, 11);
	memcpy(msg + 20, &fixlen, 2);
}

/* The request's result: 0, the reply's length for a get, or -errno. */
static int
request(int s, unsigned int len)
{
	int n = syscall_raw(SYS_write, s, msg, len);
	if (n < 0)
		return -errno;
	if (msg[6] != 4 && msg[6] != 5 && msg[6] != 8)
		return 0;
	return syscall_raw(SYS_recvfrom, s, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
}

/* Type 58: a parameter set, or with marker its commit marker. */
static unsigned int
params(int op, unsigned int set, unsigned int marker)
{
	head(90, 58, op, 1980, 1980);
	set32(msg + 28, set);
	set32(msg + 32, 0x1234);
	putstr(msg + 1636, "collector");
	set32(msg + 1976, marker);
	return 1980;
}

/* Type 60: a file-format table of count 524-byte entries. */
static unsigned int
fspec(int op, unsigned int set, unsigned int count)
{
	head(89, 60, op, 36 + 524 * count, 36);
	set32(msg + 28, set);
	set32(msg + 32, 524 * count);
	for (unsigned int i = 0; i < 524 * count; i++)
		msg[36 + i] = (unsigned char)(i * 3 + 1);
	return 36 + 524 * count;
}

/* Type 73: histogram slot 0 named "h0" with 8 bucket bytes. */
static unsigned int
hist(int op)
{
	head(90, 73, op, 52, 40);
	msg[36] = 3;
	msg[37] = 8;
	putstr(msg + 40, "h0");
	for (int i = 0; i < 8; i++)
		msg[44 + i] = (unsigned char)(i + 1);
	return 52;
}

/* Type 74: an instance of the id given (0 for an add). */
static unsigned int
inst(int op, unsigned int id)
{
	head(90, 74, op, 856, 844);
	set32(msg + 28, id);
	set32(msg + 824, 2);
	msg[828] = 5;
	msg[829] = 6;
	set32(msg + 832, 3);
	set32(msg + 836, 3);
	set32(msg + 840, 3);
	putstr(msg + 844, "i1");
	putstr(msg + 848, "f1");
	putstr(msg + 852, "s1");
	return 856;
}

/* Type 75: a filter of the id given, named "flt". */
static unsigned int
filter(int op, unsigned int id)
{
	head(90, 75, op, 44, 40);
	set32(msg + 28, id);
	set32(msg + 32, 4);
	putstr(msg + 40, "flt");
	return 44;
}

/* Type 77: card configuration pic_id 3, named "sp-1/2/0". */
static unsigned int
cfg(int op)
{
	head(90, 77, op, 56, 44);
	set32(msg + 28, 3);
	set32(msg + 40, 9);
	putstr(msg + 44, "sp-1/2/0");
	return 56;
}

/* Every message the listener holds, counted by type (58 to 77). */
static void
hear(int ear, int *heard)
{
	int n;
	while ((n = syscall_raw(SYS_recvfrom, ear, reply, sizeof reply, MSG_DONTWAIT, 0, 0)) > 0)
		if (reply[5] >= 58 && reply[5] <= 77)
			heard[reply[5] - 58]++;
}

int
main(void)
{
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	int ear = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	/* Collector (29) and aggregator (33) configuration, and this
	 * process's own reports (62). */
	unsigned int flags[2] = {1u << 29, (1u << (33 - 32)) | (1u << (62 - 32))};
	check("sockets", s >= 0 && ear >= 0 &&
	    syscall_raw(SYS_setsockopt, ear, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, flags, 8) == 0);
	printf("uflowcfg: ready\n");

	check("set added", request(s, params(1, 0, 0)) == 0);
	check("set added twice refused", request(s, params(1, 0, 0)) == -17);
	int n = request(s, params(4, 0, 0));
	check("set read back", n == 1980 && get32(reply + 32) == 0x1234 &&
	    strcmp((char *)reply + 1636, "collector") == 0);
	check("marker of set 1 refused", request(s, params(1, 1, 1)) == -45);
	check("marker added", request(s, params(1, 2, 1)) == 0);
	check("table added", request(s, fspec(1, 1, 2)) == 0);
	n = request(s, fspec(4, 1, 0));
	check("table read back", n == 36 + 2 * 524 && reply[36 + 524] == (unsigned char)(524 * 3 + 1));

	check("histogram added", request(s, hist(1)) == 0);
	n = request(s, inst(8, 0));
	unsigned int id = get32(reply + 28);
	check("instance added and its id answered", n == 856);
	check("the next instance gets the next id",
	    request(s, inst(8, 0)) == 856 && get32(reply + 28) == id + 1);
	check("that instance deleted", request(s, inst(3, id + 1)) == 0);
	check("instance with an id refused", request(s, inst(1, 7)) == -22);
	n = request(s, filter(8, 0));
	unsigned int flt = get32(reply + 28);
	check("filter added", n == 44 && strcmp((char *)reply + 40, "flt") == 0);
	check("configuration added", request(s, cfg(1)) == 0);
	check("configuration added twice refused", request(s, cfg(1)) == -17);

	int heard[20] = {0};
	hear(ear, heard);
	printf("uflowcfg: heard adds %d %d %d %d %d %d\n", heard[0], heard[2], heard[73 - 58],
	    heard[74 - 58], heard[75 - 58], heard[77 - 58]);
	/* The instance type: two adds and the second's delete. */
	check("each change heard under its type", heard[0] == 2 && heard[2] == 1 &&
	    heard[73 - 58] == 1 && heard[74 - 58] == 3 && heard[75 - 58] == 1 &&
	    heard[77 - 58] == 1);

	check("set deleted", request(s, params(3, 0, 0)) == 0);
	check("marker deleted", request(s, params(3, 2, 1)) == 0);
	check("table deleted", request(s, fspec(3, 1, 0)) == 0);
	check("instance deleted", request(s, inst(3, id)) == 0);
	check("histogram deleted", request(s, hist(3)) == 0);
	check("filter deleted", request(s, filter(3, flt)) == 0);
	check("configuration deleted", request(s, cfg(3)) == 0);
	check("set gone", request(s, params(4, 0, 0)) == -22);
	int gone[20] = {0};
	hear(ear, gone);
	check("each delete heard", gone[0] == 2 && gone[2] == 1 && gone[73 - 58] == 1 &&
	    gone[74 - 58] == 1 && gone[75 - 58] == 1 && gone[77 - 58] == 1);

	if (failures == 0)
		printf("uflowcfg: passed\n");
	else
		printf("uflowcfg: %d failed\n", failures);
	return failures != 0;
}
