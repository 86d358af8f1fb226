/*
 * STP index requests (message type 82) for the routing-socket client
 * library, in IDR or TLV form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_BIT_STP 38

/* One index as a request names it. */
struct rtsc_stp {
	unsigned short index;
	unsigned char state, action, epoch, latest_clear_epoch, from_epoch;
	unsigned char learning_disabled, get_next_or_equal;
	unsigned int block_seq;
	int client_fd;	/* an epoch clear (action 5): the caller's ifstate-mode socket */
	const char *name;	/* the interface instance's name, or null for none */
	unsigned char instance, is_ifl;
};

/* A request in form (op 1 add, 2 change, 3 delete, 4 get, 5 get-next,
 * 8 add-and-get); its length, or -1 when buf is too small. */
int rtsc_stp_request(unsigned int form, int op, unsigned int seq, const struct rtsc_stp *r,
    void *buf, int len);

#ifdef __cplusplus
}
#endif
