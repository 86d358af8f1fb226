/*
 * A daemon's ear for what the interface cards send up: one routing socket
 * listening for services-PIC IPsec messages (report bit 25), L2TP events
 * (bit 27) and asynchronous opaque messages (bit 35). It prints
 * "upicev: ready", then one line for each message it receives:
 *   upicev: type T version V len L fixlen F plen P sub S data HEX
 * (P the payload length the message states, S the opaque subtype or 0,
 * HEX the first 32 payload bytes), and "upicev: done" after COUNT
 * messages (the argument, 3 when none).
 */
#include "rtsock_client.h"
#include "ubytes.h"
#include "ulib.h"

#define SYS_socket 97
#define SYS_setsockopt 105
#define SYS_recvfrom 29
#define BIT_IPSEC 25
#define BIT_L2TP 27
#define BIT_OPAQUE 35

static unsigned char buf[70000];

int
main(int argc, char **argv)
{
	int count = 0;
	for (const char *c = argc > 1 ? argv[1] : "3"; *c >= '0' && *c <= '9'; c++)
		count = count * 10 + (*c - '0');
	int s = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	unsigned int flags[2] = {(1u << BIT_IPSEC) | (1u << BIT_L2TP), 1u << (BIT_OPAQUE - 32)};
	if (s < 0 || syscall_raw(SYS_setsockopt, s, RTSC_SOL_ROUTE, RTSC_ROUTE_FLAGS, flags, 8) != 0) {
		printf("upicev: socket error %d\n", s);
		return 1;
	}
	printf("upicev: ready\n");
	while (count > 0) {
		int n = syscall_raw(SYS_recvfrom, s, buf, sizeof buf, 0, 0, 0);
		if (n < 24) {
			printf("upicev: recv %d\n", n);
			return 1;
		}
		unsigned int type = buf[5], fixlen = get16(buf + 20), plen, sub = 0;
		if (type != 54 && type != 57 && type != 79)
			continue;
		if (type == 79) {
			plen = get32(buf + 28);
			sub = buf[23];
		} else {
			plen = get16(buf + 24);
		}
		char hex[65];
		unsigned int show = plen < 32 ? plen : 32, i;
		for (i = 0; i < show && fixlen + i < (unsigned int)n; i++) {
			static const char digits[] = "0123456789abcdef";
			hex[2 * i] = digits[buf[fixlen + i] >> 4];
			hex[2 * i + 1] = digits[buf[fixlen + i] & 15];
		}
		hex[2 * i] = 0;
		printf("upicev: type %u version %u len %u fixlen %u plen %u sub %u data %s\n", type,
		    (unsigned int)buf[4], get32(buf + 8), fixlen, plen, sub, hex);
		count--;
	}
	printf("upicev: done\n");
	return 0;
}
