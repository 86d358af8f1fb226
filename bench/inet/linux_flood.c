/*
 * The Linux side of the forwarding benchmark, compiled -m32 -static for
 * the comparator guest. Two modes:
 *   linux_flood send IFACE DSTMAC SRCIP DSTIP LEN SECONDS
 *     sends one IPv4/UDP frame of LEN bytes (no CRC) to DSTMAC through a
 *     packet socket as fast as it can for SECONDS, then prints
 *     "linux-flood: sent N in S s";
 *   linux_flood count IFACE SECONDS
 *     prints "linux-flood: rx N" (IFACE's received packets) every second,
 *     and stops two quiet seconds after traffic began, or after SECONDS.
 */
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static unsigned long long rx_packets(const char *ifname)
{
	char path[96];
	unsigned long long v = 0;
	snprintf(path, sizeof(path), "/sys/class/net/%s/statistics/rx_packets", ifname);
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

static unsigned short sum16(const unsigned char *p, int n)
{
	unsigned long s = 0;
	for (int i = 0; i + 1 < n; i += 2)
		s += (p[i] << 8) | p[i + 1];
	while (s >> 16)
		s = (s & 0xffff) + (s >> 16);
	return (unsigned short)~s;
}

static int count(const char *ifname, int seconds)
{
	unsigned long long first = rx_packets(ifname), last = first;
	int quiet = 0;
	printf("linux-flood: rx %llu\n", first);
	fflush(stdout);
	double next = now() + 1;
	for (int i = 0; i < seconds; i++) {
		while (now() < next)
			usleep(10000);
		next += 1;
		unsigned long long v = rx_packets(ifname);
		printf("linux-flood: rx %llu\n", v);
		fflush(stdout);
		if (v != last)
			quiet = 0;
		else if (last != first && ++quiet >= 2)
			break;
		last = v;
	}
	return 0;
}

static int flood(char **argv)
{
	unsigned char frame[1514], mac[6];
	struct in_addr src, dst;
	int len = atoi(argv[6]);
	double seconds = atof(argv[7]);
	if (len < 42 || len > (int)sizeof(frame) ||
	    sscanf(argv[3], "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &mac[0], &mac[1], &mac[2], &mac[3],
		&mac[4], &mac[5]) != 6 || !inet_aton(argv[4], &src) || !inet_aton(argv[5], &dst)) {
		fprintf(stderr, "linux-flood: bad arguments\n");
		return 2;
	}
	int s = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_IP));
	struct sockaddr_ll sll;
	memset(&sll, 0, sizeof(sll));
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(ETH_P_IP);
	sll.sll_ifindex = if_nametoindex(argv[2]);
	sll.sll_halen = 6;
	memcpy(sll.sll_addr, mac, 6);
	if (s < 0 || sll.sll_ifindex == 0) {
		perror("linux-flood: socket");
		return 1;
	}
	/* Only sending: nothing queues on the socket's receive side. */
	int zero = 0;
	setsockopt(s, SOL_SOCKET, SO_RCVBUF, &zero, sizeof(zero));
	memset(frame, 0, sizeof(frame));
	memcpy(frame, mac, 6);
	/* The source MAC: the kernel does not fill it in for SOCK_RAW. */
	{
		char path[96];
		snprintf(path, sizeof(path), "/sys/class/net/%s/address", argv[2]);
		FILE *f = fopen(path, "r");
		if (!f || fscanf(f, "%hhx:%hhx:%hhx:%hhx:%hhx:%hhx", &frame[6], &frame[7],
			      &frame[8], &frame[9], &frame[10], &frame[11]) != 6) {
			fprintf(stderr, "linux-flood: no address for %s\n", argv[2]);
			return 1;
		}
		fclose(f);
	}
	frame[12] = 0x08;
	unsigned char *ip = frame + 14, *udp = ip + 20;
	int iplen = len - 14;
	ip[0] = 0x45;
	ip[2] = (unsigned char)(iplen >> 8);
	ip[3] = (unsigned char)iplen;
	ip[8] = 64;
	ip[9] = 17;
	memcpy(ip + 12, &src, 4);
	memcpy(ip + 16, &dst, 4);
	unsigned short c = sum16(ip, 20);
	ip[10] = (unsigned char)(c >> 8);
	ip[11] = (unsigned char)c;
	udp[0] = 0x13, udp[1] = 0x88;	/* 5000 to the discard port 9 */
	udp[3] = 9;
	udp[4] = (unsigned char)((iplen - 20) >> 8);
	udp[5] = (unsigned char)(iplen - 20);
	unsigned long long sent = 0;
	double start = now(), end = start + seconds;
	while (now() < end)
		for (int i = 0; i < 64; i++)
			if (sendto(s, frame, len, 0, (struct sockaddr *)&sll, sizeof(sll)) == len)
				sent++;
	printf("linux-flood: sent %llu in %.2f s\n", sent, now() - start);
	return 0;
}

int main(int argc, char **argv)
{
	if (argc == 8 && strcmp(argv[1], "send") == 0)
		return flood(argv);
	if (argc == 4 && strcmp(argv[1], "count") == 0)
		return count(argv[2], atoi(argv[3]));
	fprintf(stderr, "usage: linux_flood send IFACE DSTMAC SRCIP DSTIP LEN SECONDS\n"
			"       linux_flood count IFACE SECONDS\n");
	return 2;
}
