#pragma once
// Statistics of link-services, multilink, MFR and redundant lsq bundles:
// the PICs' replies taken into the bundle images, the requests that ask
// for them, the routing socket's statistics methods, the sums of a
// redundant device's children and the clears. Everything runs under the
// network stack's global lock; the requesters sleep on the bundle unit
// until its PIC replies are in (ls_bid.h counts them).

#include "netwan/ls/ls_stat_buf.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

struct ifd;
struct ifl;
struct if_stats_desc;
struct pfestat_req;

// The queue-statistics records of bundle units.
MALLOC_DECLARE(M_IFL_QSTAT);

// IF-management subtypes of the PICs' statistics replies.
enum : uint16_t {
	LS_STAT_INFO = 84, LS_STAT_ERR = 85, LS_STAT_GLOBAL_ERR = 86, LS_STAT_IFL_QSTATS = 127,
	LS_STAT_DIALER_INFO = 160, LS_STAT_CLASS = 161, LS_STAT_DETAIL = 173,
};
// Payload lengths of the replies (after the 8-byte message header).
inline constexpr uint32_t LS_STAT_INFO_LEN = 1416, LS_STAT_ERR_LEN = 656;
inline constexpr uint32_t LS_STAT_CLASS_LEN = 8 + 8 * 136, LS_STAT_DETAIL_LEN = 208 + 8 * 136;
inline constexpr uint32_t LS_STAT_GLOBAL_ERR_LEN = 64;
inline constexpr uint32_t LS_STAT_QHEAD_LEN = 224, LS_STAT_QREC_LEN = 192;

// Where the statistics of a bundle unit and of a device live (null when
// they have none); installed by the bundle media.
ml_stats_buf *ls_stat_buf_of(const ifl *l);
ml_rlsq_stats_buf *ls_rlsq_stat_buf_of(const ifl *l);
ml_ifd_stats *ls_ifd_stats_of(const ifd *d);

// ----- the PICs' replies

// The unit-statistics reply handler of link-services, multilink and LSX
// devices (header in host order, payload big-endian as received, index
// the replying peer): subtypes 84, 85, 161, 173 and 127 taken into the
// unit's buffers, 160 relayed to its waiting request. 0; 22 without the
// unit's statistics buffer (or queue-statistics record for 127), for a
// reply shorter than its subtype's or a refused queue message. Other
// subtypes are ignored (0).
[[nodiscard]] int if_pfe_ls_iflstat_ipc(ifd *d, ifl *l, void *reply, int index);
// The device reply handler: subtype 86, the PIC's global error
// counters. 22 without the device's statistics block; 0 otherwise.
[[nodiscard]] int if_pfe_ls_ifdstat_ipc(ifd *d, void *reply, int index);
// A statistics request {u32 unit index, u32 argument} of the subtype to
// the PIC of an lsq device. 0, 12 when it cannot be built, or the peer
// layer's error.
[[nodiscard]] int if_pfe_lsq_send_stat_req(ifd *d, ifl *l, uint16_t subtype, uint32_t argument);
// The multilink device's reply handler (subtype 86 only): 22 without the
// device's statistics block.
[[nodiscard]] int if_pfe_ml_ifdstat_ipc(ifd *d, void *reply, int index);

// ----- multilink statistics (routing-socket operations: up to 3 refresh,
// 4 and 5 refresh and reply, 6 clear)

[[nodiscard]] int if_pfe_ml_stat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply);
[[nodiscard]] int if_pfe_ml_ifdstat(ifd *d, int op, int kind, if_stats_desc *reply);
[[nodiscard]] int if_pfe_ml_query_ifdstat(ifd *d);
[[nodiscard]] int if_pfe_ml_get_global_err(ifd *d);
[[nodiscard]] int if_pfe_ml_iflstat(ifd *d, int op, ifl *l, int kind, if_stats_desc *reply);
// B the bundle asked about, d the device whose PIC is asked and c the
// bundle unit on it (B itself but on redundant bundles).
[[nodiscard]] int if_pfe_ml_query_iflstat(ifl *b, ifd *d, ifl *c);
// After the generic statistics round of bundle unit l: the routing
// engine's own traffic on it (ls_bundle's local record) added into its
// current bundle image, input packets and bytes, output packets and
// bytes; only what the image does not hold yet, so a round whose PICs
// kept the image adds nothing twice.
struct pfestat_req;
void if_pfe_ml_iflstat_post_proc(pfestat_req *req, ifl *l);

