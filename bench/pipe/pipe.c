/*
 * Pipes between two processes, timed by the guest's own clock:
 * throughput of 64 KiB writes to a child that reads them (the clock stops
 * when the child says it has read everything), and one-byte ping-pong
 * round trips over a pair of pipes. Prints "bench: NAME FIGURE UNIT"
 * lines for tools/bench.sh. The same source builds against the Linux C
 * library for the comparator guest and against our own user runtime.
 */
#include "../guest/bench_ulib.h"
#if __has_include("ulib.h")
int pipe(int fds[2]);
#else
#include <stdio.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#endif

enum { CHUNK = 65536, CHUNKS = 512, ROUNDS = 5000 };

static char buf[CHUNK];

static void
child(int in, int out)
{
	long long left = (long long)CHUNK * CHUNKS;
	while (left > 0) {
		int n = read(in, buf, CHUNK);
		if (n <= 0)
			_exit(1);
		left -= n;
	}
	char c = 'r';
	if (write(out, &c, 1) != 1)
		_exit(1);
	for (int i = 0; i < ROUNDS; i++) {
		if (read(in, &c, 1) != 1 || write(out, &c, 1) != 1)
			_exit(1);
	}
	_exit(0);
}

int
main(void)
{
	console();
	int down[2], up[2];
	if (pipe(down) != 0 || pipe(up) != 0) {
		printf("bench: pipe failed\n");
		return 1;
	}
	int pid = fork();
	if (pid == 0) {
		close(down[1]);
		close(up[0]);
		child(down[0], up[1]);
	}
	close(down[0]);
	close(up[1]);
	long long t0 = now_ns();
	for (int i = 0; i < CHUNKS; i++)
		if (write_all(down[1], buf, CHUNK) != 0)
			return 1;
	char c;
	if (read(up[0], &c, 1) != 1)
		return 1;
	long long t1 = now_ns();
	for (int i = 0; i < ROUNDS; i++) {
		c = 'p';
		if (write(down[1], &c, 1) != 1 || read(up[0], &c, 1) != 1)
			return 1;
	}
	long long t2 = now_ns();
	report_stream_pingpong("pipe", "pipe_stream_64k", "pipe_pingpong_1", CHUNK, CHUNKS, ROUNDS,
	    t0, t1, t2, pid);
	return 0;
}
