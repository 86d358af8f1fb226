/*
 * Next-hop requests (message type 10) for the routing-socket client
 * library: the request and the member records of list, indexed and flood
 * next hops and the option TLVs of composite ones, in TLV or IDR form.
 * Replies decode through rtsc_decode.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_NH_LIST_ENTRY 100		/* list and indirect members */
#define RTSC_NH_IDXD_ENTRY 116		/* indexed members */
#define RTSC_NH_FLOOD_ENTRY 112		/* flood members */
#define RTSC_NH_SAMPLE_ENTRY 96		/* sample members */
#define RTSC_NH_SERVICE_BLOCK 216	/* a service next hop's block */
#define RTSC_NH_IDXD_DEFAULT 0x7fff	/* the indexed next hop's default slot */

/* The info kinds of a next-hop request. */
#define RTSC_NHI_NONE 0
#define RTSC_NHI_IFLIST 1
#define RTSC_NHI_LIST 3
#define RTSC_NHI_INDEXED 4
#define RTSC_NHI_SERVICE 5
#define RTSC_NHI_FLOOD 6

/* Composite next hops (type 24): the option TLVs of their block. */
#define RTSC_NH_COMPOSITE 24
#define RTSC_COMP_NHLIST 1		/* the components, by index */
#define RTSC_COMP_FUNC 2		/* the function (u16) */
#define RTSC_COMP_DERIVED 3		/* derived next hops, by index */
#define RTSC_COMP_OPAQUE 4		/* opaque data: u16 length, bytes */
#define RTSC_COMP_FORMAT 5		/* the format (u16) */

struct rtsc_nh {
	unsigned char af;
	unsigned char type;		/* the next-hop type */
	unsigned char flags;
	unsigned char info_kind;
	unsigned char fwd_type;		/* indirect: the target's type */
	unsigned char subtype;		/* flood: its kind */
	unsigned char cookie;		/* the owner byte */
	unsigned char hdr_flags;	/* request header flags */
	unsigned short table;
	unsigned int index;		/* 0: the kernel chooses */
	unsigned int ifl;
	const void *info;		/* member records, or null */
	unsigned int info_len;
	const void *options;		/* the option block (a composite's TLVs), or null */
	unsigned int options_len;
	const void *gateway;		/* the gateway socket address, or null */
	unsigned int gateway_len;
	const void *tag;		/* a label descriptor (76 bytes), or null */
	unsigned int tag_len;
};

/* Builds a next-hop request into buf; its length, or -1 when buf is too
 * small or a length is out of range. */
int rtsc_nh_request(unsigned int form, int op, unsigned int seq, const struct rtsc_nh *nh,
    void *buf, int len);
/* Member records written at p; each returns the bytes written. A list
 * member names an existing next hop by index. */
int rtsc_nh_list_entry(void *p, unsigned int member);
/* An indexed member: the next hop for one slot (or the default slot). */
int rtsc_nh_idxd_entry(void *p, unsigned int slot, unsigned int member);
/* A sample member: an existing unicast next hop. */
int rtsc_nh_sample_entry(void *p, unsigned int member);
/* A flood member of a group; a member of type 0 names an existing next
 * hop by index. */
int rtsc_nh_flood_entry(void *p, unsigned int member, unsigned int group);
/* A service next hop's block: its cookie, the members' logical interfaces
 * (at most 16), the service kind and flags, and its name (at most 64
 * bytes). -1 when a count or the name is out of range. */
int rtsc_nh_service_block(void *p, unsigned int cookie, const unsigned int *ifls, int count,
    unsigned char kind, unsigned char flags, const char *name);

/* Option TLVs written at p with room bytes left; each returns the bytes
 * written (padded to 4), or -1 when they do not fit. A TLV of any type
 * with its value; a list of next-hop indexes (NHLIST, DERIVED); a u16
 * value (FUNC, FORMAT). */
int rtsc_nh_comp_tlv(void *p, int room, unsigned int type, const void *value, unsigned int len);
int rtsc_nh_comp_list(void *p, int room, unsigned int type, const unsigned int *idx, int count);
int rtsc_nh_comp_u16(void *p, int room, unsigned int type, unsigned int value);

#ifdef __cplusplus
}
#endif
