#pragma once
// The IFD-ioctl request that carries every bundle and member-link
// operation to a multilink or link-services PIC (IF management subtype
// 10): the device index, a request code and a 68-byte body whose fields
// travel big-endian.

#include "net/ml/if_mlsubr.h"
#include "netpfe/if/if_pfe_ifd_ioctl.h"
#include "sys/types.h"

namespace kernel {

enum : uint8_t {
	IOCTL_ML_BUNDLE_ADD = 9,
	IOCTL_ML_BUNDLE_DELETE = 10,
	IOCTL_ML_BUNDLE_UP = 11,
	IOCTL_ML_BUNDLE_DOWN = 12,
	IOCTL_ML_BUNDLE_CHANGE = 13,
	IOCTL_ML_BUNDLE_ERROR = 14,
	IOCTL_ML_GLOBAL_ERROR = 15,
	IOCTL_ML_LINK_ADD = 16,
	IOCTL_ML_LINK_DELETE = 17,
	IOCTL_ML_LINK_UP = 18,
	IOCTL_ML_LINK_DOWN = 19,
	IOCTL_MFR_BUNDLE_ADD = 20,
	IOCTL_MFR_BUNDLE_CHANGE = 21,
	IOCTL_MFR_LINK_TX_UP = 22,
	IOCTL_MFR_LINK_TX_DOWN = 23,
	IOCTL_MFR_HELLO_MAGIC_NUM = 24,
	IOCTL_DIALER_DISCONNECT = 25,
	IOCTL_RLSQ_IFD_UPDATE = 26,
};
inline constexpr uint16_t IF_PFE_IFD_IOCTL = IF_MSG_IFD_IOCTL_SUBTYPE;
inline constexpr int ML_IOCTL_BODY = 68;
inline constexpr int ML_IOCTL_LEN = 76;

const char *if_pfe_ml_op_to_str(uint8_t code);

// The payload of one request: the device index at 0, the code at 4, the
// body (host order, as built; null: zeros) at 8 with the code's fields
// turned big-endian.
void if_pfe_ml_ioctl_fill(uint8_t out[ML_IOCTL_LEN], uint16_t devindex, uint8_t code,
    const uint8_t *body);

// The shorter request of MFR bundles (bundle add and change, the hello
// magic number): the device index at 0, the code at 4, 4 at 5, a 36-byte
// body at 8.
inline constexpr int MFR_IOCTL_BODY = 36;
inline constexpr int MFR_IOCTL_LEN = 44;
void if_pfe_ls_mfr_ioctl_fill(uint8_t out[MFR_IOCTL_LEN], uint16_t devindex, uint8_t code,
    const uint8_t *body);

struct mfr_mb_options;
// What an MFR bundle add or change takes of its unit and device options.
struct mfr_bundle_in {
	const mfr_mb_options *opts;
	uint32_t ifl_index;
	uint16_t bid;
	uint16_t channel;
	uint16_t dlci;
	uint16_t frag_internal;		// 0: none
	uint8_t qpath, rpath;
};
// The body of code 20 or 21 (host order).
void mfr_bundle_body(const mfr_bundle_in &in, uint8_t code, uint8_t body[MFR_IOCTL_BODY]);

// What a bundle body takes of its bundles: the options and index of the
// parent (the bundle itself, or a redundant lsq bundle), the identity of
// the child the message is for.
struct ml_bundle_ids {
	const char *dev;		// the child's device name (messages)
	uint32_t ifl_index;
	uint16_t bid;
	uint16_t channel;
	uint32_t unit;
	uint8_t qpath, rpath;
};
struct ml_bundle_parent {
	const ml_options *opts;
	uint32_t ifl_index;
	uint8_t kind;			// 15 MLPPP, 16 MLFR
	const uint16_t *hc_cur;		// compression last applied (ml_bundle's mb_hc_cur)
	uint16_t frag_internal;		// 0: none
};
// Bundle op (ML_BUNDLE_* and 1 add, 2 delete, 17 dialer disconnect) into
// its request code and body; false for an op that sends nothing.
inline constexpr int ML_BUNDLE_ADD_OP = 1, ML_BUNDLE_DELETE_OP = 2, ML_DIALER_DISCONNECT_OP = 17;
bool ml_bundle_body(const ml_bundle_parent &p, const ml_bundle_ids &c, int op, uint8_t *code,
    uint8_t body[ML_IOCTL_BODY]);

// What a member-link body takes of its bundle and member.
struct ml_link_in {
	uint32_t bundle_index;		// the child bundle unit's
	uint32_t parent_index;
	uint16_t bid;
	uint8_t lindex;
	uint8_t qpath, rpath;
	uint8_t bundle_kind;		// 15 MLPPP, 16 MLFR
	bool comp_dev;			// the bundle's compression-device option
	uint8_t redundancy;		// rlsq_link_flags
	uint32_t nh_index;		// the link's next hop, 0 none
	uint32_t member_index;
	uint8_t member_encaps;
	uint32_t member_flags;		// the member unit's flag word
	uint64_t member_speed;		// bit/s
	uint32_t member_mtu;		// its first family's, else its device's
	int link_options;		// the member device's link options
	uint8_t member_link;		// the member device's ifd_link
	uint8_t fr_hdrlen;		// a frame-relay member's header length
	uint8_t standby;		// the partner's link index, 255 none
	uint8_t aps_flags;
	uint16_t aps_group;
};
inline constexpr uint32_t ML_MEMBER_FLAG_ACFC = 0x200000, ML_MEMBER_FLAG_PFC = 0x400000;
// The body of a link add, delete, up or down (host order).
void ml_link_body(const ml_link_in &in, uint8_t body[ML_IOCTL_BODY]);

} // namespace kernel
