/*
 * The Linux side of rtsock_routes.c: the same runs through raw netlink.
 * For each count N given as an argument (default 100000), N IPv4 host
 * routes of type blackhole are added to the main table in batches of
 * 1,024 messages per send, the table is dumped, and the routes are deleted
 * again in batches. A child process subscribed to the IPv4 route group,
 * with a large receive buffer, counts every change until the marker route
 * after the adds and after the deletes; a receive overrun is counted as
 * loss. Prints the same "bench: NAME FIGURE UNIT" lines.
 */
#include "../guest/bench_ulib.h"
#include <errno.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/sysinfo.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#define BATCH 1024

/* The members take 16, 12, 4 and 4 bytes, so a request is 36 bytes with no padding. That already
   meets netlink's 4-byte alignment, which lets an array of these go out as one buffer of
   back-to-back messages. */
struct rtreq {
	struct nlmsghdr nh;
	struct rtmsg rt;
	struct rtattr dst_attr;
	unsigned char dst[4];
};

/* The extra slot is for the marker: with n = 2048 the second batch holds 1,024 routes and the
   marker as well. */
static struct rtreq batch[BATCH + 1];
static char rbuf[1 << 16];

static unsigned long long
free_bytes(void)
{
	struct sysinfo si;
	if (sysinfo(&si) != 0)
		return 0;
	return (unsigned long long)si.freeram * si.mem_unit;
}

static void
route_of(struct rtreq *q, int type, unsigned int i, int marker, unsigned int seq)
{
	memset(q, 0, sizeof *q);
	q->nh.nlmsg_len = sizeof *q;
	q->nh.nlmsg_type = type;
	/* NLM_F_EXCL has the kernel refuse an add whose route already exists. NLM_F_ACK is not set, so
	   only refused requests are answered. */
	q->nh.nlmsg_flags = NLM_F_REQUEST | (type == RTM_NEWROUTE ? NLM_F_CREATE | NLM_F_EXCL : 0);
	q->nh.nlmsg_seq = seq;
	q->rt.rtm_family = AF_INET;
	q->rt.rtm_dst_len = 32;
	q->rt.rtm_table = RT_TABLE_MAIN;
	q->rt.rtm_protocol = RTPROT_STATIC;
	q->rt.rtm_scope = RT_SCOPE_UNIVERSE;
	q->rt.rtm_type = RTN_BLACKHOLE;
	q->dst_attr.rta_len = RTA_LENGTH(4);
	q->dst_attr.rta_type = RTA_DST;
	/* The low 24 bits of i fill the last three bytes: i = 66051 (0x010203) gives 10.1.2.3. From
	   2^24 on the addresses would repeat. The marker's first byte, 11, keeps it apart from them
	   all. */
	q->dst[0] = marker ? 11 : 10;
	q->dst[1] = (unsigned char)(i >> 16);
	q->dst[2] = (unsigned char)(i >> 8);
	q->dst[3] = (unsigned char)i;
}

/* Errors the kernel sent back for the requests so far. */
static unsigned int
drain_errors(int s)
{
	unsigned int errors = 0;
	for (;;) {
		/* The kernel handles route requests inside send, so their errors are already queued here
		   and an empty queue ends the loop without waiting. */
		int n = recv(s, rbuf, sizeof rbuf, MSG_DONTWAIT);
		if (n <= 0)
			return errors;
		for (struct nlmsghdr *h = (struct nlmsghdr *)rbuf; NLMSG_OK(h, (unsigned)n);
		     h = NLMSG_NEXT(h, n))
			if (h->nlmsg_type == NLMSG_ERROR &&
			    ((struct nlmsgerr *)NLMSG_DATA(h))->error != 0)
				errors++;
	}
}

/* Adds or deletes routes 0..n-1, then the marker; refused requests. */
static unsigned int
batches(int s, int type, unsigned int n)
{
	unsigned int errors = 0;
	/* With n = 2500 the sends carry 1,024, 1,024 and 453 messages, the last being 452 routes and
	   the marker. The marker must come last, since the reader stops counting at it. */
	for (unsigned int b = 0; b <= n; b += BATCH) {
		unsigned int k = 0;
		for (unsigned int i = b; i < n && i < b + BATCH; i++)
			route_of(&batch[k++], type, i, 0, i);
		if (b + BATCH >= n)
			route_of(&batch[k++], type, 0, 1, n);
		if (send(s, batch, k * sizeof batch[0], 0) != (ssize_t)(k * sizeof batch[0]))
			errors += k;
		errors += drain_errors(s);
		if (b + BATCH >= n)
			break;
	}
	return errors;
}

static int
dst_first_byte(struct nlmsghdr *h)
{
	struct rtmsg *rt = NLMSG_DATA(h);
	int len = RTM_PAYLOAD(h);
	/* A default route carries no destination attribute and so ends in the -1 below. */
	for (struct rtattr *a = RTM_RTA(rt); RTA_OK(a, len); a = RTA_NEXT(a, len))
		if (a->rta_type == RTA_DST)
			return ((unsigned char *)RTA_DATA(a))[0];
	return -1;
}

