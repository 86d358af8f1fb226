#pragma once
// Statistics of devices and units kept by the forwarding engines: a
// request asks every engine holding the object (IF-management subtypes 5
// and 25), waits, and the replies are summed into the request's block as
// they arrive; a complete request publishes the sum in the object.
//
// A reply is summed only when its request still expects it from that
// peer, so a reply from a peer not asked, for an unknown or finished
// request, or a repeated one changes nothing (it is counted). Requests and
// replies run under Giant (requesting thread and peer proxy threads).

#include "net/if_vc.h"
#include "netpfe/stats/pfe_stats_req.h"
#include "sys/errno.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct iff;
struct ifvc;
struct ipc_msg_hdr;
struct if_pfe_context;
struct mbuf;

// The statistics block of devices and units: thirteen u64 counters, two
// u32 counters, words not touched here and the flags word.
struct if_statblk {
	uint64_t c[13];
	uint32_t d[2];
	uint32_t w[4];
	uint32_t flags;
	uint32_t tail[2];
};
static_assert(sizeof(if_statblk) == 140);
static_assert(offsetof(if_statblk, d) == 104 && offsetof(if_statblk, flags) == 128);

// Request and reply payload sizes.
inline constexpr uint32_t IF_MSG_IFD_STATS_LEN = 12, IF_MSG_IFL_STATS_LEN = 8;
inline constexpr uint32_t IF_MSG_IFD_STATS_REPLY_LEN = 300, IF_MSG_IFL_STATS_REPLY_LEN = 100;

using ifd_pfestat_cb = void (*)(pfestat_req *req, ifd *d);
using ifl_pfestat_cb = void (*)(pfestat_req *req, ifl *l);

// A device request: the table's request, the object's identity, the
// caller's word and callback, and the sum of the replies.
// Queue reply streams of a device request, each in pieces per engine.
enum : uint8_t { IFD_QSTREAM_EGRESS, IFD_QSTREAM_INGRESS, IFD_QSTREAM_REMAINING,
	IFD_QSTREAM_CHASSIS, IFD_QSTREAMS };

struct ifd_pfestat_req_t {
	pfestat_req base;
	uint16_t ifd_index;
	uint64_t ifd_gen;
	uint32_t word;
	ifd_pfestat_cb cb;
	uint32_t replies;	// summed into accum
	if_statblk accum;
	// Chip and queue replies summed into the device's temporary block;
	// the next queue each engine's next piece must start at, so a piece
	// repeated or out of turn is never summed.
	uint32_t tmp_replies;
	uint16_t qnext[IFD_QSTREAMS][64];
};
struct ifl_pfestat_req_t {
	pfestat_req base;
	uint32_t ifl_index;
	uint64_t ifl_gen;
	uint32_t word;
	ifl_pfestat_cb cb;
	uint32_t replies;
	if_statblk accum;
};

// The pending request of the object: 1 with *out set, 0 without one.
int ifd_pfestat_req_pending(ifd *d, pfestat_req **out);
int ifl_pfestat_req_pending(ifl *l, pfestat_req **out);
// A new request of at least the kind's record size (22 smaller; 12 when
// the table is full or memory short).
[[nodiscard]] int ifd_pfestat_req_alloc(pfestat_req **out, size_t size, uint32_t word,
    ifd_pfestat_cb cb, ifd *d);
[[nodiscard]] int ifl_pfestat_req_alloc(pfestat_req **out, size_t size, uint32_t word,
    ifl_pfestat_cb cb, ifl *l);
// Waits for the replies (sleeps at most net.pfe.pfestat_timo_lifetime
// ticks): 0, 60 timed out (what arrived is published), 2 when the object
// went or was replaced meanwhile, 35 for a non-blocking request. The
// request is released here.
[[nodiscard]] int ifd_pfestat_req_wait(ifd *d, const char *name, pfestat_req *req);
[[nodiscard]] int ifl_pfestat_req_wait(ifl *l, const char *name, pfestat_req *req);
// The device kind's wait for a request made by its caller: a time-out
// (60, returned) publishes what arrived.
[[nodiscard]] int ifd_pfestat_req_wait_publish(ifd *d, const char *name, pfestat_req *req);
// For requests abandoned before a wait.
void ifd_pfestat_req_free(pfestat_req *req);
// Waits, holding a reference, for a request another reader made: its
// wait's result.
int pfestat_req_join(pfestat_req *req);

