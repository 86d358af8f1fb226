#pragma once
// A member link of an MFR bundle as a device: a serial or channel device
// of encapsulation 39 with its one unit 0, whose family 49 names the
// bundle device. The unit carries the link's integrity-protocol state;
// the link joins its bundle, goes up and down in it by the protocol's
// verdicts and the member device's flags, and the device's received
// frames go to the protocol (control frames, through the MFR queue) or
// to the bundle (frame-relay frames: the bundle's LMI).

#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_lip.h"
#include "net/if_stats.h"
#include "net/if_var.h"
#include "sys/callout.h"
#include "sys/types.h"

namespace kernel {

struct mbuf;
struct ifqueue;

constexpr uint16_t IFML_MFR = 39;
constexpr uint8_t MFR_IFL_KIND = 31, MFR_IFL_ENCAPS = 48, MFR_AF = 49;
// Unit flags a request may set on the master and on a standby.
constexpr uint32_t MFR_BL_FLAGS = 0x191CACD6, MFR_BL_FLAGS_STANDBY = 0x197CBCDF;
// The bundle-name option: the bundle device's name, NUL-padded, its
// length in byte 15, one more byte.
constexpr uint32_t MFR_BNAME_LEN = 17;
// Link-level address type of the family's bundle address.
constexpr uint8_t MFR_SDL_TYPE = 0x6C;
// A bundle device that may take links (its device flags word).
constexpr uint16_t MFR_BUNDLE_READY = 0x1;
// The LIP frame mark of the first header octet: B, E, C and bit 0.
constexpr uint8_t MFR_HDR_C = 0x20, MFR_HDR_LIP = 0xE1;
// Packets of LIP output carry this until the link-services output path
// takes it off.
constexpr int32_t M_MFR_KEEPALIVE = 0x200;
// Unit flag beside mfrlip's: administratively down.
constexpr uint32_t MFR_IFL_ADMIN = 0x4;
// Receive-time tag of HELLO_ACK frames: {seconds, microseconds}.
constexpr int MFR_TAG_RXTIME = 48;

// The member unit: the common unit fields, then the link.
struct mfr_link {
	ifl ml_ifl;
	mfr_bl ml_bl;
	uint8_t *ml_bname;	// the bundle-name option, M_IFFAMILY, or null
	uint32_t ml_mtu;
	uint64_t ml_bandwidth;
	callout ml_timer;
	alignas(8) uint8_t ml_counters[IFSTAT_BASE_LEN];
};
static_assert(offsetof(mfr_link, ml_ifl) == 0);

// Family 49 of the member unit, with its copy of the bundle address.
struct mfr_link_iff {
	iff mf_iff;
	uint8_t *mf_lladdr;	// M_IFFAMILY
};
static_assert(offsetof(mfr_link_iff, mf_iff) == 0);

// The member unit of a device (its unit 0), or null when the device is
// no MFR member or has no unit.
mfr_link *mfr_link_of(const ifd *d);
mfr_link *mfr_link_of(const ifl *l);

// What the link protocol does to a member device, its unit and its
// bundle.
const mfrlip_env *mfr_link_env();

// The link of the member unit with that index, for its bundle's table;
// null when the unit is no MFR member.
mfr_bl *mfr_link_bl(uint32_t ifl_index);

// The methods a member device takes (the WAN device layer installs them
// for encapsulation 39).
void mfr_bl_install(ifd *d);
// op 1 add, 2 change, 3 delete: 0 or the error (22 wrong device or unit,
// 17 a second unit, 12 no memory, 56 a unit with families).
[[nodiscard]] int mfr_bl_iflconfig(ifd *d, ifl *l, int op, const void *rq, ifl **out);
// The family of the unit (rq: an iff_req): 46 another family, 22 a
// missing or bad bundle address, 12 no memory, 28 the pending tree full.
[[nodiscard]] int mfr_bl_iffconfig(ifl *l, iff *f, int op, const void *rq, iff **out, void *filter);
// Input method of the member device; consumes the frame. 0, or 55 when
// the MFR queue or the tag memory is short.
int mfr_bl_input(ifd *d, mbuf *m);
// The MFR netisr: up to 51 control frames a run to the link protocol.
void mfr_softintr(mbuf *unused);
extern ifqueue mfr_q;
void mfr_q_init();

// op 1 join the link's bundle, 3 leave: 0, 6 without a bundle name, 2
// without the bundle device (op 1: or while it is not ready), or the
// bundle's error.
int mfr_bl_link_op(mfr_link *k, int op);
// op 10 up in the bundle, 11 down.
void mfr_bl_linkstate_op(mfr_link *k, int op);
void mfr_bl_set_lip_params(ifd *bundle, mfr_link *k);
// The member device's flags changed: its link's protocol events and
// state in the bundle (a parent of encapsulation 38: each child).
void mfr_bl_linkstate_ifd_change(ifd *d);
void mfr_bl_linkstate_child_ifd_change(ifd *parent, ifd *d);
void mfr_update_keepalive(mbuf *m);
// On a standby: a joined link whose index differs from the one the
// request served carries leaves its bundle, to join again at the
// master's. Whether it left.
bool ml_handle_link_idx_changes(ifl *link);
// The link-information entry of a member (op 3, delete: none): its slot
// in the bundle as its link index, in unit form {4, 19, index} or family
// form {5, 8, index}. The number written (0 or 1).
struct if_obj_entry;
int mfr_fill_link_iftlv_obj(int op, ifl *link, bool ifl_form, if_obj_entry *out);
// The member unit's information items (the link index), as linfo.
int mfr_bl_linfo(ifl *l, void *buf, int privileged);
void mfr_dump_pkt(int pri, mbuf *m, const char *label);

// The bundle device the link names when it is ready, and its bundle.
ifd *mfr_mb_find_bundle(const mfr_link *k);
// The MFR bundle of a bundle device, installed by the bundle devices'
// media module; null (or a null result): no MFR bundle.
extern mfr_mb *(*mfr_mb_of)(const ifd *bundle);
// A frame without the C bit on a member device: the bundle's LMI (and
// other frame-relay frames) to the bundle device's frame-relay input.
int mfr_mb_lmi_input(ifd *d, mbuf *m);

// The multilink debug flags the member links read (MFR_DBG_* and the
// bits below).
extern uint32_t mfr_debug_flags;
enum : uint32_t { MFR_DBG_LMI = 0x1, MFR_DBG_CFG = 0x4 };

} // namespace kernel
