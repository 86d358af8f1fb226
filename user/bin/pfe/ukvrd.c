/*
 * The replicating daemon of the network test bench, process 1 on each
 * routing engine: on the master it opens a TCP session (or a connected UDP
 * socket) to an outside peer, registers it and replicates it to the
 * backup through the routing socket's type-80 requests; on the backup it
 * splits the session into the snoop pair and reads both directions; at a
 * switchover it merges the pair and carries the session on.
 *
 * At start it sets up each port of the loader variables ukvrd.0,
 * ukvrd.1 ... ("em0,0,10.0.0.4/24,1", as uifaddr takes them), prints
 * "ukvrd: ready N" and listens for every replication event, printing each
 * but the transport's message traces (14 and 15) as "ukvrd: event N pri
 * 0x... sec 0x... status S" (the handle fields as they came, read
 * big-endian). Commands, one a line:
 *   sysctl NAME [N]      "ukvrd: sysctl NAME V" (set to N first)
 *   port SPEC            one more port or address, as at start
 *   connect ADDR PORT    a TCP session: "ukvrd: connect error E"
 *   udp ADDR PORT        a connected UDP socket: "ukvrd: udp error E"
 *   register             "ukvrd: register error E handle H"
 *   replicate H          towards the backup's handle H: "ukvrd: replicate H error E"
 *   halfduplex           "ukvrd: halfduplex error E"
 *   unreplicate          "ukvrd: unreplicate error E"
 *   release              gives the registration up: "ukvrd: release error E"
 *   split H KIND [I O]   on the backup, for the master's handle H, KIND tcp
 *                        or udp: "ukvrd: split error E handle H rfd R sfd S
 *                        master M" (M the master's handle as read); the
 *                        streams it reads begin at the session's
 *                        positions I (from the peer) and O (to it), 0 unless given
 *   merge                drains the send snoop socket, merges the pair:
 *                        "ukvrd: merge error E fd F out O", then
 *                        "ukvrd: merge took T us"
 *   pairclose            closes the snoop pair: "ukvrd: pairclose error E"
 *   stream on|off        reads the session and writes the counter stream
 *                        (one chunk a turn), or stops both
 *   finish               half-closes the session once everything is written
 *   report               "ukvrd: report out O in I snoop S bad B eof F"
 *   bulk N               (benchmark, an echoing peer) N bytes out while
 *                        the echo comes back: "ukvrd: bulk N us T sent S got G"
 *   rr N SIZE            N writes of SIZE bytes, each awaiting its echo:
 *                        "ukvrd: rr N size SIZE mean M min L max H" (us)
 *   end                  writes one more piece of the stream and closes
 *                        the session at once: "ukvrd: end out O close error E"
 *   close                closes the session's descriptor
 *   run PROG ARGS...     starts /sbin/PROG beside the daemon (up to 8
 *                        arguments): "ukvrd: run PROG pid P"; when it
 *                        ends, "ukvrd: child P status S"
 * The session's data both ways is the stream of 32-bit big-endian counters
 * 0, 1, 2 ...: every byte read is checked against it (on the backup both
 * the peer's stream and, from the send snoop socket, the master's), so a
 * byte lost, doubled or out of order shows as "bad". A datagram session
 * sends one counter word per datagram. After a merge the new master goes
 * on writing where the old one's replicated stream stopped.
 */
#include "rtsc_port.h"
#include "rtsock_client.h"
#include "ukvr_msg.h"
#include "unet.h"

#define SYS_select 93
#define SYS_fcntl 92
#define F_SETFL 4
#define O_NONBLOCK 4
#define SOL_ROUTE 17
#define ROUTE_FLAGS 1
#define ROUTE_SUBTYPES 9
#define EAGAIN 35
#define EINVAL 22
#define CHUNK 512

struct tv {
	long sec, usec;
};

static int rts = -1;
static unsigned int rts_seq = 1;
static int kind = SOCK_STREAM;

/* The session: on the master its socket; on the backup the twin (rfd)
 * and the send snoop socket (sfd) until the merge makes rfd the session. */
static int sfd = -1, rfd = -1;
static unsigned long long handle = ~0ull;
static int streaming, finishing, finished;
/* Counter-stream positions: bytes written, read from the peer, read
 * from the send snoop socket. */