// One statistics round of a device: the wait of another reader's pending
// round, or a new request (WORD) whose questions ASK(req) puts to the
// engines (an error frees it) and its wait under NAME, publishing what
// arrived on a time-out. *step says which gave the result.
enum class pfestat_step { joined, refused, waited };
template <class Ask>
int
ifd_pfestat_round(ifd *d, uint32_t word, const char *name, pfestat_step *step, Ask ask)
{
	pfestat_req *req = nullptr;
	*step = pfestat_step::joined;
	if (ifd_pfestat_req_pending(d, &req))
		return pfestat_req_join(req);
	*step = pfestat_step::refused;
	if (int e = ifd_pfestat_req_alloc(&req, sizeof(ifd_pfestat_req_t), word, nullptr, d))
		return e;
	if (int e = ask(req)) {
		ifd_pfestat_req_free(req);
		return e;
	}
	*step = pfestat_step::waited;
	return ifd_pfestat_req_wait_publish(d, name, req);
}
// The round of a media module's device statistics, run only when the
// counters the device took at *stamp (uptime tenths) are stale: *stamp
// moves on when the round waited for its replies; a time-out goes on
// with what arrived (tracing TIMEOUT_TRACE), other errors are returned.
uint32_t ifd_pfestat_stamp();
bool ifd_pfestat_stale(uint32_t stamp);
void ifd_pfestat_timed_out(const ifd *d, const char *timeout_trace);
template <class Ask>
int
ifd_pfestat_refresh(ifd *d, uint32_t *stamp, const char *timeout_trace, Ask ask,
    uint32_t word = 0)
{
	if (!ifd_pfestat_stale(*stamp))
		return 0;
	pfestat_step step;
	int error = ifd_pfestat_round(d, word, "ifdstat", &step, ask);
	if (step == pfestat_step::waited && (error == 0 || error == ETIMEDOUT))
		*stamp = ifd_pfestat_stamp();
	if (error == ETIMEDOUT) {
		ifd_pfestat_timed_out(d, timeout_trace);
		return 0;
	}
	return error;
}
// A device's usual questions of a round: its queues' counters (a device
// without queues has none), the medium's own (more, when given), then the
// device's; the first error stops them.
[[nodiscard]] int ifd_pfestat_ask_device(ifd *d, pfestat_req *req,
    int (*more)(ifd *d, pfestat_req *req) = nullptr);
// The round above with those questions.
[[nodiscard]] int ifd_pfestat_refresh_device(ifd *d, uint32_t *stamp, const char *timeout_trace,
    int (*more)(ifd *d, pfestat_req *req) = nullptr);
void ifl_pfestat_req_free(pfestat_req *req);
// Hooks of the requests.
void ifd_pfestat_postprocess(pfestat_req *req, void *arg);
void ifd_pfestat_complete(pfestat_req *req, void *arg);
void ifl_pfestat_postprocess(pfestat_req *req, void *arg);
void ifl_pfestat_complete(pfestat_req *req, void *arg);

// The request messages, to every engine holding the object; each send
// records the replies it expects.
[[nodiscard]] int if_msg_ifd_stats(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_ifl_stats(ifl *l, int all_peers, pfestat_req *req);

// Replies, from the receive path (header in host order, payload as
// received): matched, summed, reported. 22 for an object that is gone or
// a reply too short for its subtype.
[[nodiscard]] int if_pfe_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifd *d, ifl *l);
// The request of a reply's id: 0 (found, *out set; or id slot 0, *out
// null), 2 no such or stale id, 60 already finished.
[[nodiscard]] int if_pfestat_ntoh_get_and_relay(uint8_t *id_field, uint8_t *relay_field,
    uint32_t listener_index, ipc_msg_hdr *msg, pfestat_req **out);
