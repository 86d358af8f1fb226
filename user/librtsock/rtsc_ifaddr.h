/*
 * Family and address requests for the routing-socket client library, in
 * IDR form: add, change or delete of a family on a logical unit (7) and of
 * an address of the family (8), each naming its device by name and its
 * unit by number. Devices and units: rtsc_ifdev.h.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_IF_ADD 1
#define RTSC_IF_CHANGE 2
#define RTSC_IF_DELETE 3
#define RTSC_IF_GET 4

struct rtsc_ifreq {
	const char *devname;		/* the device, e.g. "em0" */
	unsigned int unit;		/* the logical unit's number */
	unsigned int fam_flags_lo;	/* family: its flag words (0: up) */
	unsigned int fam_flags_hi;
	unsigned int mtu;		/* family: 0 for the device's */
	unsigned short table;		/* family: route table index */
	unsigned char af;		/* family and address: 2 for IPv4, 28 IPv6 */
	unsigned char plen;		/* address: configured prefix length */
	unsigned char local[4];		/* address: our address */
	unsigned short addr_flags;	/* address: requested flags */
	unsigned char local6[16];	/* address of family 28: our address */
	unsigned char local_iso[20];	/* address of family 7: the NET, plen / 8 bytes */
	/* Family changes: a point change (nonzero) changes only the items
	 * in pc_fields and what the information TLVs (tlv, tlv_len) say. */
	int pointchange;
	unsigned int pc_fields;
	const void *tlv;
	unsigned int tlv_len;
	/* Family: the link-level address record of member-link families
	 * (null: none). */
	const void *sockaddr;
	unsigned int sockaddr_len;
};

/* Each builds its request into buf: the length, or -1 when buf is too
 * small or the request names no device. */
int rtsc_iff_request(int op, unsigned int seq, const struct rtsc_ifreq *r, void *buf, int len);
/* An address is sent as our address (/32, or /128 for family 28), its
 * subnet (plen) and the configured length; the broadcast follows from
 * the subnet. An ISO address (family 7) is its plen bits alone. An IPv6
 * delete needs only the local address; an IPv4 one names the subnet too,
 * by which the family tells its addresses apart. */
int rtsc_ifa_request(int op, unsigned int seq, const struct rtsc_ifreq *r, void *buf, int len);

#ifdef __cplusplus
}
#endif