static unsigned int out_pos, in_pos, snoop_pos, bad, eof;

static void
pause_ms(int ms)
{
	struct tv t = {ms / 1000, (ms % 1000) * 1000};
	syscall_raw(SYS_select, 0, 0, 0, 0, &t);
}

static int
parse_ipv4(const char *s, unsigned int *out)
{
	unsigned int a = 0;
	for (int i = 0; i < 4; i++) {
		unsigned int v;
		const char *e = rtsc_number(s, &v);
		if (e == 0 || v > 255 || (i < 3 && *e != '.') || (i == 3 && *e))
			return -1;
		a = a << 8 | v;
		s = e + 1;
	}
	*out = htonl(a);
	return 0;
}

static int
parse_hex64(const char *s, unsigned long long *out)
{
	if (s[0] == '0' && s[1] == 'x')
		s += 2;
	unsigned long long v = 0;
	int n = 0;
	for (; *s; s++, n++) {
		int d = *s >= '0' && *s <= '9' ? *s - '0' : *s >= 'a' && *s <= 'f' ? *s - 'a' + 10 : -1;
		if (d < 0 || n >= 16)
			return -1;
		v = v << 4 | (unsigned)d;
	}
	*out = v;
	return n ? 0 : -1;
}

/* v as 0x and 16 hex digits in t (19 bytes), for a line printed in one
 * write: the kernel's own lines on the console cannot split it. */
static const char *
hex64(char *t, unsigned long long v)
{
	t[0] = '0';
	t[1] = 'x';
	for (int i = 0; i < 16; i++)
		t[2 + i] = "0123456789abcdef"[(v >> (60 - 4 * i)) & 0xf];
	t[18] = 0;
	return t;
}

/* The counter-stream byte at position p. */
static unsigned char
stream_byte(unsigned int p)
{
	unsigned int w = p / 4;
	return (unsigned char)(w >> (8 * (3 - p % 4)));
}

/* Checks n bytes read at *pos against the stream. */
static void
check_bytes(const unsigned char *b, int n, unsigned int *pos, const char *what)
{
	for (int i = 0; i < n; i++, (*pos)++)
		if (b[i] != stream_byte(*pos)) {
			if (bad++ < 4)
				printf("ukvrd: bad %s byte at %u: %u, not %u\n", what, *pos, b[i],
				    stream_byte(*pos));
		}
}

/* One type-80 request; the reply (for the reading operations) in reply. */
static int
request(int op, unsigned int code, int a1, int a2, unsigned long long pri,
    unsigned long long sec, unsigned char *reply)
{
	unsigned char m[80];
	ukvr_msg(m, op, code, a1, a2, ++rts_seq, pri, sec);
	if (write(rts, m, sizeof(m)) != (int)sizeof(m))
		return errno;
	if (reply == 0)
		return 0;
	/* The reply carries our sequence number; events may come first. */
	for (int tries = 0; tries < 64; tries++) {
		unsigned char r[256];
		int n = read(rts, r, sizeof r);
		if (n < 80)
			return n < 0 ? errno : EINVAL;
		unsigned int seq;
		memcpy(&seq, r + 12, 4);
		if (r[5] == 80 && seq == rts_seq) {
			memcpy(reply, r, 80);
			return 0;
		}
		if (r[5] == 80) {
			unsigned int ev;
			memcpy(&ev, r + 28, 4);
			printf("ukvrd: event %u (early)\n", ev);
		}
	}
	return EINVAL;
}

static unsigned long long
be64_at(const unsigned char *p)
{
	unsigned long long v = 0;
	for (int i = 0; i < 8; i++)
		v = v << 8 | p[i];
	return v;
}

static int
get_int(const char *name, int *v)
{
	size_t len = sizeof(*v);
	return sysctlbyname(name, v, &len, 0, 0) == 0 ? 0 : errno;
}

/* Prints the replication events queued on the routing socket. */
static void
events(void)
{
	unsigned char r[256];
	for (;;) {
		int n = recvfrom(rts, r, sizeof r, MSG_DONTWAIT, 0, 0);
		if (n < 80)
			return;
		if (r[5] != 80)
			continue;
		unsigned int ev, status;
		memcpy(&ev, r + 28, 4);
		memcpy(&status, r + 72, 4);
		char a[19], b[19];
		printf("ukvrd: event %u pri %s sec %s status %u\n", ev, hex64(a, be64_at(r + 52)),
		    hex64(b, be64_at(r + 60)), status);
	}
}