void if_msg_ifd_stats_ipc_handler(const ipc_msg_hdr *msg, uint32_t listener_index, ifd *d,
    ifd_pfestat_req_t *req);
void if_msg_ifl_stat_ipc_handler(ifl *l, const uint8_t *payload, ifl_pfestat_req_t *req);
// Publishing a request's sum in its object.
void if_msg_ifd_stats_post_process(ifd *d, const if_statblk *accum);
[[nodiscard]] int if_msg_ifl_stats_post_process(ifl *l, const if_statblk *accum);

// The whole road for one object: ask, wait, publish. 0, 60 (what came
// is published), 2, 12 or the peer layer's error.
[[nodiscard]] int if_pfe_ifd_stats_get(ifd *d);
[[nodiscard]] int if_pfe_ifl_stats_get(ifl *l);

// The statistics method (ifd_methods.stat) of engine-backed devices: gets
// of a device or unit answered from the engines' sum; -1 (the kernel's
// own counters) for clears and kernel-counter requests.
struct if_stats_desc;
[[nodiscard]] int if_pfe_ifd_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc);
// The statistics method of a media module whose device statistics are
// ifdstat: the base kind as if_pfe_ifd_stat, a unit's from the engines,
// the device's from ifdstat; -1 for the kernel's own counters and for
// kinds past the base one.
using if_pfe_ifdstat_fn = int (*)(ifd *d, int op, int kind, if_stats_desc *desc);
[[nodiscard]] int if_pfe_media_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *desc,
    if_pfe_ifdstat_fn ifdstat);
// The generic methods media modules build theirs from (operations: 3
// get, 4 and 5 get with counters, 6 clear). A device's get (45 for other
// operations, 2 without the device) asks the engines when the device is
// engine-backed and points the reply at the published block; a unit's
// (-1 when its device schedules per unit and it has no queue statistics)
// also points at its queue TLVs, and its clear keeps the queue
// baselines; a circuit's asks for the circuit by the engines' key. 2 and
// 35 from the wait are returned; a time-out answers with what arrived.
[[nodiscard]] int ifd_get_traffic_stats(void *caller, int op, if_stats_desc *reply, ifd *d);
[[nodiscard]] int if_pfe_iflstat(ifd *d, int op, ifl *l, void *caller, if_stats_desc *reply);
[[nodiscard]] int if_pfe_vcstats(ifl *l, int op, ifvc *vc, void *caller, uint32_t key);
// After a media statistics function wrote length bytes into the device's
// statistics TLV buffer: a buffer of known capacity (non-zero) smaller
// than that is a sizing fault of the module, and the system stops.
void if_pfe_check_tlv_buffer_overflow(const char *name, const if_pfe_context *ctx,
    uint32_t length);

// ----- families (the VPLS family's counters) and circuits

// The family block: eight u64 counters and a flags word.
struct iff_statblk {
	uint64_t c[8];
	uint32_t flags;
};
static_assert(sizeof(iff_statblk) == 68 && offsetof(iff_statblk, flags) == 64);
// The circuit block is the circuit layer's (net/if_vc.h).

inline constexpr uint32_t IF_MSG_IFF_STATS_LEN = 12, IF_MSG_IFF_STATS_REPLY_LEN = 84;
inline constexpr uint32_t IF_MSG_IFVC_STATS_LEN = 44, IF_MSG_IFVC_STATS_REPLY_LEN = 44;
// A path statistics reply (subtype 116): device index at 0, the VPI's
// byte at 6, flags at 7 (bit 0: the last reply), eight u64 counters from
// 8, the request id at 72 and the relay field at 74.
inline constexpr uint32_t IF_MSG_IFVP_STATS_REPLY_LEN = 76, IFVP_REPLY_VPI = 6,
    IFVP_REPLY_FLAGS = 7, IFVP_REPLY_ID = 72;
inline constexpr uint8_t IFVP_REPLY_LAST = 0x1;

using iff_pfestat_cb = void (*)(pfestat_req *req, iff *f);

