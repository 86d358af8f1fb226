/*
 * Firewall-filter requests (message type 14) for the routing-socket
 * client library, in IDR or TLV form: one piece of a compiled program
 * (add 1, change 2) or a delete (3), get (4) or get-next (5) of a filter.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct rtsc_dfw {
	unsigned char af;
	unsigned short index;
	unsigned int total;		/* the whole program's length */
	unsigned int offset;		/* where this piece belongs */
	unsigned char whole;		/* get: the whole program, not its header */
	const void *data;		/* the piece, or null */
	unsigned int data_len;
};

/* The request's length, or -1 when buf is too small. */
int rtsc_dfw_request(unsigned int form, int op, unsigned int seq, const struct rtsc_dfw *v,
    void *buf, int len);

#ifdef __cplusplus
}
#endif
