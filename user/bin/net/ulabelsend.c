/*
 * One datagram under a label stack of the sender's own (control message
 * 112), as a UDP or a raw IPv4 socket sends it:
 *   ulabelsend udp ADDR PORT LABEL/TTL...
 *   ulabelsend raw ADDR PROTO LABEL/TTL...
 * The first entry given is the bottom of the stack, the last the top. The
 * payload is the text "labelled". Prints "ulabelsend: MODE error E" (0 when
 * the send was taken).
 */
#include "ulib.h"
#include "unet.h"

#define IPPROTO_UDP 17
#define CMSG_LABELS 112
#define MAX_ENTRIES 3
/* Push operations of one, two and three entries. */
static const unsigned char push_op[MAX_ENTRIES + 1] = {0, 2, 3, 4};

static unsigned int
parse_addr(const char *s)
{
	unsigned int a = 0;
	for (int i = 0; i < 4; i++) {
		a = a << 8 | leading_decimal(s);
		while (*s >= '0' && *s <= '9')
			s++;
		if (*s == '.')
			s++;
	}
	return htonl(a);
}

/* LABEL/TTL as a stack entry in wire order, S set for the bottom one. */
static void
entry(const char *s, int bottom, unsigned char *out)
{
	unsigned int label = leading_decimal(s), ttl = 64;
	while (*s >= '0' && *s <= '9')
		s++;
	if (*s == '/')
		ttl = leading_decimal(s + 1);
	unsigned int w = label << 12 | (bottom ? 0x100u : 0) | (ttl & 0xff);
	for (int i = 0; i < 4; i++)
		out[i] = (unsigned char)(w >> (24 - 8 * i));
}

int
main(int argc, char **argv)
{
	int n = argc - 4;
	if (argc < 5 || n > MAX_ENTRIES ||
	    (strcmp(argv[1], "udp") != 0 && strcmp(argv[1], "raw") != 0)) {
		printf("ulabelsend: usage: ulabelsend udp|raw ADDR PORT|PROTO LABEL/TTL...\n");
		return 2;
	}
	int udp = strcmp(argv[1], "udp") == 0;
	unsigned int arg = leading_decimal(argv[3]);
	int s = udp ? socket(AF_INET, SOCK_DGRAM, 0) : socket(AF_INET, SOCK_RAW, (int)arg);
	if (s < 0) {
		printf("ulabelsend: %s error %d\n", argv[1], errno);
		return 1;
	}
	struct sockaddr_in to = sin_make(parse_addr(argv[2]), udp ? (unsigned short)arg : 0);
	unsigned int control[(CMSG_SPACE(4 + 4 * MAX_ENTRIES) + 3) / 4];
	memset(control, 0, sizeof control);
	struct cmsghdr *c = (struct cmsghdr *)control;
	c->cmsg_len = CMSG_LEN(4 + 4 * (unsigned)n);
	c->cmsg_level = 0;
	c->cmsg_type = CMSG_LABELS;
	unsigned char *d = CMSG_DATA(c);
	d[0] = push_op[n];
	d[1] = (unsigned char)n;
	for (int i = 0; i < n; i++)
		entry(argv[4 + i], i == 0, d + 4 + 4 * i);
	char text[] = "labelled";
	struct iovec iov = {text, sizeof text - 1};
	struct msghdr msg = {&to, sizeof to, &iov, 1, control, CMSG_SPACE(4 + 4 * (unsigned)n), 0};
	int e = sendmsg(s, &msg, 0) < 0 ? errno : 0;
	printf("ulabelsend: %s error %d\n", argv[1], e);
	close(s);
	return e != 0;
}
