/*
 * Watches the flags of one logical interface with the interface flags ioctl,
 * as a monitoring program polls them. Arguments: PORT NAME SECONDS, where
 * PORT ("em1,0,10.3.0.1/24", as uifaddr takes it) first gives the device
 * its unit and an address through the routing socket, so that NAME
 * ("em1.0") exists. Prints
 *   uifwatch: NAME flags 0xF
 * at the start and at every change, polling every 20 ms, then after SECONDS
 * "uifwatch: done N changes". Exits 1 when an ioctl fails.
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ulib.h"

#define SYS_ioctl 54
#define SYS_select 93
#define SYS_socket 97
#define AF_LOCAL 1
#define SOCK_DGRAM 2

struct ifreq {
	char name[60];
	union {
		unsigned char sa[16];
		unsigned short flags;
	} u;
};
_Static_assert(sizeof(struct ifreq) == 76, "ifreq");

#define SIOCGIFFLAGS (0xc0000000u | ((unsigned)sizeof(struct ifreq) << 16) | ('i' << 8) | 17)

struct tv {
	long sec, usec;
};

static void
pause_ms(int ms)
{
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

int
main(int argc, char **argv)
{
	unsigned int secs = 0;
	if (argc != 4 || !rtsc_number(argv[3], &secs) || strlen(argv[2]) >= 60) {
		printf("uifwatch: usage: uifwatch PORT NAME SECONDS\n");
		return 2;
	}
	int rs = syscall_raw(SYS_socket, RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	if (rs < 0 || !rtsc_port_setup(rs, argv[1], 1, "uifwatch"))
		printf("uifwatch: port %s not set up\n", argv[1]);
	int s = syscall_raw(SYS_socket, AF_LOCAL, SOCK_DGRAM, 0);
	if (s < 0) {
		printf("uifwatch: no socket, error %d\n", errno);
		return 1;
	}
	int last = -1, changes = 0;
	for (unsigned int n = 0; n < secs * 50; n++) {
		struct ifreq r;
		memset(&r, 0, sizeof r);
		memcpy(r.name, argv[2], strlen(argv[2]));
		if (syscall_raw(SYS_ioctl, s, SIOCGIFFLAGS, &r) < 0) {
			printf("uifwatch: %s error %d\n", argv[2], errno);
			return 1;
		}
		if (r.u.flags != last) {
			if (last >= 0)
				changes++;
			last = r.u.flags;
			printf("uifwatch: %s flags 0x%x\n", argv[2], (unsigned int)last);
		}
		pause_ms(20);
	}
	printf("uifwatch: done %d changes\n", changes);
	return 0;
}
