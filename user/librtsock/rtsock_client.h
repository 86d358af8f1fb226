/*
 * The routing-socket client library: requests built in TLV or IDR form and
 * delivered messages decoded, through the message codecs the kernel uses.
 * A C interface, for test programs and benchmarks.
 */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#define RTSC_TLV 0x5011
#define RTSC_IDR 0x5022
#define RTSC_AF_ROUTE 17
#define RTSC_SOCK_SEQPACKET 5
#define RTSC_SOL_ROUTE 17
#define RTSC_ROUTE_FLAGS 1
/* The sender identifier a socket's requests carry (u8, privileged). */
#define RTSC_ROUTE_RTM_ID 4
#define RTSC_ROUTE_ASYNC_MODE 7
#define RTSC_BIT_NH 6
#define RTSC_BIT_RT 7
#define RTSC_BIT_RTB 13
#define RTSC_BIT_RTCLASS 21
#define RTSC_BIT_IFD 0
#define RTSC_BIT_IFL 1
#define RTSC_BIT_IFF 2
#define RTSC_BIT_IFA 3

/* One route, or the identity of a table or next hop a message names. */
struct rtsc_route {
	unsigned short table;
	unsigned char af;
	unsigned char rt_type;
	unsigned char nh_type;
	unsigned char nh_flags;
	unsigned short plen;
	unsigned char prefix[16];
	unsigned int nh_ifl;
	unsigned int nh_idx;
	unsigned int ifl;
	unsigned short rt_flags;
	unsigned char hdr_flags;	/* request header flags: 0x02 asks for an ack */
	unsigned short ack_idx;		/* a reply's acknowledgement entry index */
	unsigned char nhinfo_kind;	/* request: 2 with a resolve next hop's cookie;
					 * reply: the kind of its member records
					 * (255: a composite's option TLVs) */
	const void *nhinfo;		/* request: the next-hop info, or null */
	unsigned int nhinfo_len;	/* reply: the bytes of its member records */
	/* Routes: the reverse-path interface list of an add or change (null
	 * for none), and the reverse-path next hop (request: by index; reply:
	 * the route's). */
	const unsigned int *rpf_ifl;
	unsigned int rpf_ifl_count;
	unsigned int rpf_nh_idx;
	/* Request: the gateway socket address (a neighbour's link-level
	 * address, for instance), or null. */
	const void *gateway;
	unsigned int gateway_len;
	/* Reply: the route's gateway socket address, its first bytes (its
	 * own length first, then its family; 0 bytes for none). */
	unsigned char gw_sa[32];
};

/* The interface object a device (5), logical-interface (6), family (7) or
 * address (8) message names. */
struct rtsc_iface {
	unsigned int index;		/* logical interface, or the device's own */
	unsigned short devindex;
	unsigned int unit;
	unsigned int gen;
	unsigned char af;
	unsigned char plen;		/* address: destination prefix length */
	unsigned char addr[16];		/* address: local address */
	char name[60];			/* device name */
	unsigned int state;		/* device: its state flags (bit 0 hard down) */
	unsigned short ctlr_index;	/* device: its controller's index, 0 none */
	unsigned int flags;		/* device: its device flags; unit: its flags */
};

/* A name-table entry (28). */
struct rtsc_ntbl {
	unsigned short index;
	unsigned char table;
	char name[255];
	unsigned int data_len;
	unsigned char data[16];		/* the first bytes of the data */
};

/* What a delivered message says. */
struct rtsc_msg {
	unsigned int form;	/* RTSC_IDR, or 0 for a plain message */
	unsigned char version;
	unsigned char type;
	unsigned char op;
	unsigned char flags;
	unsigned int seq;
	unsigned int origin;
	unsigned int value;	/* ifscli: its value */
	struct rtsc_route obj;	/* routes (2), tables (1), next hops (10) */
	struct rtsc_iface ifc;	/* interface messages (5-8) */
	struct rtsc_ntbl ntbl;	/* name-table messages (28) */
	/* Kernel-sync messages (69): flags, sequence number and cookie
	 * identifier; sampling messages (40): class, protocol and rate. */
	struct {
		unsigned int flags, seqno, cookie;
	} sync;
	/* The message's handle word, where the master puts the ifstate
	 * record's cookie for the backup: the first word after the header
	 * (sampling messages (40): the second); 0 for a plain message. */
	unsigned int handle;
	/* Route-table messages (1): the table's name. */
	char rtb_name[64];
	/* STP index messages (82). */
	struct {
		unsigned short index, ifinst_len;
		unsigned char state, action, epoch, block_pending, instance;
		unsigned char latest_clear_epoch, learning_disabled;
		unsigned int block_complete, block_seq;
		char name[17];
	} stp;
	/* PIC messages (68): the card's index, type, attribute word and flags. */
	struct {
		unsigned short index, type, attr, flags;
	} pic;
};

/* Builds a route request (type 2) in the given form into buf; the length,
 * or -1 when buf is too small. */
int rtsc_route_request(unsigned int form, int op, unsigned int seq,
    const struct rtsc_route *r, void *buf, int len);
/* A run of requests sent with one write. The kernel serves them in order
 * and stops at the first it refuses: the requests before it stand, and its
 * error is the write's. A run must fit the socket's send buffer. */
struct rtsc_batch {
	unsigned char *buf;
	int size;
	int len;		/* bytes of the run so far */
	unsigned int count;	/* requests in it */
};
/* Starts an empty run in buf. */
void rtsc_batch_init(struct rtsc_batch *b, void *buf, int size);
/* Appends a route request to the run; 0, or -1 when it has no room (the
 * run is unchanged, but its free space past the length may be written). */
int rtsc_batch_route(struct rtsc_batch *b, unsigned int form, int op, unsigned int seq,
    const struct rtsc_route *r);
/* Builds a route-table request (type 1) for the table r->table (0xffff:
 * any free index, on an add) of family r->af, named by name (may be null);
 * an added table's own next hop is of type r->nh_type. The length, or -1
 * when buf is too small. */
int rtsc_table_request(unsigned int form, int op, unsigned int seq,
    const struct rtsc_route *r, const char *name, void *buf, int len);
/* The same with the table's family flag word (a VPLS table: 0x8 one
 * bridge VLAN tag, 0x10 two) and count 12-byte table entries (u32 type,
 * then the value; a VPLS table's learning limit, bridge tags ...), which
 * may be null with count 0. */
int rtsc_table_request_tlvs(unsigned int form, int op, unsigned int seq,
    const struct rtsc_route *r, const char *name, unsigned short family_flags,
    const void *entries, unsigned int count, void *buf, int len);
/* Next-hop requests (type 10) are built by rtsc_nh.h. */
/* Builds a name-table request (type 28); name may be null, data may be
 * null with data_len 0. The length, or -1 when buf is too small. */
int rtsc_ntbl_request(unsigned int form, int op, unsigned int seq, unsigned int table,
    unsigned int index, const char *name, const void *data, unsigned int data_len,
    void *buf, int len);
/* The length of the first record of a run of messages (a sysctl dump), or
 * -1 when it does not fit in len. */
int rtsc_record_len(const void *buf, int len);
/* Decodes a message read from a routing socket; 0, or -1 when malformed. */
int rtsc_decode(const void *buf, int len, struct rtsc_msg *out);
/* The header's message type of an IDR record, read in place without
 * decoding it, and in *key0 the first byte of a route's key (type 2),
 * or -1 when the key cannot be read in place (header items, no key): the
 * record must then be decoded. -1 when the record is not IDR or short. */
int rtsc_peek_route(const void *buf, int len, int *key0);

#ifdef __cplusplus
}
#endif
