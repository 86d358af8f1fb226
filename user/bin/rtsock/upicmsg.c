/*
 * Interface cards as the card daemon reports them (PIC messages): a card
 * added, refused again in its slot, read back, a configuration change
 * refused on the master, a second card found by walking from the first,
 * both deleted while a listener hears each add and delete. One line a
 * check; the last is "upicmsg: passed" or "upicmsg: N failed".
 */
#include "rtsock_client.h"
#include "rtsc_pic.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define SYS_write 4
#define MSG_DONTWAIT 0x80
#define EXPECT_NAME "upicmsg"
#include "uexpect.h"

static unsigned char msg[256], reply[256];
static struct rtsc_msg got;

/* A PIC message about the card at FPC * 4 + PIC slot: 0, 1 with the
 * decoded reply of a get in got, or -errno. */
static int
pic(int s, int op, unsigned int index, unsigned int type)
{
	struct rtsc_pic r = {index, type, 0x55, 0, 0, 0};
	int len = rtsc_pic_request(RTSC_IDR, op, 11, &r, msg, sizeof msg);
	if (len < 0)
		return -1000;
	if (syscall_raw(SYS_write, s, msg, len) < 0)
		return -errno;
	if (op != 4 && op != 5)
		return 0;
	int n = syscall_raw(SYS_recvfrom, s, reply, sizeof reply, MSG_DONTWAIT, 0, 0);
	memset(&got, 0, sizeof got);
	return n > 0 && rtsc_decode(reply, n, &got) == 0 && got.type == 68 ? 1 : -1001;
}

int
main(void)
{
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	int ear = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	/* Report bit 30, and this process's own reports too (bit 62). */
	unsigned int flags[2] = {1u << RTSC_BIT_PIC, 1u << (62 - 32)};
	check("sockets", s >= 0 && ear >= 0 &&
	    syscall_raw(SYS_setsockopt, ear, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, flags, 8) == 0);
	printf("upicmsg: ready\n");

	check("card added", pic(s, 1, 1 * 4 + 2, 633) == 0);
	check("its slot refused again", pic(s, 1, 1 * 4 + 2, 700) == -17);
	check("card read back", pic(s, 4, 1 * 4 + 2, 0) == 1 && got.pic.index == 6 &&
	    got.pic.type == 633 && got.pic.attr == 0x55 && got.pic.flags == 1);
	printf("upicmsg: change %d\n", pic(s, 2, 1 * 4 + 2, 633));
	check("second card added", pic(s, 1, 2 * 4 + 1, 0x1234) == 0);
	check("walk finds the next", pic(s, 5, 1 * 4 + 2, 0) == 1 && got.pic.index == 9 &&
	    got.pic.type == 0x1234);
	check("walk ends", pic(s, 5, 2 * 4 + 1, 0) == -2);
	check("card deleted", pic(s, 3, 1 * 4 + 2, 0) == 0);
	check("gone", pic(s, 4, 1 * 4 + 2, 0) == -2);
	check("deleted again refused", pic(s, 3, 1 * 4 + 2, 0) == -2);
	check("second card deleted", pic(s, 3, 2 * 4 + 1, 0) == 0);
	int adds = 0, deletes = 0, n;
	while ((n = syscall_raw(SYS_recvfrom, ear, reply, sizeof reply, MSG_DONTWAIT, 0, 0)) > 0) {
		if (rtsc_decode(reply, n, &got) != 0 || got.type != 68)
			continue;
		adds += got.op == 1;
		deletes += got.op == 3;
	}
	printf("upicmsg: listener heard %d adds %d deletes\n", adds, deletes);
	check("listener heard adds and deletes", adds == 2 && deletes == 2);

	if (failures == 0)
		printf("upicmsg: passed\n");
	else
		printf("upicmsg: %d failed\n", failures);
	return failures != 0;
}
