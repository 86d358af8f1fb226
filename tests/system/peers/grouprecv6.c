/*
 * The Linux end of the IPv6 group test: a UDP socket that joins a group.
 *   grouprecv6 GROUP PORT IFNAME N SECS FILE
 * joins GROUP on IFNAME (IPV6_JOIN_GROUP), binds [::]:PORT and prints
 * "grouprecv6: ready"; then reads datagrams until N bytes came or SECS
 * seconds passed without one, writing their payloads to FILE, and prints
 * "grouprecv6: from ADDR to GROUP bytes B datagrams D hlim H" (ADDR and
 * H of the last datagram; H -1 when none came).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

int
main(int argc, char **argv)
{
	if (argc != 7) {
		fprintf(stderr, "usage: grouprecv6 GROUP PORT IFNAME N SECS FILE\n");
		return 2;
	}
	struct ipv6_mreq mr;
	memset(&mr, 0, sizeof mr);
	if (inet_pton(AF_INET6, argv[1], &mr.ipv6mr_multiaddr) != 1) {
		printf("grouprecv6: bad group %s\n", argv[1]);
		return 2;
	}
	mr.ipv6mr_interface = if_nametoindex(argv[3]);
	long want = atol(argv[4]);
	int secs = atoi(argv[5]);
	FILE *out = fopen(argv[6], "wb");
	int s = socket(AF_INET6, SOCK_DGRAM, 0);
	int one = 1;
	struct sockaddr_in6 me;
	memset(&me, 0, sizeof me);
	me.sin6_family = AF_INET6;
	me.sin6_port = htons((unsigned short)atoi(argv[2]));
	if (out == NULL || s < 0 || mr.ipv6mr_interface == 0 ||
	    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
	    setsockopt(s, IPPROTO_IPV6, IPV6_RECVHOPLIMIT, &one, sizeof one) != 0 ||
	    bind(s, (struct sockaddr *)&me, sizeof me) != 0 ||
	    setsockopt(s, IPPROTO_IPV6, IPV6_JOIN_GROUP, &mr, sizeof mr) != 0) {
		printf("grouprecv6: set-up error %d\n", errno);
		return 1;
	}
	printf("grouprecv6: ready\n");
	fflush(stdout);
	static unsigned char buf[65536];
	long got = 0, dgrams = 0;
	int hlim = -1;
	char from[INET6_ADDRSTRLEN] = "none";
	struct pollfd p = {s, POLLIN, 0};
	while (got < want && poll(&p, 1, secs * 1000) == 1) {
		struct sockaddr_in6 f;
		unsigned char control[256];
		struct iovec iov = {buf, sizeof buf};
		struct msghdr mh;
		memset(&mh, 0, sizeof mh);
		mh.msg_name = &f;
		mh.msg_namelen = sizeof f;
		mh.msg_iov = &iov;
		mh.msg_iovlen = 1;
		mh.msg_control = control;
		mh.msg_controllen = sizeof control;
		ssize_t n = recvmsg(s, &mh, 0);
		if (n < 0)
			break;
		for (struct cmsghdr *c = CMSG_FIRSTHDR(&mh); c != NULL; c = CMSG_NXTHDR(&mh, c))
			if (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_HOPLIMIT)
				memcpy(&hlim, CMSG_DATA(c), sizeof hlim);
		inet_ntop(AF_INET6, &f.sin6_addr, from, sizeof from);
		fwrite(buf, 1, (size_t)n, out);
		got += n;
		dgrams++;
	}
	fclose(out);
	printf("grouprecv6: from %s to %s bytes %ld datagrams %ld hlim %d\n", from, argv[1], got,
	    dgrams, hlim);
	return 0;
}
