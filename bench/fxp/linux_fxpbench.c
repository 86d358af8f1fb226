/*
 * The Linux side of the 8255x benchmark: the same frames as our
 * ufxpbench, through a packet socket on eth0 (the e100 driver), timed by
 * the guest's clock, with the same lines. Compiled -m32 -static for the
 * Linux comparator guest.
 */
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#define BENCH_ETHERTYPE 0x88b5
#ifndef PACKET_IGNORE_OUTGOING
#define PACKET_IGNORE_OUTGOING 23
#endif

static long long now_us(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (long long)ts.tv_sec * 1000000 + ts.tv_nsec / 1000;
}

int main(void)
{
	int s = socket(AF_PACKET, SOCK_RAW, htons(BENCH_ETHERTYPE));
	struct sockaddr_ll sll;
	memset(&sll, 0, sizeof(sll));
	sll.sll_family = AF_PACKET;
	sll.sll_protocol = htons(BENCH_ETHERTYPE);
	sll.sll_ifindex = if_nametoindex("eth0");
	int one = 1;
	if (s < 0 || bind(s, (struct sockaddr *)&sll, sizeof(sll)) < 0 ||
	    setsockopt(s, SOL_PACKET, PACKET_IGNORE_OUTGOING, &one, sizeof(one)) < 0) {
		perror("fxpbench: packet socket on eth0");
		return 1;
	}
	printf("fxpbench: ready\n");
	fflush(stdout);
	static unsigned char frame[1514], buf[2048];
	static const int sizes[2] = {60, 1514};
	for (int i = 0; i < 2; i++) {
		int size = sizes[i];
		memcpy(frame, "\x02\x00\x00\x00\x00\x99\x02\x00\x00\x00\x00\x42\x88\xb5", 14);
		for (int k = 14; k < size; k++)
			frame[k] = (unsigned char)k;
		long long t0 = now_us(), t = t0;
		long n = 0;
		while (t - t0 < 2000000) {
			if (send(s, frame, size, 0) == size)
				n++;
			t = now_us();
		}
		printf("fxpbench: tx %d frames %ld usec %lld\n", size, n, t - t0);
		while (recv(s, buf, sizeof(buf), MSG_DONTWAIT) > 0)
			;
		printf("fxpbench: ready rx %d\n", size);
		fflush(stdout);
		struct pollfd p = {.fd = s, .events = POLLIN};
		poll(&p, 1, 60000);
		long got = 0;
		t0 = now_us();
		t = t0;
		while (t - t0 < 3000000) {
			if (poll(&p, 1, 200) > 0 && recv(s, buf, sizeof(buf), 0) > 0)
				got++;
			t = now_us();
		}
		printf("fxpbench: rx %d frames %ld usec %lld\n", size, got, t - t0);
		fflush(stdout);
	}
	printf("fxpbench: done\n");
	return 0;
}
