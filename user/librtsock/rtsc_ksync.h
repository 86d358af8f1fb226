/*
 * Kernel-synchronisation requests (message type 69) for the routing-socket
 * client library, in IDR or TLV form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_KSYNC_CONNECT_OK 1
#define RTSC_KSYNC_SYNC_DONE 2
#define RTSC_BIT_KSYNC 31
#define RTSC_BIT_SAMPLE 19

/* A request in form, op 2 change or 4 get: a synchronisation point (seqno,
 * cookie identifier) or, with RTSC_KSYNC_CONNECT_OK, the gate's opening;
 * its length, or -1 when buf is too small. */
int rtsc_ksync_request(unsigned int form, int op, unsigned int seq, unsigned int flags,
    unsigned int seqno, unsigned int cookie, void *buf, int len);

#ifdef __cplusplus
}
#endif
