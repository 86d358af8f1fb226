/*
 * Multicast-group requests (message type 13) for the routing-socket
 * client library, in IDR form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A group request for the prefix in the family's table; its length, or -1
 * when buf is too small. */
int rtsc_mgr_request(int op, unsigned int seq, unsigned int af, unsigned int table,
    unsigned int plen, const unsigned char *prefix, void *buf, int len);

#ifdef __cplusplus
}
#endif
