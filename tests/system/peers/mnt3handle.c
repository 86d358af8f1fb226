/*
 * The root file handle of an export, for a test whose NFS client takes the
 * handle ready made: mnt3handle ADDR PORT PATH asks the MOUNT version 3
 * server at ADDR:PORT over UDP (MNT, AUTH_UNIX as root, from a reserved
 * port) and prints "mnt3handle: HEX" (the handle in hexadecimal), or
 * "mnt3handle: error N" with the server's status or the errno.
 * Built for the Linux guest (glibc, static).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

static size_t
put32(unsigned char *p, size_t at, uint32_t v)
{
	v = htonl(v);
	memcpy(p + at, &v, 4);
	return at + 4;
}

static uint32_t
get32(const unsigned char *p, size_t at)
{
	uint32_t v;
	memcpy(&v, p + at, 4);
	return ntohl(v);
}

int
main(int argc, char **argv)
{
	if (argc != 4) {
		fprintf(stderr, "usage: mnt3handle ADDR PORT PATH\n");
		return 2;
	}
	int s = socket(AF_INET, SOCK_DGRAM, 0);
	if (s < 0) {
		printf("mnt3handle: error %d\n", errno);
		return 1;
	}
	/* A reserved port, as a privileged client's. */
	struct sockaddr_in me = {.sin_family = AF_INET};
	for (int port = 1023; port > 600; port--) {
		me.sin_port = htons((uint16_t)port);
		if (bind(s, (struct sockaddr *)&me, sizeof(me)) == 0)
			break;
	}
	struct sockaddr_in to = {.sin_family = AF_INET, .sin_port = htons((uint16_t)atoi(argv[2]))};
	inet_pton(AF_INET, argv[1], &to.sin_addr);
	unsigned char q[512], r[512];
	size_t n = 0;
	const uint32_t xid = 0x4d4e5433;
	n = put32(q, n, xid);
	n = put32(q, n, 0);		/* call */
	n = put32(q, n, 2);		/* RPC version */
	n = put32(q, n, 100005);	/* MOUNT */
	n = put32(q, n, 3);
	n = put32(q, n, 1);		/* MNT */
	n = put32(q, n, 1);		/* AUTH_UNIX */
	n = put32(q, n, 24);
	n = put32(q, n, 0);		/* stamp */
	n = put32(q, n, 4);		/* machine name "test" */
	memcpy(q + n, "test", 4);
	n += 4;
	n = put32(q, n, 0);		/* uid */
	n = put32(q, n, 0);		/* gid */
	n = put32(q, n, 0);		/* no more groups */
	n = put32(q, n, 0);		/* AUTH_NONE verifier */
	n = put32(q, n, 0);
	size_t pl = strlen(argv[3]);
	if (pl > 255) {
		printf("mnt3handle: error %d\n", ENAMETOOLONG);
		return 1;
	}
	n = put32(q, n, (uint32_t)pl);
	memcpy(q + n, argv[3], pl);
	memset(q + n + pl, 0, 3);
	n += (pl + 3) & ~(size_t)3;
	struct timeval tv = {2, 0};
	setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
	for (int tries = 0; tries < 10; tries++) {
		if (sendto(s, q, n, 0, (struct sockaddr *)&to, sizeof(to)) < 0) {
			printf("mnt3handle: error %d\n", errno);
			return 1;
		}
		ssize_t got = recv(s, r, sizeof(r), 0);
		if (got < 0)
			continue;
		/* xid, reply, accepted, verifier, success, then the MNT result. */
		if (got < 28 || get32(r, 0) != xid || get32(r, 4) != 1 || get32(r, 8) != 0)
			continue;
		size_t at = 20 + ((get32(r, 16) + 3) & ~3u);	/* past the verifier body */
		if ((size_t)got < at + 12 || get32(r, at) != 0) {
			printf("mnt3handle: error rpc\n");
			return 1;
		}
		uint32_t status = get32(r, at + 4);
		if (status != 0) {
			printf("mnt3handle: error %u\n", status);
			return 1;
		}
		uint32_t len = get32(r, at + 8);
		if (len > 64 || (size_t)got < at + 12 + len) {
			printf("mnt3handle: error length\n");
			return 1;
		}
		printf("mnt3handle: ");
		for (uint32_t i = 0; i < len; i++)
			printf("%02x", r[at + 12 + i]);
		printf("\n");
		return 0;
	}
	printf("mnt3handle: error %d\n", ETIMEDOUT);
	return 1;
}
