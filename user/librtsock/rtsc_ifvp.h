/*
 * ATM virtual-path requests (message type 46) for the routing-socket
 * client library, in IDR form, and the path message read back with its
 * counters.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct rtsc_ifvp {
	char dev[64];			/* device name */
	unsigned short vpi;
	unsigned short flags;		/* the path's attribute word */
	unsigned char stats_mode;	/* 0: with counters; 1: without */
	/* Of a reply: whether it carried the counters and their baseline,
	 * and the four 64-bit counters of each in the order the block holds
	 * them. */
	unsigned char has_stats, has_cleared;
	unsigned long long stats[4], cleared[4];
};

/* A request, op 1 add, 2 change, 3 delete, 4 get, 5 get-next, 6 clear:
 * its length, or -1 when buf is too small or the name too long. */
int rtsc_ifvp_request(int op, unsigned int seq, const struct rtsc_ifvp *v, void *buf, int len);
/* A path message of len bytes read into *out (device, VPI, flags and the
 * counters); its sequence number in *seq. 0, or -1 for another message
 * or bytes that do not decode. */
int rtsc_ifvp_decode(const void *buf, int len, struct rtsc_ifvp *out, unsigned int *seq);

#ifdef __cplusplus
}
#endif
