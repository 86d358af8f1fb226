/* The IPv4 family request of a unit with its dial-on-demand filter index
 * (op 1 add, 2 change, 3 delete): the length, or -1. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

int udialcall_family(int op, unsigned int seq, const char *dev, unsigned int unit,
    unsigned short dialer_filter, void *buf, int len);

#ifdef __cplusplus
}
#endif