struct iff_pfestat_req_t {
	pfestat_req base;
	uint32_t ifl_index;
	uint64_t iff_gen;
	uint8_t iff_af;
	uint32_t word;
	iff_pfestat_cb cb;
	uint32_t replies;
	iff_statblk accum;
};
struct ifvc_pfestat_req_t {
	pfestat_req base;
	uint32_t ifl_index;
	uint64_t ifl_gen;
	uint32_t key;		// the circuit's number as the engines know it
	const ifvc *vc;		// the circuit asked about; compared, never followed
	uint32_t replies;
	ifvc_statblk accum;
};

// As the device and unit kinds. A family's pending request and a
// circuit's are the waiting requests of their kind made for them.
int iff_pfestat_req_pending(iff *f, pfestat_req **out);
int ifvc_pfestat_req_pending(ifvc *vc, pfestat_req **out);
[[nodiscard]] int iff_pfestat_req_alloc(pfestat_req **out, size_t size, uint32_t word,
    iff_pfestat_cb cb, iff *f);
[[nodiscard]] int ifvc_pfestat_req_alloc(pfestat_req **out, size_t size, ifvc *vc,
    uint32_t key);
[[nodiscard]] int iff_pfestat_req_wait(iff *f, const char *name, pfestat_req *req);
[[nodiscard]] int ifvc_pfestat_req_wait(ifl *l, ifvc *vc, const char *name, pfestat_req *req);
void iff_pfestat_req_free(pfestat_req *req);
void ifvc_pfestat_req_free(pfestat_req *req);
void iff_pfestat_postprocess(pfestat_req *req, void *arg);
void iff_pfestat_complete(pfestat_req *req, void *arg);
void ifvc_pfestat_postprocess(pfestat_req *req, void *arg);
// Subtype 139, only for VPLS families (-1 for others); subtype 82.
[[nodiscard]] int if_msg_iff_stats(iff *f, int all_peers, pfestat_req *req);
[[nodiscard]] int if_msg_ifvc_stats(ifl *l, ifvc *vc, pfestat_req *req);
// Publishing: the family's block (made when missing) takes the sum, the
// circuit's current block likewise. 12 without memory.
[[nodiscard]] int if_msg_iff_stats_post_process(iff *f, const iff_statblk *accum);
[[nodiscard]] int if_msg_ifvc_stats_post_process(ifvc *vc, const ifvc_statblk *accum);
// Ask, wait, publish (60 publishes what came and answers 0).
[[nodiscard]] int if_pfe_iff_stats_get(iff *f);
[[nodiscard]] int if_pfe_ifvc_stats_get(ifl *l, ifvc *vc, uint32_t key);

// ----- chip and queue statistics of devices, queue statistics of units

inline constexpr uint32_t IF_MSG_IFD_QUARN_STATS_LEN = 12, IF_MSG_IFD_QUARN_REPLY_LEN = 120;
inline constexpr uint32_t IF_MSG_IFD_QSTATS_LEN = 12, IF_MSG_IFL_QSTATS_LEN = 12;
inline constexpr uint32_t IF_MSG_QSTATS_REPLY_HEAD = 224;
inline constexpr uint16_t IF_QSTATS_MEMBER_SELF = 0xffff;

// Subtype 53 (the temporary block made and loaded first), then the queue
// requests of if_msg_ifd_qstats.
[[nodiscard]] int if_msg_ifd_quarn_stats(ifd *d, pfestat_req *req);
// Subtypes 117 (egress; again with the remaining flag when the device
// has remaining queues) and 164 (ingress queues); mask gathers the
// engines asked. Aggregates are asked through their members.
[[nodiscard]] int if_msg_ifd_qstats(ifd *d, pfestat_req *req, uint64_t *mask);
// An aggregate's (port types 29, 30, 104; else 22) member devices of the
// first agg_max_links slots: 117, and 164 for members with ingress
// queues, each naming the member and expecting one whole answer per
// engine with the member's index as uniquifier. Pieces of one engine
// must come one member at a time.
[[nodiscard]] int if_msg_agg_ifd_queue_stats(ifd *d, pfestat_req *req, uint64_t *mask);
// Subtype 138.
[[nodiscard]] int if_msg_ifd_chassis_q_stats(ifd *d, pfestat_req *req);
// Subtypes 127 and 165 of a unit with generic queue statistics.
[[nodiscard]] int if_msg_ifl_qstats(ifl *l, pfestat_req *req);
// The replies: 53, 117, 164, 138 (device key) and 127, 165 (device key,
// unit at 4).
[[nodiscard]] int if_pfe_ifd_q_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifd *d,
    pfestat_req *req);
