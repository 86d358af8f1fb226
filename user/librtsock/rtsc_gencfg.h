/*
 * Generic-configuration requests (message type 72) for the routing-socket
 * client library, in IDR or TLV form.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* One blob as a request names it. */
struct rtsc_gencfg {
	unsigned short major, minor;
	unsigned int flags;		/* 0x1 by index, 0x2 by key, 0x4 dependencies ... */
	unsigned int index;
	const char *key;		/* null: none */
	const unsigned char *blob;
	unsigned int blob_len;
};

/* A request in form (op 1 add, 2 change, 3 delete, 4 get, 5 get-next,
 * 8 add-and-get); its length, or -1 when buf is too small. */
int rtsc_gencfg_request(unsigned int form, int op, unsigned int seq,
    const struct rtsc_gencfg *g, void *buf, int len);

#ifdef __cplusplus
}
#endif
