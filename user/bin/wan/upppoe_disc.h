/*
 * PPPoE discovery frames (RFC 2516) for the access-concentrator side:
 * the header and tags of a received frame read within the bytes held,
 * and replies built tag by tag within the room given.
 */
#ifndef UPPPOE_DISC_H
#define UPPPOE_DISC_H

#define PPPOE_DISC_ETHERTYPE 0x8863
#define PPPOE_HDR_END 20	/* Ethernet header and PPPoE header */
#define PPPOE_PADI 0x09
#define PPPOE_PADO 0x07
#define PPPOE_PADR 0x19
#define PPPOE_PADS 0x65
#define PPPOE_PADT 0xa7
#define PPPOE_TAG_END 0x0000
#define PPPOE_TAG_SERVICE 0x0101
#define PPPOE_TAG_AC_NAME 0x0102
#define PPPOE_TAG_HOST_UNIQ 0x0103
#define PPPOE_TAG_COOKIE 0x0104
#define PPPOE_TAG_RELAY 0x0110
#define PPPOE_TAG_SERVICE_ERROR 0x0201
#define PPPOE_TAG_GENERIC_ERROR 0x0203

/* A tag's value inside the received frame; len -1 when it is absent. */
struct pppoe_tag_ref {
	const unsigned char *val;
	int len;
};

struct pppoe_disc {
	unsigned char dst[6], src[6];
	unsigned char code;
	unsigned int session;
	struct pppoe_tag_ref service, host_uniq, cookie, relay;
};

/* Reads the N bytes of F: 0, or -1 for a frame that is no well-formed
 * discovery frame (short, another type, version or type not 1, a length
 * past the bytes held, a tag running past the payload). The first of
 * each tag counts. */
int pppoe_disc_parse(const unsigned char *f, int n, struct pppoe_disc *d);

/* A reply frame: the headers into OUT (ROOM bytes) with an empty payload;
 * the length so far, or -1 when it does not fit. */
int pppoe_disc_start(unsigned char *out, int room, const unsigned char *dst,
    const unsigned char *src, unsigned char code, unsigned int session);

/* Appends a tag to the frame of LEN bytes in OUT and grows the PPPoE
 * length: the new length, or -1 (the frame unchanged) when it does not
 * fit in ROOM or LEN is -1. */
int pppoe_disc_tag(unsigned char *out, int room, int len, unsigned int type,
    const unsigned char *val, int vlen);

#endif