static void
reader(int ctl)
{
	int s = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	int size = 256 << 20;
	setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
	struct sockaddr_nl sa = {.nl_family = AF_NETLINK, .nl_groups = RTMGRP_IPV4_ROUTE};
	if (s < 0 || bind(s, (struct sockaddr *)&sa, sizeof sa) != 0)
		_exit(1);
	char c = 'r';
	/* Sent only once bind has joined the group; run waits for this byte before adding, or the
	   first changes could go unseen. */
	write(ctl, &c, 1);
	/* RTM_NEWROUTE and RTM_DELROUTE are consecutive values, so this makes one pass for the adds
	   and one for the deletes. */
	for (int want = RTM_NEWROUTE; want <= RTM_DELROUTE; want++) {
		unsigned int seen = 0, overruns = 0;
		int done = 0;
		while (!done) {
			int n = recv(s, rbuf, sizeof rbuf, 0);
			/* The kernel dropped notifications, but the socket stays usable; the dropped routes
			   show up as a lower seen. */
			if (n < 0 && errno == ENOBUFS) {
				overruns++;
				continue;
			}
			if (n <= 0)
				_exit(2);
			for (struct nlmsghdr *h = (struct nlmsghdr *)rbuf; NLMSG_OK(h, (unsigned)n);
			     h = NLMSG_NEXT(h, n)) {
				if (h->nlmsg_type != want)
					continue;
				int b = dst_first_byte(h);
				if (b == 11)
					done = 1;
				else
					seen += b == 10;
			}
		}
		long long t = now_ns();
		/* The count goes before the time; run reads them in this order. */
		write(ctl, &seen, sizeof seen);
		write(ctl, &t, sizeof t);
		if (overruns)
			printf("rtsbench: reader overruns %u\n", overruns);
	}
	_exit(0);
}

static int
dump(unsigned int *routes)
{
	/* A socket of its own keeps the dump's replies apart from the errors batches collects. */
	int s = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	struct {
		struct nlmsghdr nh;
		struct rtmsg rt;
	} q;
	memset(&q, 0, sizeof q);
	q.nh.nlmsg_len = sizeof q;
	q.nh.nlmsg_type = RTM_GETROUTE;
	q.nh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
	q.rt.rtm_family = AF_INET;
	if (s < 0 || send(s, &q, sizeof q, 0) != sizeof q)
		return -1;
	*routes = 0;
	for (;;) {
		int n = recv(s, rbuf, sizeof rbuf, 0);
		if (n <= 0)
			return -1;
		for (struct nlmsghdr *h = (struct nlmsghdr *)rbuf; NLMSG_OK(h, (unsigned)n);
		     h = NLMSG_NEXT(h, n)) {
			if (h->nlmsg_type == NLMSG_DONE) {
				close(s);
				return 0;
			}
			if (h->nlmsg_type == RTM_NEWROUTE && dst_first_byte(h) == 10)
				(*routes)++;
		}
	}
}

static unsigned int
rate(unsigned int n, long long ns)
{
	/* The product needs 64 bits: 100000 routes in 250000000 ns pass through 10^14 to give 400000
	   routes/s. */
	return (unsigned int)((long long)n * 1000000000LL / (ns > 0 ? ns : 1));
}

static void
run(unsigned int n)
{
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0)
		return;
	int pid = fork();
	if (pid == 0) {
		close(sv[0]);
		reader(sv[1]);
	}
	/* With this copy closed, a reader that exits early gives end of file instead of blocking the
	   reads below. */
	close(sv[1]);
	char c;
	int s = socket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
	if (s < 0 || read(sv[0], &c, 1) != 1) {
		printf("bench: reader did not start\n");
		return;
	}
	unsigned long long free0 = free_bytes();
	long long t0 = now_ns();
	unsigned int add_err = batches(s, RTM_NEWROUTE, n);
	long long t1 = now_ns();
	unsigned int seen_add = 0, seen_del = 0;
	long long tp_add = 0, tp_del = 0;
	int ok = read_full(sv[0], &seen_add, sizeof seen_add) == 0 &&
	    read_full(sv[0], &tp_add, sizeof tp_add) == 0;
	/* Sampled after the reader has reached the marker, so that notifications still queued for it
	   are not counted as route memory. */
	unsigned long long free1 = free_bytes();
	unsigned int dumped = 0;
	long long t2 = now_ns();
	int dok = dump(&dumped);
	long long t3 = now_ns();
	long long t4 = now_ns();
	unsigned int del_err = batches(s, RTM_DELROUTE, n);
	long long t5 = now_ns();
	ok = ok && read_full(sv[0], &seen_del, sizeof seen_del) == 0 &&
	    read_full(sv[0], &tp_del, sizeof tp_del) == 0;
	int status = -1;
	waitpid(pid, &status, 0);
	close(sv[0]);
	close(s);
	printf("bench: rt_install_%u %u routes/s\n", n, rate(n, t1 - t0));
	/* Timed from the first add to the reader's sight of the marker, so it includes the writer's
	   time. */
	printf("bench: rt_publish_add_%u %u routes/s\n", n, rate(seen_add, tp_add - t0));
	printf("bench: rt_dump_%u %u routes/s\n", n, dok == 0 ? rate(dumped, t3 - t2) : 0);
	printf("bench: rt_delete_%u %u routes/s\n", n, rate(n, t5 - t4));
	printf("bench: rt_publish_delete_%u %u routes/s\n", n, rate(seen_del, tp_del - t4));
	printf("bench: rt_memory_%u %u bytes/route\n", n,
	    free0 > free1 ? (unsigned int)((free0 - free1) / n) : 0);
	printf("bench: rt_lost_%u %u routes\n", n, (n - seen_add) + (n - seen_del));
	printf("rtsbench: %u routes: add errors %u delete errors %u dumped %u published %u/%u "
	    "reader %d status %x\n", n, add_err, del_err, dumped, seen_add, seen_del, ok, status);
	fflush(stdout);
}

int
main(int argc, char **argv)
{
	/* Unbuffered, so the forked reader inherits no pending text and its overrun line survives
	   _exit. */
	setvbuf(stdout, NULL, _IONBF, 0);
	if (argc < 2)
		run(100000);
	for (int i = 1; i < argc; i++)
		run((unsigned int)strtoul(argv[i], NULL, 10));
	printf("bench: rtsock_routes done\n");
	return 0;
}
