/*
 * The services-PIC and L2TP configuration as their daemons keep it: a
 * services-PIC blob added, read back into a buffer, walked and deleted
 * with a deletion blob while a listener hears each change; a card's L2TP
 * settings and a tunnel group under them, read back, and the settings
 * refused deletion while the group lives. One line a check; the last is
 * "upiccfg: passed" or "upiccfg: N failed".
 */
#include "rtsock_client.h"
#include "ubytes.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define SYS_write 4
#define MSG_DONTWAIT 0x80
#define EXPECT_NAME "upiccfg"
#include "uexpect.h"

static unsigned char msg[64], reply[128];
static unsigned char blob[3000], room[4096];

/* The request's result: 0, the reply's length for a get, or -errno. */
static int
request(int s, unsigned int len)
{
	int n = syscall_raw(SYS_write, s, msg, len);
	if (n < 0)
		return -errno;
	if (msg[6] != 4 && msg[6] != 5)
		return 0;
	return syscall_raw(SYS_recvfrom, s, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
}

/* A services-PIC message: card 2, the given key, a blob or buffer. */
static unsigned int
kelvad(int op, unsigned int type, unsigned int id, const void *addr, unsigned int len)
{
	memset(msg, 0, sizeof msg);
	msg[4] = 91;
	msg[5] = 53;
	msg[6] = (unsigned char)op;
	set32(msg + 8, 40);
	set32(msg + 12, 7);
	set16(msg + 20, 40);
	set32(msg + 24, len);
	set32(msg + 28, (unsigned int)addr);
	set16(msg + 32, 2);
	set16(msg + 34, type);
	set16(msg + 36, id);
	return 40;
}

/* An L2TP message of a kind: 4 the card's settings, 3 a tunnel group. */
static unsigned int
l2tp(int op, int kind, unsigned int group, const void *addr, unsigned int len)
{
	memset(msg, 0, sizeof msg);
	msg[4] = 92;
	msg[5] = 56;
	msg[6] = (unsigned char)op;
	set32(msg + 8, 60);
	set16(msg + 20, 60);
	msg[23] = (unsigned char)kind;
	msg[28] = 2;
	set16(msg + 30, 2);
	set16(msg + 34, group);
	set32(msg + 40, len);
	set32(msg + 44, (unsigned int)addr);
	return 60;
}

int
main(void)
{
	for (unsigned int i = 0; i < sizeof blob; i++)
		blob[i] = (unsigned char)(i * 7 + 1);
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	int ear = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	/* Report bit 34, and this process's own reports too (bit 62). */
	unsigned int flags[2] = {0, (1u << (34 - 32)) | (1u << (62 - 32))};
	check("sockets", s >= 0 && ear >= 0 &&
	    syscall_raw(SYS_setsockopt, ear, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, flags, 8) == 0);
	printf("upiccfg: ready\n");

	check("blob added", request(s, kelvad(1, 7, 9, blob, sizeof blob)) == 0);
	check("second blob added", request(s, kelvad(1, 7, 3, blob, 16)) == 0);
	check("same key refused", request(s, kelvad(1, 7, 9, blob, 8)) == -17);
	check("short buffer refused", request(s, kelvad(4, 7, 9, room, sizeof blob - 1)) == -7);
	int n = request(s, kelvad(4, 7, 9, room, sizeof room));
	check("blob read back", n == 40 && get32(reply + 24) == sizeof blob &&
	    memcmp(room, blob, sizeof blob) == 0);
	n = request(s, kelvad(5, 0, 0, room, sizeof room));
	check("walk starts at the first", n == 40 && get16(reply + 36) == 3);
	static unsigned char farewell[6] = {1, 2, 3, 4, 5, 6};
	check("blob deleted", request(s, kelvad(3, 7, 9, farewell, sizeof farewell)) == 0);
	check("gone", request(s, kelvad(4, 7, 9, room, sizeof room)) == -2);
	check("other deleted", request(s, kelvad(3, 7, 3, 0, 0)) == 0);
	int heard = 0;
	while ((n = syscall_raw(SYS_recvfrom, ear, reply, sizeof reply, MSG_DONTWAIT, 0, 0)) > 0)
		if (reply[5] == 53 && n == 40)
			heard++;
	printf("upiccfg: listener heard %d\n", heard);
	check("listener heard adds and deletes", heard == 4);

	check("group before settings refused", request(s, l2tp(1, 3, 5, blob, 8)) == -6);
	check("wide settings refused", request(s, l2tp(1, 4, 0, blob, 65536)) == -7);
	check("settings added", request(s, l2tp(1, 4, 0, blob, 20)) == 0);
	check("group added", request(s, l2tp(1, 3, 5, blob + 20, 10)) == 0);
	check("settings outlive their group", request(s, l2tp(3, 4, 0, 0, 0)) == -66);
	n = request(s, l2tp(4, 3, 5, room, sizeof room));
	check("group read back", n == 60 && get32(reply + 40) == 10 &&
	    memcmp(room, blob + 20, 10) == 0);
	check("group deleted", request(s, l2tp(3, 3, 5, farewell, 2)) == 0);
	check("settings deleted", request(s, l2tp(3, 4, 0, 0, 0)) == 0);

	if (failures == 0)
		printf("upiccfg: passed\n");
	else
		printf("upiccfg: %d failed\n", failures);
	return failures != 0;
}