/* The next piece of the counter stream in b (CHUNK bytes): its length. */
static int
next_chunk(unsigned char *b)
{
	int n = kind == SOCK_DGRAM ? 4 : CHUNK - (int)(out_pos % 4);
	for (int i = 0; i < n; i++)
		b[i] = stream_byte(out_pos + (unsigned)i);
	return n;
}

static void
write_turn(void)
{
	if (rfd >= 0 && sfd >= 0)
		return;		/* a snoop pair is never written */
	int s = sfd >= 0 ? sfd : rfd;
	if (s < 0 || finished || !(streaming || finishing))
		return;
	unsigned char b[CHUNK];
	int n = next_chunk(b);
	if (finishing) {
		shutdown(s, 1);
		finished = 1;
		printf("ukvrd: finished out %u\n", out_pos);
		return;
	}
	int w = sendto(s, b, (size_t)n, MSG_DONTWAIT, 0, 0);
	if (w > 0)
		out_pos += (unsigned)w;
	else if (errno != EAGAIN && w < 0) {
		printf("ukvrd: write error %d at %u\n", errno, out_pos);
		streaming = 0;
	}
}

/* Reads what the socket holds (a bounded number of reads a turn): 1 when
 * anything came. */
static int
read_from(int s, unsigned int *pos, const char *what)
{
	static unsigned char b[16384];
	int got = 0;
	for (int turns = 0; s >= 0 && turns < 64; turns++) {
		int n = recvfrom(s, b, sizeof b, MSG_DONTWAIT, 0, 0);
		if (n > 0) {
			check_bytes(b, n, pos, what);
			got = 1;
			continue;
		}
		if (n == 0 && kind == SOCK_STREAM && !eof) {
			eof = 1;
			printf("ukvrd: %s eof at %u\n", what, *pos);
		} else if (n < 0 && errno != EAGAIN && errno != 0) {
			printf("ukvrd: %s read error %d at %u\n", what, errno, *pos);
			pause_ms(200);
		}
		return got;
	}
	return got;
}

static int
read_turn(void)
{
	/* A session is read once it streams, so that what the peer sent
	 * before replication started waits in the socket for the
	 * handshake to copy; a snoop pair is read from its split on. */
	if (rfd >= 0 && sfd >= 0)
		return read_from(rfd, &in_pos, "in") | read_from(sfd, &snoop_pos, "snoop");
	if (streaming || finishing)
		return read_from(sfd >= 0 ? sfd : rfd, &in_pos, "in");
	return 0;
}

static void
report(void)
{
	printf("ukvrd: report out %u in %u snoop %u bad %u eof %u\n", out_pos, in_pos, snoop_pos,
	    bad, eof);
}

/* A new session, or a new snoop pair whose streams begin at the given
 * positions of the session's two directions. */
static void
restart(unsigned int in, unsigned int out)
{
	in_pos = in;
	snoop_pos = out;
	out_pos = 0;
	streaming = finishing = finished = 0;
	eof = 0;
}

static int
open_session(char *rest, int type)
{
	unsigned int addr, port;
	char *a = next_word(&rest), *p = next_word(&rest);
	if (parse_ipv4(a, &addr) != 0 || !rtsc_number(p, &port) || port > 65535)
		return EINVAL;
	int s = socket(AF_INET, type, 0);
	if (s < 0)
		return errno;
	struct sockaddr_in to = sin_make(addr, (unsigned short)port);
	if (connect(s, &to, sizeof to) != 0) {
		int e = errno;
		close(s);
		return e;
	}
	kind = type;
	sfd = s;
	rfd = -1;
	restart(0, 0);
	return 0;
}

/* The session's descriptor on the master (or after the merge). */
static int
session(void)
{
	return sfd >= 0 && rfd < 0 ? sfd : rfd >= 0 && sfd < 0 ? rfd : -1;
}

