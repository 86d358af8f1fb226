/*
 * Traffic-sampling requests (message type 40) for the routing-socket
 * client library, in IDR or TLV form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* One instance of the 6 x 4 table, addressed by class and proto. */
struct rtsc_sample {
	unsigned int clip_size;
	unsigned short rate;
	unsigned short spare;
	unsigned short pps;
	unsigned short sample_class;
	unsigned short nh_id;
	unsigned char proto;
	unsigned char run_len;
	unsigned char pkt_cap;
};

/* A request in form (RTSC_IDR or RTSC_TLV), op 1 add, 2 change, 3 delete,
 * 4 get; its length, or -1 when buf is too small. */
int rtsc_sample_request(unsigned int form, int op, unsigned int seq,
    const struct rtsc_sample *v, void *buf, int len);

#ifdef __cplusplus
}
#endif
