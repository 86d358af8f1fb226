/*
 * The kernel-synchronisation gate of a multichassis member, as its
 * replication daemon drives it, one command a console line:
 *   open    an RDP socket marked as the replication socket, then a ksync
 *           change that opens the gate
 *   bare    the same change with no replication socket (refused)
 *   close   closes that socket (the connection to the master goes)
 *   state   the gate as a ksync get reads it
 *   quit    end
 * Each command prints one "uksgate: ..." line; "gate N" is the state's
 * connect flag as read back after the command.
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "rtsc_ksync.h"
#include "rtsc_ifsend.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define AF_TNP 38
#define SOCK_SEQPACKET 5
#define TNPPROTO_RDP 3
#define RDP_REPLICATION_SOCKET 1

static unsigned char buf[512], rbuf[512];
static unsigned int seq = 1;
static int rts = -1, repl = -1;

static int
send_req(int n)
{
	return rtsc_request(rts, buf, n);
}

/* The gate's flag as a get reads it, or -1. */
static int
gate(void)
{
	unsigned int q = seq++;
	if (send_req(rtsc_ksync_request(RTSC_IDR, 4, q, 0, 0, 0, buf, sizeof buf)) != 0)
		return -1;
	struct rtsc_msg m;
	for (int i = 0; i < 8; i++) {
		int r = read(rts, rbuf, sizeof rbuf);
		if (r <= 0)
			return -1;
		if (rtsc_decode(rbuf, r, &m) == 0 && m.type == 69 && m.seq == q)
			return (m.sync.flags & RTSC_KSYNC_CONNECT_OK) != 0;
	}
	return -1;
}

static void
open_gate(void)
{
	repl = syscall_raw(SYS_socket, AF_TNP, SOCK_SEQPACKET, TNPPROTO_RDP);
	int es = repl < 0 ? errno : 0;
	int one = 1;
	int eo = repl < 0 ? -1 :
	    syscall_raw(SYS_setsockopt, repl, TNPPROTO_RDP, RDP_REPLICATION_SOCKET, &one,
		sizeof one) == 0 ? 0 : errno;
	int ec = send_req(rtsc_ksync_request(RTSC_IDR, 2, seq++, RTSC_KSYNC_CONNECT_OK, 0, 0, buf,
	    sizeof buf));
	printf("uksgate: open socket %d option %d change %d gate %d\n", es, eo, ec, gate());
}

static int
command(const char *line)
{
	if (strcmp(line, "open") == 0) {
		open_gate();
	} else if (strcmp(line, "bare") == 0) {
		int ec = send_req(rtsc_ksync_request(RTSC_IDR, 2, seq++, RTSC_KSYNC_CONNECT_OK, 0, 0,
		    buf, sizeof buf));
		printf("uksgate: bare change %d gate %d\n", ec, gate());
	} else if (strcmp(line, "close") == 0) {
		int e = repl >= 0 ? close(repl) : -1;
		repl = -1;
		printf("uksgate: close %d gate %d\n", e, gate());
	} else if (strcmp(line, "state") == 0) {
		printf("uksgate: state gate %d\n", gate());
	} else if (strcmp(line, "quit") == 0) {
		return 0;
	} else if (line[0] != 0) {
		printf("uksgate: unknown command %s\n", line);
	}
	return 1;
}

int
main(void)
{
	rts = rtsc_open();
	/* Under a boot self-test the device file system is the root. */
	int fd = open("/dev/console", O_RDONLY);
	if (fd < 0)
		fd = open("/ttyd0", O_RDONLY);
	if (rts < 0 || fd < 0) {
		printf("uksgate: no routing socket or console (errno %d)\n", errno);
		return 1;
	}
	printf("uksgate: ready gate %d\n", gate());
	char line[64];
	int used = 0;
	while (read(fd, line + used, 1) == 1) {
		if (!ulib_line_take(line, (int)sizeof line, &used, 1))
			continue;
		if (!command(line)) {
			printf("uksgate: done\n");
			return 0;
		}
	}
	printf("uksgate: console closed\n");
	return 1;
}