static unsigned int
usec_since(const struct timeval_u *t0)
{
	struct timeval_u t1;
	gettimeofday(&t1, 0);
	return (unsigned)((t1.tv_sec - t0->tv_sec) * 1000000 + (t1.tv_usec - t0->tv_usec));
}

/* The benchmark's transfer against an echoing peer: n bytes out while the
 * echo comes back, as fast as the session takes them. */
static void
bulk(unsigned int n)
{
	static unsigned char b[8192];
	int s = session();
	unsigned int sent = 0, got = 0;
	struct timeval_u t0;
	gettimeofday(&t0, 0);
	while (s >= 0 && got < n) {
		if (sent < n) {
			unsigned int want = n - sent < sizeof b ? n - sent : sizeof b;
			int w = sendto(s, b, want, MSG_DONTWAIT, 0, 0);
			if (w > 0)
				sent += (unsigned)w;
			else if (w < 0 && errno != EAGAIN)
				break;
		}
		int r = recvfrom(s, b, sizeof b, MSG_DONTWAIT, 0, 0);
		if (r > 0)
			got += (unsigned)r;
		else if (r == 0 || errno != EAGAIN)
			break;
	}
	printf("ukvrd: bulk %u us %u sent %u got %u\n", n, usec_since(&t0), sent, got);
}

/* count writes of size bytes, each answered by its echo before the next:
 * the time of each from the write to the whole echo. */
static void
round_trips(unsigned int count, unsigned int size)
{
	static unsigned char b[8192];
	int s = session();
	if (size > sizeof b)
		size = sizeof b;
	unsigned int total = 0, lo = ~0u, hi = 0, done = 0;
	for (; s >= 0 && done < count; done++) {
		struct timeval_u t0;
		gettimeofday(&t0, 0);
		if (write(s, b, size) != (int)size)
			break;
		unsigned int got = 0;
		while (got < size) {
			int r = read(s, b, size - got);
			if (r <= 0)
				break;
			got += (unsigned)r;
		}
		if (got < size)
			break;
		unsigned int us = usec_since(&t0);
		total += us;
		lo = us < lo ? us : lo;
		hi = us > hi ? us : hi;
	}
	printf("ukvrd: rr %u size %u mean %u min %u max %u\n", done, size,
	    done ? total / done : 0, done ? lo : 0, hi);
}

#define RUN_ARGS 8

/* Starts /sbin/PROG with the words of rest as its arguments, without
 * waiting: the daemon keeps serving its session meanwhile. The child
 * gets the console and none of the daemon's sockets. */
static void
run_program(char *rest)
{
	static char path[64];
	char *argv[RUN_ARGS + 2];
	int argc = 0;
	while (*rest && argc < RUN_ARGS + 1)
		argv[argc++] = next_word(&rest);
	argv[argc] = 0;
	size_t n = argc > 0 ? strlen(argv[0]) : 0;
	int slash = 0;
	for (size_t i = 0; i < n; i++)
		slash |= argv[0][i] == '/';
	/* A name of /sbin only: no path climbs out of it. */
	if (argc == 0 || *rest || n == 0 || n + 7 > sizeof path || slash) {
		printf("ukvrd: refused \"run\"\n");
		return;
	}
	memcpy(path, "/sbin/", 6);
	memcpy(path + 6, argv[0], n + 1);
	int pid = fork();
	if (pid == 0) {
		for (int fd = 3; fd < 64; fd++)
			(void)close(fd);
		execve(path, argv, environ);
		printf("ukvrd: run %s exec error %d\n", argv[0], errno);
		_exit(127);
	}
	printf("ukvrd: run %s pid %d\n", argv[0], pid < 0 ? -errno : pid);
}

/* Children that ended, each once. */
static void
reap(void)
{
	int status, pid;
	while ((pid = waitpid(-1, &status, WNOHANG)) > 0)
		printf("ukvrd: child %d status %d\n", pid, WEXITSTATUS(status));
}

