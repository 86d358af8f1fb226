/*
 * The Linux side of the VLAN-unit benchmark.
 *   linux_vlan_count run CMD ARGS...   runs the command and prints its span
 *   linux_vlan_count count IFACE      counts the frames IFACE receives: the
 *       span from the first counted to the last, done once a second passed
 *       without one (the same rule our kernel's side follows)
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>
#include <sys/wait.h>

static long long
now_us(void)
{
	struct timespec t;
	clock_gettime(CLOCK_MONOTONIC, &t);
	return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

static long long
rx_packets(const char *iface)
{
	char path[128];
	snprintf(path, sizeof path, "/sys/class/net/%s/statistics/rx_packets", iface);
	FILE *f = fopen(path, "r");
	long long n = -1;
	if (f != NULL) {
		if (fscanf(f, "%lld", &n) != 1)
			n = -1;
		fclose(f);
	}
	return n;
}

int
main(int argc, char **argv)
{
	if (argc >= 3 && strcmp(argv[1], "run") == 0) {
		long long t0 = now_us();
		pid_t pid = fork();
		if (pid == 0) {
			execvp(argv[2], argv + 2);
			_exit(127);
		}
		int st = 0;
		waitpid(pid, &st, 0);
		printf("linux_vlan_count: run status %d in %lld us\n", WEXITSTATUS(st),
		    now_us() - t0);
		return 0;
	}
	if (argc == 3 && strcmp(argv[1], "count") == 0) {
		long long n0 = rx_packets(argv[2]), n = n0, first = 0, last = 0;
		if (n0 < 0) {
			printf("linux_vlan_count: no %s\n", argv[2]);
			return 1;
		}
		printf("linux_vlan_count: counting\n");
		fflush(stdout);
		for (;;) {
			usleep(1000);
			long long t = now_us(), c = rx_packets(argv[2]);
			if (c != n) {
				if (n == n0)
					first = t;
				last = t;
				n = c;
			} else if (n != n0 && t - last > 1000000) {
				break;
			}
		}
		printf("linux_vlan_count: %lld over %lld us\n", n - n0, last - first);
		return 0;
	}
	fprintf(stderr, "usage: linux_vlan_count run CMD... | count IFACE\n");
	return 2;
}
