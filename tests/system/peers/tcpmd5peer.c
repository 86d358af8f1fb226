/*
 * The Linux end of the TCP MD5 signature test: Linux's own RFC 2385
 * support (the TCP_MD5SIG socket option) on one connection.
 *   send ADDR PORT KEY N SECS   connects (KEY "-": no signature), sends N
 *                               bytes, closes; gives up connecting after SECS
 *   recv PORT PEER KEY SECS     listens with the peer's key, reads one
 *                               connection to its end
 * ADDR and PEER are IPv4 or IPv6 addresses in text; a listener takes the
 * peer's family. Prints one "tcpmd5peer: ..." result line (and "ready"
 * for recv).
 */
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

/* The socket address of text (the unspecified one of its family when
 * any is set); its length, 0 when the text is no address. */
static socklen_t
fill(struct sockaddr_storage *ss, const char *text, int port, int any)
{
	memset(ss, 0, sizeof *ss);
	struct sockaddr_in *a = (struct sockaddr_in *)ss;
	struct sockaddr_in6 *a6 = (struct sockaddr_in6 *)ss;
	if (inet_pton(AF_INET, text, &a->sin_addr) == 1) {
		a->sin_family = AF_INET;
		a->sin_port = htons((unsigned short)port);
		if (any)
			a->sin_addr.s_addr = htonl(INADDR_ANY);
		return sizeof *a;
	}
	if (inet_pton(AF_INET6, text, &a6->sin6_addr) == 1) {
		a6->sin6_family = AF_INET6;
		a6->sin6_port = htons((unsigned short)port);
		if (any)
			a6->sin6_addr = in6addr_any;
		return sizeof *a6;
	}
	return 0;
}

static int
set_key(int s, const char *peer, const char *key)
{
	struct tcp_md5sig sig;
	if (strcmp(key, "-") == 0)
		return 0;
	memset(&sig, 0, sizeof sig);
	if (fill(&sig.tcpm_addr, peer, 0, 0) == 0)
		return -1;
	sig.tcpm_keylen = (unsigned short)strlen(key);
	memcpy(sig.tcpm_key, key, sig.tcpm_keylen);
	return setsockopt(s, IPPROTO_TCP, TCP_MD5SIG, &sig, sizeof sig);
}

static int
wait_for(int s, short events, int secs)
{
	struct pollfd p = {s, events, 0};
	int n = poll(&p, 1, secs * 1000);
	return n == 1 ? 0 : n == 0 ? ETIMEDOUT : errno;
}

static int
do_send(const char *addr, int port, const char *key, long n, int secs)
{
	struct sockaddr_storage a;
	socklen_t alen = fill(&a, addr, port, 0);
	int s = socket(a.ss_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0), e = 0;
	socklen_t el = sizeof e;
	char buf[4096];
	long sent = 0;
	if (alen == 0 || set_key(s, addr, key) != 0)
		return printf("tcpmd5peer: send %d key error %d\n", port, errno), 1;
	fcntl(s, F_SETFL, O_NONBLOCK);
	if (connect(s, (struct sockaddr *)&a, alen) != 0 && errno != EINPROGRESS)
		e = errno;
	else if ((e = wait_for(s, POLLOUT, secs)) == 0)
		getsockopt(s, SOL_SOCKET, SO_ERROR, &e, &el);
	if (e == 0) {
		fcntl(s, F_SETFL, 0);
		for (int i = 0; i < (int)sizeof buf; i++)
			buf[i] = (char)('a' + i % 26);
		while (sent < n && e == 0) {
			long k = n - sent < (long)sizeof buf ? n - sent : (long)sizeof buf;
			ssize_t w = write(s, buf, (size_t)k);
			if (w <= 0)
				e = errno;
			else
				sent += w;
		}
	}
	close(s);
	printf("tcpmd5peer: send %d sent %ld error %d\n", port, sent, e);
	return e != 0;
}

static int
do_recv(int port, const char *peer, const char *key, int secs)
{
	struct sockaddr_storage a;
	socklen_t alen = fill(&a, peer, port, 1);
	int s = socket(a.ss_family == AF_INET6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0), one = 1, e = 0;
	char buf[4096];
	long got = 0;
	setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
	if (alen == 0 || bind(s, (struct sockaddr *)&a, alen) != 0 || listen(s, 1) != 0 ||
	    set_key(s, peer, key) != 0)
		return printf("tcpmd5peer: recv %d setup error %d\n", port, errno), 1;
	printf("tcpmd5peer: recv %d ready\n", port);
	fflush(stdout);
	if ((e = wait_for(s, POLLIN, secs)) == 0) {
		int c = accept(s, 0, 0);
		if (c < 0) {
			e = errno;
		} else {
			ssize_t r;
			while ((r = read(c, buf, sizeof buf)) > 0)
				got += r;
			if (r < 0)
				e = errno;
			close(c);
		}
	}
	printf("tcpmd5peer: recv %d bytes %ld error %d\n", port, got, e);
	return e != 0;
}

int
main(int argc, char **argv)
{
	setvbuf(stdout, 0, _IONBF, 0);
	if (argc == 7 && strcmp(argv[1], "send") == 0)
		return do_send(argv[2], atoi(argv[3]), argv[4], atol(argv[5]), atoi(argv[6]));
	if (argc == 6 && strcmp(argv[1], "recv") == 0)
		return do_recv(atoi(argv[2]), argv[3], argv[4], atoi(argv[5]));
	fprintf(stderr, "usage: tcpmd5peer send ADDR PORT KEY N SECS | recv PORT PEER KEY SECS\n");
	return 2;
}