static void
command(char *line)
{
	char *rest = line;
	char *cmd = next_word(&rest);
	unsigned char r[80];
	if (strcmp(cmd, "sysctl") == 0 && *rest) {
		char *name = next_word(&rest), *n = next_word(&rest);
		unsigned int v;
		int e = 0, got = -1;
		if (*n) {
			int neg = *n == '-';
			if (!rtsc_number(n + neg, &v)) {
				printf("ukvrd: refused \"sysctl %s\"\n", name);
				return;
			}
			int set = neg ? -(int)v : (int)v;
			e = sysctlbyname(name, 0, 0, &set, sizeof set) == 0 ? 0 : errno;
		}
		if (e == 0)
			e = get_int(name, &got);
		if (e != 0)
			printf("ukvrd: refused sysctl %s error %d\n", name, e);
		else
			printf("ukvrd: sysctl %s %d\n", name, got);
	} else if (strcmp(cmd, "port") == 0 && *rest) {
		(void)rtsc_port_setup(rts, next_word(&rest), rts_seq, "ukvrd");
		rts_seq += 4;
	} else if (strcmp(cmd, "connect") == 0 || strcmp(cmd, "udp") == 0) {
		int e = open_session(rest, cmd[0] == 'u' ? SOCK_DGRAM : SOCK_STREAM);
		printf("ukvrd: %s error %d\n", cmd, e);
	} else if (strcmp(cmd, "register") == 0) {
		int e = request(8, 0, session(), 0, ~0ull, ~0ull, r);
		if (e == 0)
			handle = be64_at(r + 52);
		char h[19];
		printf("ukvrd: register error %d handle %s\n", e, hex64(h, e == 0 ? handle : ~0ull));
	} else if (strcmp(cmd, "replicate") == 0) {
		unsigned long long other = ~0ull;
		int e = parse_hex64(next_word(&rest), &other) != 0 ? EINVAL :
		    request(1, 2, session(), 0, handle, other, 0);
		/* The handle as it was read: a console that lost a character
		 * shows here. */
		char h[19];
		printf("ukvrd: replicate %s error %d\n", hex64(h, other), e);
	} else if (strcmp(cmd, "halfduplex") == 0) {
		printf("ukvrd: halfduplex error %d\n", request(2, 4, session(), 0, handle, ~0ull, 0));
	} else if (strcmp(cmd, "unreplicate") == 0) {
		printf("ukvrd: unreplicate error %d\n",
		    request(3, 3, session(), 0, ~0ull, ~0ull, 0));
	} else if (strcmp(cmd, "release") == 0) {
		printf("ukvrd: release error %d\n", request(3, 1, -1, 0, handle, ~0ull, 0));
	} else if (strcmp(cmd, "split") == 0) {
		unsigned long long master = ~0ull;
		char *h = next_word(&rest), *k = next_word(&rest), *in = next_word(&rest), *out = next_word(&rest);
		unsigned int at_in = 0, at_out = 0;
		int type = strcmp(k, "udp") == 0 ? SOCK_DGRAM : SOCK_STREAM;
		int e = parse_hex64(h, &master) != 0 ||
		    (*in && (!rtsc_number(in, &at_in) || !rtsc_number(out, &at_out))) ? EINVAL :
		    request(8, 5, AF_INET, type, master, ~0ull, r);
		if (e == 0) {
			memcpy(&rfd, r + 36, 4);
			memcpy(&sfd, r + 40, 4);
			handle = be64_at(r + 60);
			kind = type;
			restart(at_in, at_out);
		}
		char sh[19], mh[19];
		printf("ukvrd: split error %d handle %s rfd %d sfd %d master %s\n", e,
		    hex64(sh, e == 0 ? handle : ~0ull), e == 0 ? rfd : -1, e == 0 ? sfd : -1,
		    hex64(mh, master));
	} else if (strcmp(cmd, "merge") == 0) {
		/* Every record the old master sent is in the send snoop socket:
		 * the stream goes on behind the last of them. */
		for (int i = 0; i < 64; i++)
			read_from(sfd, &snoop_pos, "snoop");
		struct timeval_u t0;
		gettimeofday(&t0, 0);
		int e = request(9, 6, rfd, sfd, ~0ull, ~0ull, r);
		unsigned int took = usec_since(&t0);
		if (e == 0) {
			int fd;
			memcpy(&fd, r + 36, 4);
			rfd = fd;
			sfd = -1;
			out_pos = snoop_pos;
		}
		printf("ukvrd: merge error %d fd %d out %u\n", e, rfd, out_pos);
		printf("ukvrd: merge took %u us\n", took);
	} else if (strcmp(cmd, "pairclose") == 0) {
		int e = request(3, 7, rfd, sfd, ~0ull, ~0ull, 0);
		if (e == 0)
			rfd = sfd = -1;
		printf("ukvrd: pairclose error %d\n", e);
	} else if (strcmp(cmd, "stream") == 0) {
		streaming = strcmp(next_word(&rest), "on") == 0;
		printf("ukvrd: stream %d at %u\n", streaming, out_pos);
	} else if (strcmp(cmd, "finish") == 0) {
		finishing = 1;
		streaming = 0;
		printf("ukvrd: finishing at %u\n", out_pos);
	} else if (strcmp(cmd, "bulk") == 0) {
		unsigned int n;
		if (rtsc_number(next_word(&rest), &n))
			bulk(n);
		else
			printf("ukvrd: refused \"bulk\"\n");
	} else if (strcmp(cmd, "rr") == 0) {
		unsigned int n, size;
		if (rtsc_number(next_word(&rest), &n) && rtsc_number(next_word(&rest), &size))
			round_trips(n, size);
		else
			printf("ukvrd: refused \"rr\"\n");
	} else if (strcmp(cmd, "report") == 0) {
		report();
	} else if (strcmp(cmd, "end") == 0) {
		/* One last piece of the stream and the session closed at
		 * once: what replication still holds of it must reach the
		 * peer all the same. */
		int s = session(), e = EINVAL;
		streaming = finishing = 0;
		if (s >= 0) {
			unsigned char b[CHUNK];
			int w = write(s, b, (size_t)next_chunk(b));
			if (w > 0)
				out_pos += (unsigned)w;
			e = close(s) == 0 ? 0 : errno;
			if (e == 0)
				sfd = rfd = -1;
		}
		printf("ukvrd: end out %u close error %d\n", out_pos, e);
	} else if (strcmp(cmd, "close") == 0) {
		int s = session();
		int e = s >= 0 && close(s) == 0 ? 0 : s < 0 ? EINVAL : errno;
		if (e == 0)
			sfd = rfd = -1;
		printf("ukvrd: close error %d\n", e);
	} else if (strcmp(cmd, "run") == 0) {
		run_program(rest);
	} else if (*cmd) {
		printf("ukvrd: refused \"%s\"\n", line);
	}
}

