/*
 * Internet sockets as test programs use them: the address record, the
 * message records of sendmsg and recvmsg, byte order, and the socket
 * calls (stubs in syscalls.S).
 */
#pragma once
#include "ulib.h"

#define AF_INET 2
#define SOCK_STREAM 1
#define SOCK_DGRAM 2
#define SOCK_RAW 3
#define IPPROTO_IP 0
#define IPPROTO_ICMP 1
#define IPPROTO_IGMP 2
#define IPPROTO_TCP 6
#define IPPROTO_UDP 17
#define IPPROTO_RAW 255
#define SOL_SOCKET 0xffff
#define SO_REUSEADDR 0x4
#define SO_BROADCAST 0x20
#define SO_REUSEPORT 0x200
#define SO_SNDBUF 0x1001
#define SO_RCVBUF 0x1002
#define SO_RCVTIMEO 0x1006
#define MSG_DONTWAIT 0x80

typedef unsigned int socklen_t;
typedef int ssize_t;

struct in_addr {
	unsigned int s_addr;	/* network order */
};
struct sockaddr_in {
	unsigned char sin_len;	/* 16 */
	unsigned char sin_family;
	unsigned short sin_port;	/* network order */
	struct in_addr sin_addr;
	char sin_zero[8];
};
#define AF_INET6 28
struct sockaddr_in6 {
	unsigned char sin6_len;		/* 28 */
	unsigned char sin6_family;
	unsigned short sin6_port;	/* network order */
	unsigned int sin6_flowinfo;
	unsigned char sin6_addr[16];
	unsigned int sin6_scope_id;
};
struct sockaddr {
	unsigned char sa_len;
	unsigned char sa_family;
	char sa_data[14];
};
struct iovec {
	void *iov_base;
	size_t iov_len;
};
struct msghdr {
	void *msg_name;
	socklen_t msg_namelen;
	struct iovec *msg_iov;
	int msg_iovlen;
	void *msg_control;
	socklen_t msg_controllen;
	int msg_flags;
};
struct cmsghdr {
	socklen_t cmsg_len;	/* header and data */
	int cmsg_level;
	int cmsg_type;
	/* data follows */
};
#define CMSG_ALIGN(n) (((n) + 3) & ~3u)
#define CMSG_DATA(c) ((unsigned char *)(c) + CMSG_ALIGN(sizeof(struct cmsghdr)))
#define CMSG_LEN(n) (CMSG_ALIGN(sizeof(struct cmsghdr)) + (n))
#define CMSG_SPACE(n) (CMSG_ALIGN(sizeof(struct cmsghdr)) + CMSG_ALIGN(n))

static inline unsigned short htons(unsigned short v) { return (unsigned short)((v << 8) | (v >> 8)); }
#define ntohs htons
static inline unsigned int htonl(unsigned int v)
{
	return (v >> 24) | ((v >> 8) & 0xff00) | ((v << 8) & 0xff0000) | (v << 24);
}
#define ntohl htonl
/* a.b.c.d in network order */
#define INADDR(a, b, c, d) htonl(((unsigned)(a) << 24) | ((b) << 16) | ((c) << 8) | (d))

static inline struct sockaddr_in
sin_make(unsigned int addr, unsigned short port)
{
	struct sockaddr_in s;
	memset(&s, 0, sizeof s);
	s.sin_len = sizeof s;
	s.sin_family = AF_INET;
	s.sin_port = htons(port);
	s.sin_addr.s_addr = addr;
	return s;
}

int socket(int domain, int type, int protocol);
int bind(int s, const void *addr, socklen_t len);
int connect(int s, const void *addr, socklen_t len);
ssize_t sendto(int s, const void *buf, size_t len, int flags, const void *to, socklen_t tolen);
ssize_t recvfrom(int s, void *buf, size_t len, int flags, void *from, socklen_t *fromlen);
ssize_t sendmsg(int s, const struct msghdr *msg, int flags);
ssize_t recvmsg(int s, struct msghdr *msg, int flags);
int setsockopt(int s, int level, int name, const void *val, socklen_t len);
int getsockopt(int s, int level, int name, void *val, socklen_t *len);
int getsockname(int s, void *addr, socklen_t *len);
int getpeername(int s, void *addr, socklen_t *len);
int shutdown(int s, int how);
struct timeval_u {
	long tv_sec;
	long tv_usec;
};
int gettimeofday(struct timeval_u *tv, void *tz);