// Request senders of one bundle: 0 or an error; *count grows by the
// replies to expect (for the queue question, one completed set from
// each peer asked).
[[nodiscard]] int if_pfe_ml_get_ifl_q_stats(ifd *d, ifl *b, uint16_t *count);
[[nodiscard]] int if_pfe_ml_send_ifl_ipc_stats_req(ifl *b, uint16_t *count, uint16_t subtype);
[[nodiscard]] int if_pfe_ml_send_ifl_q_stats_req(ifl *b, uint16_t *count);
[[nodiscard]] int if_pfe_ml_send_ls_ifl_q_stats_req(ifl *b, uint16_t *count);
[[nodiscard]] int if_pfe_ml_get_class_stat(ifd *d, ifl *b);
[[nodiscard]] int if_pfe_ml_get_detail_stat(ifd *d, ifl *b);
[[nodiscard]] int if_pfe_ml_get_bundle_err(ifd *d, ifl *b);
// The dialer information question of a multilink dialer bundle, with the
// id of req, the statistics round it belongs to: its answers are that
// request's (dialer_msg.h), not among the PIC replies counted. The
// bundle's engine seconds are zeroed until they come.
[[nodiscard]] int if_pfe_ml_get_dialer_info(ifd *d, ifl *b, pfestat_req *req);

// After a PIC restart a current count below its cleared one zeroes the
// cleared pair (packets with bytes, fragments with bytes).
void if_pfe_ml_adjust_cleared_stats(ml_stats_buf *buf);
// The 24-byte encapsulation record of an MLPPP bundle (its NCP states):
// 1, else 0 (null arguments too).
inline constexpr uint32_t ML_ENCAP_STATS_LEN = 24;
int if_pfe_ml_ifl_encap_stats(ifl *b, uint8_t *out);
// A member link added, removed or down: its slot zeroed in the current
// and cleared images (and, on redundant bundles, the residual one).
void if_pfe_ml_stats_handle_link_op(ifl *b, int link, int op);
void if_pfe_rlsq_stats_handle_link_op(ifl *b, int link, int op);
// Unit walk of a PIC whose health went down (ctx unused): its PIC-based
// figures zeroed.
void if_pfe_ml_clr_pic_iflstats(void *ctx, ifl *l);

// ----- redundant lsq sums (null sources are skipped)

void if_pfe_rlsq_add_ml_bundle_link_stats_sum(ml_bundle_image *dst, const ml_bundle_image *a,
    const ml_bundle_image *b);
void if_pfe_rlsq_add_ml_class_err_stats_sum(ml_bundle_image *dst, const ml_bundle_image *a,
    const ml_bundle_image *b, ml_err_block *edst, const ml_err_block *ea,
    const ml_err_block *eb);
void if_pfe_rlsq_add_ml_detail_stats_sum(ml_detail *dst, const ml_detail *a, const ml_detail *b);
void if_pfe_ml_split_stats_add(ml_detail_class *dst, const ml_detail_class *src);
void if_pfe_rlsq_add_mlp_stats_sum(uint32_t *dst, const uint32_t *a, const uint32_t *b);
// The redundant device r's (bundle b's) figures from its active and
// inactive children (ci may be null) and its residual part.
void if_pfe_rlsq_ifd_compute_stats(ifd *r, ifd *a, ifd *i);
void if_pfe_rlsq_ifl_compute_stats(ifl *b, ifl *ca, ifl *ci);
// Carry-over of the state machine's events (2 child left, 4 health down,
// 5 device deleted) into the residual part.
void if_pfe_rlsq_stats_adjust(ifd *r, ifd *c, int event);
struct rlsq_stats_event {
	ifd *child;
	int event;
};
void if_pfe_rlsq_ifl_stats_adjust(void *event, ifl *b);

// ----- MFR bundles on the link-services PIC

[[nodiscard]] int if_pfe_ls_mfr_ifd_stat(ifd *d, int op, ifl *unit, int who, if_stats_desc *out);
[[nodiscard]] int if_pfe_ls_mfr_ifl_stat(ifd *d, ifl *unit);
[[nodiscard]] int if_pfe_ls_mfr_ifl_stat_return(ifd *d, int op, ifl *unit, if_stats_desc *out);
[[nodiscard]] int if_pfe_ls_mfr_get_ifd_stat(ifd *d, int op, if_stats_desc *out);
void if_pfe_ls_mfr_bundle_stat_add(ifl *unit, ml_bundle_image *sum, const ml_bundle_image *part,
    ml_err_block *sum_err, const ml_err_block *part_err);
void if_pfe_ls_mfr_bundle_stat_collect(ifl *unit, ml_stats_buf *sum, const ml_stats_buf *part);
void if_pfe_ls_mfr_bundle_stat_clear(ml_stats_buf *buf);
[[nodiscard]] int if_pfe_ls_mfr_send_stat_req(ifl *unit, uint16_t *count, uint16_t subtype);
[[nodiscard]] int if_pfe_ls_mfr_get_stats_info(ifd *d, ifl *unit, uint16_t *count);
[[nodiscard]] int if_pfe_ls_mfr_handle_bundle_err(ifd *d, ifl *unit);
[[nodiscard]] int if_pfe_ls_mfr_get_detail_stats(ifd *d, ifl *unit);
// Link id's record zeroed in the unit's current and baseline blocks; the
// device's walk of it over every unit on a link add, delete or down.
void if_pfe_ls_mfr_handle_link_stats(ifl *unit, int link);
void if_pfe_ls_mfr_stats_on_link_op(ifd *d, int link);

} // namespace kernel
