#pragma once
// CLNP (ISO 8473): the wire header, the option index, the route lookup
// key, the statistics and the routines of the receive, output,
// segmentation and error-report paths.

#include "netiso/iso.h"
#include "net/netisr.h"
#include "sys/types.h"

namespace kernel {

struct iff;
struct mbuf;
struct rnh;
struct rtb;

// The fixed part; addresses, segmentation part and options follow.
struct clnp_header {
	uint8_t cnf_proto_id;	// 0x81
	uint8_t cnf_hdr_len;	// 9..254
	uint8_t cnf_vers;	// 1
	uint8_t cnf_ttl;	// units of 500 ms
	uint8_t cnf_type;	// flags and PDU type
	uint8_t cnf_seglen[2];
	uint8_t cnf_cksum[2];
};
static_assert(sizeof(clnp_header) == 9);

struct clnp_segment {
	uint8_t cng_id[2];
	uint8_t cng_off[2];
	uint8_t cng_tot_len[2];
};
static_assert(sizeof(clnp_segment) == 6);

constexpr uint8_t ISO8473_CLNP = 0x81;
constexpr uint8_t ISO9542_ESIS = 0x82;
constexpr uint8_t ISO10589_ISIS = 0x83;
constexpr uint8_t ISO8473_V1 = 1;
constexpr int CLNP_FIXLEN = 9;
constexpr int CLNP_CKSUM_OFF = 7;
constexpr int CLNP_HDR_MAX = 254;
// Shortest address the input accepts.
constexpr int CLNP_ADDR_MIN = 8;

enum : uint8_t {
	CNF_SEG_OK = 0x80,
	CNF_MORE_SEGS = 0x40,
	CNF_ERR_OK = 0x20,
	CNF_TYPE = 0x1f,
};
enum : uint8_t {
	CLNP_ER = 1, CLNP_DT = 28, CLNP_RAW = 29, CLNP_EC = 30, CLNP_ECR = 31,
};

// Option codes.
enum : uint8_t {
	CLNPOVAL_ERREAS = 0xc1, CLNPOVAL_QOS = 0xc3, CLNPOVAL_SECURE = 0xc5,
	CLNPOVAL_SRCRT = 0xc8, CLNPOVAL_RECRT = 0xcb, CLNPOVAL_PAD = 0xcc,
	CLNPOVAL_PRIOR = 0xcd,
};

// Where the options lie (offsets from the start of the packet's first
// buffer to the value bytes; 0: absent).
struct clnp_option_index {
	uint16_t cni_securep;
	uint8_t cni_secure_len;
	uint8_t cni_pad0;
	uint16_t cni_srcrt_s;
	uint16_t cni_srcrt_len;
	uint16_t cni_recrtp;
	uint8_t cni_recrt_len;
	uint8_t cni_priorp;
	uint16_t cni_qos_formatp;
	uint8_t cni_qos_len;
	uint8_t cni_er_reason;	// 255 when absent
	uint8_t cni_spare[10];
};
static_assert(sizeof(clnp_option_index) == 26);
constexpr uint8_t ER_INVREASON = 0xff;

// The route lookup key: the lookup reads the destination at byte 12.
struct clnp_route_key {
	uint8_t crk_zero0;
	uint8_t crk_afbyte;
	uint8_t crk_seglen[2];
	uint8_t crk_zero1[4];
	uint8_t crk_ifindex[4];	// big-endian; 0xFFFFFFFF without a family
	uint8_t crk_dst[ISO_ADDR_MAX];
	uint8_t crk_src[ISO_ADDR_MAX];
};
static_assert(sizeof(clnp_route_key) == 52);
static_assert(offsetof(clnp_route_key, crk_dst) == 12);

// Statistics, in order (net.iso.clnp.stats).
struct clnp_stat {
	uint32_t cns_total;		// 0
	uint32_t cns_toosmall;
	uint32_t cns_badhlen;
	uint32_t cns_badcsum;
	uint32_t cns_badaddr;
	uint32_t cns_badvers;		// 5
	uint32_t cns_noseg;
	uint32_t cns_noproto;
	uint32_t cns_delivered;
	uint32_t cns_ttl_expired;
	uint32_t cns_forward;		// 10
	uint32_t cns_sent;
	uint32_t cns_odropped;
	uint32_t cns_cantforward;
	uint32_t cns_fragmented;
	uint32_t cns_fragments;		// 15
	uint32_t cns_fragdropped;
	uint32_t cns_fragtimeout;
	uint32_t cns_cantfrag;
	uint32_t cns_reassembled;
	uint32_t cns_er_inhist[23];	// 20..42
	uint32_t cns_er_outhist[23];	// 43..65
	uint32_t cns_unused66;
	uint32_t cns_raw_senderr;	// 67
	uint32_t cns_raw_full;
	uint32_t cns_raw_append;
	uint32_t cns_raw_copy;		// 70
	uint32_t cns_nh_deleted;
	uint32_t cns_noroute;
	uint32_t cns_er_ratelimited;
	uint32_t cns_er_failed;		// 74
};
static_assert(sizeof(clnp_stat) == 75 * 4);
static_assert(offsetof(clnp_stat, cns_er_inhist) == 20 * 4);
static_assert(offsetof(clnp_stat, cns_er_outhist) == 43 * 4);
static_assert(offsetof(clnp_stat, cns_nh_deleted) == 71 * 4);

extern clnp_stat clnp_stat;
extern ifqueue esisintrq;
extern ifqueue clnlintr_Q;
extern int clnpqmaxlen;
extern int iso_max_intr_pkts;

// What a CLNP header holds, read from a contiguous header whose length
// byte the caller has bounded: addresses inside the header, the
// segmentation part where present, and where the options start.
struct clnp_parsed {
	const uint8_t *dst;
	const uint8_t *src;
	uint8_t dst_len;
	uint8_t src_len;
	bool has_seg;
	clnp_segment seg;
	int opt_off;	// options from here to the header length
};
// 0, or the count index of what is wrong: 4 a bad address field, 6 a
// missing segmentation part.
int clnp_parse(const uint8_t *hdr, clnp_parsed *p);

// ---- receive and forwarding
void esisintr(mbuf *m);
void clnlintr(mbuf *m);
void clnp_init();
void clnp_recv_input(mbuf *m);
int clnp_input(rnh *nh, mbuf *m, int flags);
int clnp_local_input(mbuf *m, rnh *nh);
int clnp_forward(rnh *nh, mbuf *m);
mbuf *clnp_data_ck(mbuf *m, int seglen);
void clnp_key_extract(clnp_route_key *key, const iff *f, const uint8_t *hdr);
int clnp_calculate_route(mbuf *m, rnh **out);
// 0 or a reason code; the index is filled as the options are met.
int clnp_opt_sanity(const mbuf *m, const uint8_t *opts, int len, clnp_option_index *oidx);
// Flags of next-hop outputs.
enum : int { CLNP_RECEIVED = 0x1, CLNP_LOCAL = 0x2 };

// ---- output
struct clnp_outctl {
	const iso_sockaddr *src;	// null: the table's primary address
	const iso_sockaddr *dst;
	uint32_t ifindex;
	uint8_t ttl;			// 0: the template's
	uint8_t byte2;
	uint16_t rtbindex;
};
enum : int {
	CLNP_NO_SEG = 0x10, CLNP_NO_ER = 0x20, CLNP_SEND_RAW = 0x80, CLNP_NO_CKSUM = 0x100,
	CLNP_ECHO = 0x200, CLNP_NOCACHE = 0x400, CLNP_ECHOR = 0x800, CLNP_ERQUEST = 0x1000,
	CLNP_VFLAGS = 0x1fb0,
};
extern uint16_t clnp_id;
int clnp_output(mbuf *m, const clnp_outctl *ctl, int datalen, int flags, rtb *t);
int clnp_echoreply(mbuf *m, int totlen, const iso_address *src, const iso_address *dst,
    const clnp_option_index *oidx);

// ---- segmentation and reassembly
int clnp_fragment(mbuf *m, int flags, int mtu, int lhlen, const uint8_t *lh, mbuf **out);
int clnp_flush(mbuf *list, int trim, int (*send)(void *arg, mbuf *m), void *arg);
mbuf *clnp_reass(mbuf *m, const iso_address *src, const iso_address *dst,
    const clnp_segment *seg);
void clnp_slowtimo();
void clnp_drain();
void clnp_reass_init();
// What records under reassembly may hold; past it the oldest goes.
extern struct frag_bounds clnp_frag_bounds;
extern uint32_t clnp_reass_evicted;

// ---- error reports
extern int erpdutokenrate;
extern int erpdubucketsize;
// The limiter: the last refill and the tokens left.
extern struct timeval erpdu_timestamp;
extern int32_t erpdu_tokens;
int clnp_er_index(uint8_t reason);
void clnp_discard(mbuf *m, uint8_t reason);
void clnp_emit_er(mbuf *m, uint8_t reason);
int clnp_erpdu_overrate();
void clnp_er_input(mbuf *m, const iso_address *src, uint8_t reason);

// The raw CLNP protocol's input (type 29 and 31 PDUs, error reports).
extern void (*clnp_raw_input)(mbuf *m, int hdrlen);

} // namespace kernel