// On a device whose driver keeps queue statistics the unit's answer is
// the driver's, matched there (req may be null); otherwise req's.
[[nodiscard]] int if_pfe_msg_ifl_q_stats(ipc_msg_hdr *msg, uint32_t listener_index, ifd *d,
    pfestat_req *req);
// Adds a chip reply (payload in network order) into the temporary block.
struct if_pfe_counters;
void if_msg_ifd_quarn_stats_ipc_handler(const uint8_t *payload, if_pfe_counters *tmp);
// A layer-2 policer reply (subtype 169, payload in network order): the
// unit's policer record (made when missing) takes its ten counters. 12
// without memory.
inline constexpr uint32_t IF_MSG_IFL_L2POL_REPLY_LEN = 92;
[[nodiscard]] int if_msg_ifl_l2pol_stat_ipc_handler(ifl *l, const uint8_t *payload);
// Publishes the device's temporary block in its current block.
void if_pfe_ifd_tmp_publish(ifd *d);

// ----- relaying to the other chassis

// Makes the routing-socket message *m one buffer: 0; 40 when it cannot
// be (longer than a cluster, or no memory: the chain is freed and *m
// null).
[[nodiscard]] int if_pfestat_msg_contig(mbuf **m);
// Passes the request being served (its message *m, made one buffer
// first) to the engines of the other chassis holding the object, as
// subtype 136 (device) or 137 (unit), and expects their closes. 22
// without a request or message; 40 as above; 12 without memory.
[[nodiscard]] int if_msg_ifd_lcc_stats(ifd *d, pfestat_req *req, mbuf **m);
// The same for the routing-socket request being served (net_serving): 0
// when none is, or it has no message (the kernel asking).
[[nodiscard]] int if_msg_ifd_lcc_stats(ifd *d, pfestat_req *req);
[[nodiscard]] int if_msg_ifl_lcc_stats(ifl *l, pfestat_req *req, mbuf **m);
// A circuit's request (subtype 140, id at 96), relayed only when the
// circuit's device is not in this chassis.
[[nodiscard]] int if_msg_ifvc_lcc_stats(ifl *l, ifvc *vc, pfestat_req *req, mbuf **m);

// ----- MAC statistics and the learned-address database (Ethernet devices)

// IF-management subtypes of the MAC questions, their clears and their
// forms towards the other chassis.
enum : uint16_t {
	IF_MSG_IFD_MACDB_STATS = 125, IF_MSG_IFD_MAC_STATS = 126,
	IF_MSG_IFD_MACDB_LCC = 143, IF_MSG_IFD_MACSTATS_LCC = 144,
	IF_MSG_CLEAR_IFDMACDB = 170, IF_MSG_CLEAR_IFDMACSTATS = 171,
};
inline constexpr uint32_t IF_MSG_MACSTATS_LEN = 312, IF_MSG_MACDB_LEN = 1168;
inline constexpr uint32_t IF_MSG_CLEAR_MACDB_LEN = 24, IF_MSG_CLEAR_MACSTATS_LEN = 16;
// The per-unit MAC statistics record (304 bytes; its first u64 and its
// channel word at 10 select what is asked) and the database page (the
// request word at 4, bit 15 while more entries follow; at most 12
// entries, each in two 48-byte parts), both in host order here.
inline constexpr uint32_t IF_MACSTATS_REC_LEN = 304;
inline constexpr uint32_t IF_MACDB_ENTRIES = 12, IF_MACDB_PART_LEN = 48;
struct if_macdb_page {
	uint16_t first;
	uint16_t ifd_index;
	uint16_t word;
	uint16_t count;
	uint8_t part_a[IF_MACDB_ENTRIES][IF_MACDB_PART_LEN];
	uint8_t part_b[IF_MACDB_ENTRIES][IF_MACDB_PART_LEN];
};
static_assert(sizeof(if_macdb_page) == 1160 && offsetof(if_macdb_page, word) == 4 &&
    offsetof(if_macdb_page, part_a) == 8 && offsetof(if_macdb_page, part_b) == 584);

