/*
 * System-configuration requests (message type 48) for the routing-socket
 * client library, in IDR or TLV form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* The six settings, in the message's order. */
struct rtsc_sysconf {
	unsigned int redirect;
	unsigned int discard_sample;
	unsigned int transit;
	unsigned int private_nh;
	unsigned char ttp_map[6];
	unsigned int outputmask;
};

/* A request in form (RTSC_IDR or RTSC_TLV); its length, or -1 when buf is
 * too small. */
int rtsc_sysconf_request(unsigned int form, int op, unsigned int seq,
    const struct rtsc_sysconf *v, void *buf, int len);

#ifdef __cplusplus
}
#endif
