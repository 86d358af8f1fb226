/*
 * Local stream sockets seen by a user program, timed by the guest's own
 * clock: throughput of 64 KiB writes to a peer process that reads them,
 * and 64-byte ping-pong round trips with a peer that echoes them.
 * Prints "bench: NAME FIGURE UNIT" lines for tools/bench.sh.
 */
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

enum { CHUNK = 65536, CHUNKS = 256, ROUNDS = 2000, PING = 64 };

static double
now_s(void)
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

static int
read_full(int fd, char *buf, int len)
{
	int got = 0;
	while (got < len) {
		ssize_t n = read(fd, buf + got, len - got);
		if (n <= 0)
			return -1;
		got += n;
	}
	return got;
}

int
main(void)
{
	static char buf[CHUNK];
	int sv[2];
	if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) {
		perror("socketpair");
		return 1;
	}
	pid_t pid = fork();
	if (pid == 0) {
		close(sv[0]);
		long long left = (long long)CHUNK * CHUNKS;
		while (left > 0) {
			ssize_t n = read(sv[1], buf, CHUNK);
			if (n <= 0)
				_exit(1);
			left -= n;
		}
		for (int i = 0; i < ROUNDS; i++) {
			if (read_full(sv[1], buf, PING) < 0)
				_exit(1);
			if (write(sv[1], buf, PING) != PING)
				_exit(1);
		}
		_exit(0);
	}
	close(sv[1]);
	double t0 = now_s();
	for (int i = 0; i < CHUNKS; i++)
		if (write(sv[0], buf, CHUNK) != CHUNK)
			return 1;
	double t1 = now_s();
	for (int i = 0; i < ROUNDS; i++) {
		if (write(sv[0], buf, PING) != PING || read_full(sv[0], buf, PING) < 0)
			return 1;
	}
	double t2 = now_s();
	waitpid(pid, NULL, 0);
	printf("bench: local_stream_64k %.0f MiB/s\n",
	    (double)CHUNK * CHUNKS / (t1 - t0) / (1024 * 1024));
	printf("bench: local_pingpong_64 %.0f round-trips/s\n", ROUNDS / (t2 - t1));
	return 0;
}