// A MAC request (statistics or database): the device kind's fields, then
// the last reply's record or page. No hooks: the waiter reads the reply.
struct ifd_macstat_req_t {
	pfestat_req base;
	uint16_t ifd_index;
	uint64_t ifd_gen;
	uint32_t word;
	ifd_pfestat_cb cb;
	uint32_t replies;
	uint8_t rec[IF_MACSTATS_REC_LEN];
	if_macdb_page page;
};
// The minimum record of the device kind (device, MAC and path requests).
inline constexpr size_t IFD_PFESTAT_REQ_MIN = 68;

// The module's pending MAC request is kept in its own slot (one per
// device): 1 with *out set when one is pending for this chassis' readers.
int ifd_macstat_req_pending(ifd *d, pfestat_req **out, pfestat_req *const *slot);
// 22 below the device kind's size, 12 when the table is full.
[[nodiscard]] int ifd_macstat_req_alloc(pfestat_req **out, size_t size, ifd *d);
// Waits with the request in *slot: 0, 60, 2 when the device went or was
// replaced. The request stays referenced by the caller until it unrefs.
[[nodiscard]] int ifd_macstat_req_wait(ifd *d, const char *name, pfestat_req *req,
    pfestat_req **slot);
void ifd_macstat_req_free(pfestat_req *req, ifd *d);
// The questions (subtypes 126 and 125, slot-synchronous, one reply each
// from every engine asked) and the clears (171, 170; no reply). l names
// the unit; whole_device clears the device's counters instead.
[[nodiscard]] int if_msg_get_ifdmacstats(ifd *d, const uint8_t *rec, pfestat_req *req);
[[nodiscard]] int if_msg_get_ifdmacdb(ifd *d, const if_macdb_page *page, pfestat_req *req);
[[nodiscard]] int if_msg_clear_ifdmacdb(ifd *d, ifl *l, uint64_t selector, uint8_t byte_c,
    int whole_device, pfestat_req *req);
[[nodiscard]] int if_msg_clear_ifdmacstats(ifd *d, ifl *l, int whole_device, pfestat_req *req);
// The replies (126, 125), converted in place and kept in the request
// unless it was relayed: 0, 22 for a short reply, a database reply of more
// than 12 entries (left to time out) or another device's.
[[nodiscard]] int if_pfe_msg_ifd_mac_reply(ifd *d, ipc_msg_hdr *msg, uint32_t listener_index);
// The methods an Ethernet-like media module installs (ifd_methods
// mac_stats, mac_db, clear_mac_db, clear_mac_stats), each with the
// module's pending-request slot of the device: 16 while a MAC request is
// pending, -1 for kinds other than 0, 2, 3 or without a unit, 2 and 35
// from the wait; a time-out answers 0 without data.
[[nodiscard]] int if_pfe_ifd_macstats(ifd *d, int op, ifl *l, int kind, void *rec,
    pfestat_req **slot);
[[nodiscard]] int if_pfe_ifd_macdb(ifd *d, int op, ifl *l, int kind, void *page,
    pfestat_req **slot);
[[nodiscard]] int if_pfe_ifd_clear_macdb(ifd *d, ifl *l, const uint32_t words[3], int devonly);
[[nodiscard]] int if_pfe_ifd_clear_macstats(ifd *d, ifl *l, int devonly);
// Relaying the MAC questions being served to the other chassis (143, 144).
[[nodiscard]] int if_msg_macdb_lcc_stats(ifd *d, pfestat_req *req, mbuf **m);
[[nodiscard]] int if_msg_macstats_lcc_stats(ifd *d, pfestat_req *req, mbuf **m);

