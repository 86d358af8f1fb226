/*
 * Multicast test program of the network test bench. One mode per run:
 *   join GROUP IFADDR PORT SECS  joins GROUP on the interface of IFADDR with
 *                               a UDP socket bound to PORT, prints the first
 *                               datagram that arrives within SECS seconds,
 *                               then leaves the group
 *   flood IFADDR N              joins up to N groups 239.2.x.y on one socket
 *                               and stops at the first refusal
 * Each step prints one "umcast: ..." line.
 */
#include "unet.h"

#define IP_ADD_MEMBERSHIP 12
#define IP_DROP_MEMBERSHIP 13

struct ip_mreq {
	struct in_addr imr_multiaddr;
	struct in_addr imr_interface;
};

static unsigned char buf[2048];

static unsigned
parse_addr(const char *s)
{
	unsigned b[4] = {0, 0, 0, 0};
	for (int i = 0; i < 4; i++) {
		b[i] = leading_decimal(s);
		while (*s >= '0' && *s <= '9')
			s++;
		if (*s == '.')
			s++;
	}
	return INADDR(b[0], b[1], b[2], b[3]);
}

static int
membership(int s, int op, unsigned group, unsigned ifaddr)
{
	struct ip_mreq m;
	m.imr_multiaddr.s_addr = group;
	m.imr_interface.s_addr = ifaddr;
	return setsockopt(s, IPPROTO_IP, op, &m, sizeof m) == 0 ? 0 : errno;
}

static int
udp_socket(unsigned port)
{
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	if (s < 0) {
		printf("umcast: socket error %d\n", errno);
		return -1;
	}
	struct timeval_u tv = {1, 0};
	(void)setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
	struct sockaddr_in me = sin_make(0, (unsigned short)port);
	if (bind(s, &me, sizeof me) != 0) {
		printf("umcast: bind %u error %d\n", port, errno);
		close(s);
		return -1;
	}
	return s;
}

static void
join(unsigned group, unsigned ifaddr, unsigned port, unsigned secs)
{
	int s = udp_socket(port);
	if (s < 0)
		return;
	int e = membership(s, IP_ADD_MEMBERSHIP, group, ifaddr);
	printf("umcast: join error %d\n", e);
	if (e != 0) {
		close(s);
		return;
	}
	struct timeval_u start, now;
	gettimeofday(&start, 0);
	int got = 0, first_error = 0;
	for (now = start; (unsigned)(now.tv_sec - start.tv_sec) < secs; gettimeofday(&now, 0)) {
		struct sockaddr_in from;
		socklen_t fl = sizeof from;
		int n = (int)recvfrom(s, buf, sizeof buf - 1, 0, &from, &fl);
		if (n < 0) {
			if (first_error == 0 && errno != 35) {
				first_error = errno;
				printf("umcast: recv error %d\n", errno);
			}
			continue;
		}
		while (n > 0 && (buf[n - 1] == '\n' || buf[n - 1] == '\r'))
			n--;
		buf[n] = 0;
		unsigned a = ntohl(from.sin_addr.s_addr);
		printf("umcast: recv from %u.%u.%u.%u len %d text %s\n", a >> 24, (a >> 16) & 255,
		    (a >> 8) & 255, a & 255, n, (char *)buf);
		got = 1;
		break;
	}
	if (!got)
		printf("umcast: recv timeout\n");
	printf("umcast: leave error %d\n", membership(s, IP_DROP_MEMBERSHIP, group, ifaddr));
	close(s);
}

static void
flood(unsigned ifaddr, unsigned n)
{
	int s = udp_socket(0);
	if (s < 0)
		return;
	unsigned joined = 0;
	int e = 0;
	while (joined < n) {
		e = membership(s, IP_ADD_MEMBERSHIP, INADDR(239, 2, joined >> 8, joined & 255), ifaddr);
		if (e != 0)
			break;
		joined++;
	}
	printf("umcast: flood joined %u error %d\n", joined, e);
	close(s);
	printf("umcast: flood closed\n");
}

int
main(int argc, char **argv)
{
	const char *m = argc > 1 ? argv[1] : "";
	if (strcmp(m, "join") == 0 && argc == 6)
		join(parse_addr(argv[2]), parse_addr(argv[3]), leading_decimal(argv[4]),
		    leading_decimal(argv[5]));
	else if (strcmp(m, "flood") == 0 && argc == 4)
		flood(parse_addr(argv[2]), leading_decimal(argv[3]));
	else {
		printf("umcast: refused mode \"%s\"\n", m);
		return 2;
	}
	return 0;
}
