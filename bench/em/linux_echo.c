/*
 * The Linux side of the gigabit benchmark: echoes every frame of the
 * benchmark's Ethernet type back to its sender through a packet socket on
 * eth0, and prints the interface's packet counters once a second, as the
 * driver's echo self-test does on our side. Compiled -m32 -static for the
 * Linux comparator guest.
 */
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#define BENCH_ETHERTYPE 0x88b5

static unsigned long long counter(const char *name)
{
	char path[96];
	unsigned long long v = 0;
	snprintf(path, sizeof(path), "/sys/class/net/eth0/statistics/%s", name);
	FILE *f = fopen(path, "r");
	if (f) {
		if (fscanf(f, "%llu", &v) != 1)
			v = 0;
		fclose(f);
	}
	return v;
}

static double now(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char **argv)
{
	int seconds = argc > 1 ? atoi(argv[1]) : 60;
	int s = socket(AF_PACKET, SOCK_RAW, htons(BENCH_ETHERTYPE));
	if (s < 0) {
		perror("linux-echo: socket");
		return 1;
	}
	struct sockaddr_ll sll;
	memset(&sll, 0, sizeof(sll));
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(BENCH_ETHERTYPE);
	sll.sll_ifindex = if_nametoindex("eth0");
	if (sll.sll_ifindex == 0 || bind(s, (struct sockaddr *)&sll, sizeof(sll)) < 0) {
		perror("linux-echo: bind eth0");
		return 1;
	}
	printf("linux-echo: ready\n");
	fflush(stdout);
	unsigned char buf[2048], mac[6];
	double next = now() + 1, end = now() + seconds;
	struct pollfd p = { .fd = s, .events = POLLIN };
	while (now() < end) {
		if (poll(&p, 1, 50) > 0) {
			ssize_t n = recv(s, buf, sizeof(buf), 0);
			if (n >= 14) {
				memcpy(mac, buf, 6);
				memcpy(buf, buf + 6, 6);
				memcpy(buf + 6, mac, 6);
				send(s, buf, n, 0);
			}
		}
		if (now() >= next) {
			printf("linux-echo: rx %llu tx %llu\n", counter("rx_packets"),
			    counter("tx_packets"));
			fflush(stdout);
			next += 1;
		}
	}
	printf("linux-echo: done\n");
	return 0;
}
