/*
 * The Linux side of the ESP and AH exchanges: UDP datagrams to and from our
 * kernel, which the guest's xfrm states and policies protect. It reads the
 * same case file as our side's program (one case a line: PORT AF MODE
 * SPI_IN SPI_OUT ENC ENCKEY AUTH AUTHKEY OURS PEER [OUTER]; OURS is our
 * kernel's address, PEER this guest's) and takes one mode a run:
 *   send FILE N     per case N datagrams to our port, each waited for as
 *                   it comes back: "esppeer: send PORT got G"
 *   echo FILE N S   per case a socket on PEER and the port echoes what
 *                   arrives (its answers leave from PEER, which the
 *                   policies name),
 *                   until each had N or none came for S seconds:
 *                   "esppeer: echo ready", then "esppeer: echo PORT got G"
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#define MAX_CASES 128
#define PAYLOAD 120

struct esp_case {
	int port, af, sock, got;
	struct sockaddr_storage ours, local;
	socklen_t ours_len;
};

static struct esp_case cases[MAX_CASES];
static int ncases;

static int
load(const char *path)
{
	FILE *f = fopen(path, "r");
	char line[1024];
	while (f && ncases < MAX_CASES && fgets(line, sizeof line, f)) {
		char w[11][200];
		if (sscanf(line, "%199s %199s %199s %199s %199s %199s %199s %199s %199s %199s %199s",
			w[0], w[1], w[2], w[3], w[4], w[5], w[6], w[7], w[8], w[9], w[10]) != 11)
			continue;
		struct esp_case *c = &cases[ncases++];
		memset(c, 0, sizeof *c);
		c->port = atoi(w[0]);
		c->af = atoi(w[1]) == 6 ? AF_INET6 : AF_INET;
		struct sockaddr_storage *ends[2] = {&c->ours, &c->local};
		for (int e = 0; e < 2; e++) {
			if (c->af == AF_INET) {
				struct sockaddr_in *a = (struct sockaddr_in *)ends[e];
				a->sin_family = AF_INET;
				a->sin_port = htons((unsigned short)c->port);
				inet_pton(AF_INET, w[9 + e], &a->sin_addr);
				c->ours_len = sizeof *a;
			} else {
				struct sockaddr_in6 *a = (struct sockaddr_in6 *)ends[e];
				a->sin6_family = AF_INET6;
				a->sin6_port = htons((unsigned short)c->port);
				inet_pton(AF_INET6, w[9 + e], &a->sin6_addr);
				c->ours_len = sizeof *a;
			}
		}
		c->sock = -1;
	}
	if (f)
		fclose(f);
	return ncases;
}

static void
do_send(int n)
{
	for (int i = 0; i < ncases; i++) {
		struct esp_case *c = &cases[i];
		int s = socket(c->af, SOCK_DGRAM, 0), got = 0;
		struct timeval tv = {3, 0};
		setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
		for (int k = 0; k < n; k++) {
			unsigned char out[PAYLOAD], back[2048];
			for (int j = 0; j < PAYLOAD; j++)
				out[j] = (unsigned char)(c->port * 3 + k + j);
			if (sendto(s, out, sizeof out, 0, (struct sockaddr *)&c->ours, c->ours_len) !=
			    PAYLOAD)
				continue;
			ssize_t r = recv(s, back, sizeof back, 0);
			if (r == PAYLOAD && memcmp(back, out, PAYLOAD) == 0)
				got++;
		}
		close(s);
		printf("esppeer: send %d got %d\n", c->port, got);
		fflush(stdout);
	}
}

static void
do_echo(int n, int idle)
{
	struct pollfd p[MAX_CASES];
	for (int i = 0; i < ncases; i++) {
		struct esp_case *c = &cases[i];
		c->sock = socket(c->af, SOCK_DGRAM, 0);
		if (bind(c->sock, (struct sockaddr *)&c->local, c->ours_len) != 0)
			perror("esppeer: bind");
		p[i].fd = c->sock;
		p[i].events = POLLIN;
	}
	printf("esppeer: echo ready\n");
	fflush(stdout);
	for (;;) {
		int done = 1;
		for (int i = 0; i < ncases; i++)
			done &= cases[i].got >= n;
		if (done || poll(p, (nfds_t)ncases, idle * 1000) <= 0)
			break;
		for (int i = 0; i < ncases; i++) {
			if (!(p[i].revents & POLLIN))
				continue;
			unsigned char buf[2048];
			struct sockaddr_storage from;
			socklen_t flen = sizeof from;
			ssize_t r = recvfrom(p[i].fd, buf, sizeof buf, 0, (struct sockaddr *)&from, &flen);
			if (r <= 0)
				continue;
			cases[i].got++;
			sendto(p[i].fd, buf, (size_t)r, 0, (struct sockaddr *)&from, flen);
		}
	}
	for (int i = 0; i < ncases; i++)
		printf("esppeer: echo %d got %d\n", cases[i].port, cases[i].got);
}

int
main(int argc, char **argv)
{
	if (argc < 4 || load(argv[2]) <= 0) {
		printf("esppeer: no cases\n");
		return 2;
	}
	if (strcmp(argv[1], "send") == 0)
		do_send(atoi(argv[3]));
	else if (strcmp(argv[1], "echo") == 0 && argc >= 5)
		do_echo(atoi(argv[3]), atoi(argv[4]));
	else
		return 2;
	return 0;
}
