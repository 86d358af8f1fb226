/*
 * Device (type 5) and logical-interface (type 6) configuration requests of
 * an interface daemon, in IDR form, with their option TLV blocks.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

/* What a device or unit request carries; absent parts are null / 0. */
struct rtsc_ifcfg {
	const char *name;		/* device name */
	unsigned short devindex;	/* the device's index (change, delete) */
	unsigned short ctlr_index;	/* device adds: the parent controller's index, 0 none */
	unsigned int unit;		/* unit requests: the unit number */
	unsigned int index;		/* unit requests: its index (0: the kernel's choice) */
	unsigned int flags;		/* device state word / unit flags */
	const void *media;		/* device media record, or null */
	unsigned int media_len;
	const void *tlv;		/* option TLV block, or null */
	unsigned int tlv_len;
	/* Point changes: the changed items (bit 0 the flags) and flags. */
	unsigned int pc_items;
	unsigned int pc_flags;
	int pointchange;
	/* The link-level record: a device's MAC address, a unit's VLAN
	 * configuration record; null for none. */
	const void *lladdr;
	unsigned int lladdr_len;
	/* Unit requests: the MTU-and-encapsulation record {u32 MTU, u8 link
	 * kind, u8 encapsulation}, or null for none. */
	const void *link_params;
	unsigned int link_params_len;
};

/* The request's length, or -1 when buf is too small or the request names
 * no device (or too long a name). */
int rtsc_ifd_request(int op, unsigned int seq, const struct rtsc_ifcfg *c, void *buf, int len);
int rtsc_ifl_request(int op, unsigned int seq, const struct rtsc_ifcfg *c, void *buf, int len);

/* Option TLVs (host order) appended to a block; the new length, or -1
 * when it does not fit. A pair TLV carries count {opcode, value} pairs. */
int rtsc_tlv_pairs(void *block, int used, int size, unsigned int type,
    const unsigned short *pairs, unsigned int count);
int rtsc_tlv_raw(void *block, int used, int size, unsigned int type, const void *value,
    unsigned int value_len);

/* An Ethernet device's link-level record for a device request: {length
 * 18, family 18, index 0, type 6, name length 0, address length 6, MAC}. */
#define RTSC_ETHER_LLADDR_LEN 18
void rtsc_ether_lladdr(unsigned char rec[RTSC_ETHER_LLADDR_LEN], const unsigned char mac[6]);

#ifdef __cplusplus
}
#endif
