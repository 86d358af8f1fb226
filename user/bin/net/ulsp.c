/*
 * Static label-switched paths through the routing socket, for a bench that
 * runs it from another program (uifaddr's "run"): one step of rtsc_lsp.h
 * ("ulsp family DEV UNIT", "ulsp addr ...", "ulsp push ...", "ulsp delete
 * ..."), its lines starting with "ulsp:".
 */
#include "rtsc_lsp.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_socket 97

int
main(int argc, char **argv)
{
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (s < 0) {
		printf("ulsp: socket error %d\n", errno);
		return 1;
	}
	unsigned int seq = 1;
	return rtsc_lsp(s, argc, argv, &seq, "ulsp");
}
