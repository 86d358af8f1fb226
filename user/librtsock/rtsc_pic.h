/*
 * PIC messages (message type 68) for the routing-socket client library,
 * in IDR or TLV form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_BIT_PIC 30

/* One card as a message names it: index = FPC slot * 4 + PIC slot. */
struct rtsc_pic {
	unsigned short index, type, attr, flags;
	unsigned char pic_class;
	unsigned int change;
};

/* A request in form (op 1 add, 2 change, 3 delete, 4 get, 5 get-next);
 * its length, or -1 when buf is too small. */
int rtsc_pic_request(unsigned int form, int op, unsigned int seq, const struct rtsc_pic *r,
    void *buf, int len);

#ifdef __cplusplus
}
#endif