static int
listen_events(void)
{
	unsigned int flags[2] = {0, 1u << (36 - 32)};
	if (setsockopt(rts, SOL_ROUTE, ROUTE_FLAGS, flags, 8) != 0)
		return errno;
	unsigned char rq[12] = {36, 1, 0, 0};
	unsigned int lo = 0x3fff, hi = 2u << 28;
	memcpy(rq + 4, &lo, 4);
	memcpy(rq + 8, &hi, 4);
	return setsockopt(rts, SOL_ROUTE, ROUTE_SUBTYPES, rq, 12) == 0 ? 0 : errno;
}

int
main(void)
{
	take_console();
	/* The console is polled between turns of the session's I/O. */
	(void)syscall_raw(SYS_fcntl, 0, F_SETFL, O_NONBLOCK);
	int ready = 0;
	rts = rtsc_ports_open(0, 0, "ukvrd", &rts_seq, &ready);
	/* The session's requests and the events share the socket: a separate
	 * one for the events keeps replies and events apart. */
	int req = rts;
	rts = socket(RTSC_AF_ROUTE, RTSC_SOCK_SEQPACKET, 0);
	int e = listen_events();
	int evs = rts;
	rts = req;
	printf("ukvrd: events error %d\n", e);
	printf("ukvrd: ready %d\n", ready);

	char line[128];
	int used = 0;
	for (;;) {
		int n = read(0, line + used, (int)sizeof line - 1 - used);
		if (n > 0 && ulib_line_take(line, (int)sizeof line, &used, n))
			command(line);
		reap();
		rts = evs;
		events();
		rts = req;
		/* A snoop pair that is being fed is read on at once: a slow
		 * reader throttles the master. */
		int busy = read_turn();
		write_turn();
		pause_ms(busy && streaming == 0 && rfd >= 0 && sfd >= 0 ? 1 : 20);
	}
}
