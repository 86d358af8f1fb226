/*
 * Interface-destination requests (message type 18) for the routing-socket
 * client library, in IDR form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* A destination request for the address of the family on the unit (by ifl
 * index, or by device name or index and unit number) whose destination
 * route has the prefix; state is the new destination state of a change (1
 * down). Its length, or -1 when buf is too small. */
int rtsc_ifdest_request(int op, unsigned int seq, unsigned int ifl, unsigned short devindex,
    const char *devname, unsigned int unit, unsigned int af, unsigned int state,
    unsigned int plen, const unsigned char *prefix, void *buf, int len);

#ifdef __cplusplus
}
#endif
