/*
 * Local stream sockets between two processes, timed by the guest's own
 * clock: throughput of 64 KiB writes to a child that reads them (the clock
 * stops when the child says it has read everything), and 64-byte ping-pong
 * round trips with the child echoing. Prints "bench: NAME FIGURE UNIT"
 * lines for tools/bench.sh. Optional arguments: the number of 64 KiB
 * writes and of round trips (256 and 2000), for longer profiles. The same source builds against the Linux C
 * library for the comparator guest and against our own user runtime.
 */
#include "bench_ulib.h"
#if __has_include("ulib.h")
#define SYS_socketpair 135
#define AF_UNIX 1
#define SOCK_STREAM 1
static int
socketpair(int domain, int type, int protocol, int sv[2])
{
	return syscall_raw(SYS_socketpair, domain, type, protocol, sv);
}
#else
#include <stdio.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif
#include "bench_prof.h"

enum { CHUNK = 65536, PING = 64 };

static char buf[CHUNK];
static int chunks = 256, rounds = 2000;

static int
count_arg(const char *s, int dflt)
{
	int n = 0;
	if (s == 0 || *s == '\0')
		return dflt;
	for (; *s >= '0' && *s <= '9'; s++)
		n = n * 10 + (*s - '0');
	return *s == '\0' && n > 0 ? n : dflt;
}

static void
child(int s)
{
	long long left = (long long)CHUNK * chunks;
	while (left > 0) {
		int n = read(s, buf, CHUNK);
		if (n <= 0)
			_exit(1);
		left -= n;
	}
	char c = 'r';
	if (write(s, &c, 1) != 1)
		_exit(1);
	for (int i = 0; i < rounds; i++)
		if (read_full(s, buf, PING) != 0 || write_all(s, buf, PING) != 0)
			_exit(1);
	_exit(0);
}

int
main(int argc, char **argv)
{
	console();
	if (argc > 1)
		chunks = count_arg(argv[1], chunks);
	if (argc > 2)
		rounds = count_arg(argv[2], rounds);
	/* With /etc/profile_stream in the root, 4096 writes under the
	 * profiler. */
	int profile = profile_wanted("/etc/profile_stream");
	if (profile)
		chunks = 4096;
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
		printf("bench: socketpair failed\n");
		return 1;
	}
	int pid = fork();
	if (pid == 0) {
		close(sv[0]);
		child(sv[1]);
	}
	close(sv[1]);
	if (profile)
		profile_start();
	long long t0 = now_ns();
	for (int i = 0; i < chunks; i++)
		if (write_all(sv[0], buf, CHUNK) != 0)
			return 1;
	char c;
	if (read(sv[0], &c, 1) != 1)
		return 1;
	long long t1 = now_ns();
	if (profile)
		profile_dump();
	for (int i = 0; i < rounds; i++)
		if (write_all(sv[0], buf, PING) != 0 || read_full(sv[0], buf, PING) != 0)
			return 1;
	long long t2 = now_ns();
	report_stream_pingpong("local_socket", "local_stream_64k", "local_pingpong_64", CHUNK,
	    chunks, rounds, t0, t1, t2, pid);
	return 0;
}