// ----- virtual paths: a device-kind request without hooks nor pending
// pointer, one reply expected from peer bit 0.
[[nodiscard]] int ifvp_pfestat_req_alloc(pfestat_req **out, size_t size, ifd *d);
[[nodiscard]] int ifvp_pfestat_req_wait(ifd *d, const char *name, pfestat_req *req);

// ----- optics and link information carried in media statistics replies

// The reply's optics and link block (220 bytes, already in host order):
// 32 words (the 32nd, at 124, the lane count), a word, four lanes of five
// words from 132, two words at 212 and 216.
inline constexpr uint32_t IF_PFE_OPTICS_REPLY_LEN = 220, IF_PFE_OPTICS_LANES = 4;
struct if_pfe_optics_lane {
	uint32_t ol_w[5];
};
static_assert(sizeof(if_pfe_optics_lane) == 20);
// What the media module keeps of it; the lanes sit where the reply has
// them.
struct if_pfe_optics_info {
	uint16_t oi_w0;		// reply word 0
	uint16_t oi_w120;	// reply word at 120
	uint32_t oi_head[7];	// words at 212, 216, 4, 8, 12, 20, 16
	uint32_t oi_w24[12];	// twelve words from 24
	uint32_t oi_w88[4];
	uint32_t oi_w72[4];
	uint32_t oi_w104[4];
	uint32_t oi_lanes;	// the reply's lane count
	if_pfe_optics_lane oi_lane[IF_PFE_OPTICS_LANES];
};
static_assert(sizeof(if_pfe_optics_info) == 212 && offsetof(if_pfe_optics_info, oi_lanes) == 128 &&
    offsetof(if_pfe_optics_info, oi_lane) == 132);
// The block as a reply carries it (network order) into host order: its 33
// head words, as many lanes as it counts (at most four) and its two last
// words; other lanes stay as sent.
void if_pfe_optics_ntoh(const uint8_t *src, uint8_t *dst);
// 0, or 22 without both records; at most four lanes are copied whatever
// the reply's count.
[[nodiscard]] int if_pfe_optics_link_info_ipc(const uint8_t *reply, if_pfe_optics_info *info);
void if_pfe_optics_lane_info_ipc(const uint8_t *src, if_pfe_optics_lane *dst);

// ----- the reply side shared by the kinds

// Whether req still expects this reply from the peer; a reply it does
// not is counted and logged (the caller drops it).
bool if_pfestat_expected(pfestat_req *req, const ipc_msg_hdr *msg, uint32_t uniquifier,
    uint32_t listener_index);
// Reply handlers of the further kinds, called with the request found by
// the reply's id (payload as received): 0, or 22 for an object that is
// gone or counts that do not fit.
[[nodiscard]] int if_pfe_iff_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifl *l,
    pfestat_req *req);
[[nodiscard]] int if_pfe_ifvc_stat_reply(ipc_msg_hdr *msg, uint32_t listener_index, ifl *l,
    pfestat_req *req);
// A path statistics reply of device d: taken only by a path request of
// that device (which waits for one last reply in peer bit 0); the counters
// go to the path through the media module's hook. 0, or 22 for a device
// without that path.
[[nodiscard]] int if_pfe_ifvp_stat_reply(ipc_msg_hdr *msg, ifd *d, pfestat_req *req);
// Set by the module whose devices carry virtual paths: stores a reply's
// counters (payload as received) in the path of its VPI, unless the
// request only relays them. 0, EINVAL without that path, ENOMEM.
extern int (*if_pfe_ifvp_stats_reply_hook)(ifd *d, const uint8_t *payload, bool relayed);

// Replies that were dropped.
struct if_pfestat_drops_t {
	uint32_t no_request;	// unknown, stale or finished id
	uint32_t unexpected;	// a peer not asked, or asked and answered already
	uint32_t bad_length;
};
extern if_pfestat_drops_t if_pfestat_drops;

} // namespace kernel
