#pragma once
// The PPP record of a PPP or Cisco HDLC unit: the state the user-space
// PPP daemon reports in its state TLVs (LCP, authentication, magic
// number, the NCP of every family), the keepalive state of the
// synchronous PPP and Cisco HDLC code, and the stored TLVs the unit
// hands back in its interface information so that a restarted daemon
// rebuilds its sessions.

#include "net/if_var.h"
#include "sys/malloc.h"
#include "sys/types.h"

namespace kernel {

MALLOC_DECLARE(M_PPP_OPAQUE);	// the stored state TLVs

struct ifl;
struct iff;

// The TLV container of the daemon's state, and its sub-TLVs.
constexpr uint16_t IFTLV_TYPE_UPPP_T = 147;
enum : uint16_t {
	IFTLV_UPPP_IFL_LCP_STATE = 1,
	IFTLV_UPPP_IFL_AUTH_STATE = 2,
	IFTLV_UPPP_FLAGS = 3,
	IFTLV_UPPP_IFL_INFO = 4,
	IFTLV_UPPP_IFL_MAGIC = 5,
	IFTLV_UPPP_IFL_BUNDLE = 6,
};
enum : uint16_t {
	IFTLV_UPPP_IFF_NCP_STATE = 1,
	IFTLV_UPPP_IFF_TCC_IPCP_STATE = 2,
	IFTLV_UPPP_IFF_TCC_IPV6CP_STATE = 3,
	IFTLV_UPPP_IFF_TCC_OSINLCP_STATE = 4,
	IFTLV_UPPP_IFF_TCC_TAGCP_STATE = 5,
	IFTLV_UPPP_IFF_FLAGS = 6,
	IFTLV_UPPP_IFF_ADD_IFA = 7,
	IFTLV_UPPP_IFF_DELETE_IFA = 8,
	IFTLV_UPPP_IFF_NCP_COMP = 9,
};

// Unit encapsulations of the PPP family.
enum : uint8_t {
	UPPP_ENC_ATM_VCMUX = 6, UPPP_ENC_ATM_LLC = 7, UPPP_ENC_FR = 12, UPPP_ENC_SERIAL = 17,
	UPPP_ENC_CHDLC = 18, UPPP_ENC_MLPPP = 28, UPPP_ENC_TCC = 37, UPPP_ENC_CHDLC_TCC = 38,
	UPPP_ENC_ML_ATM_LLC = 55, UPPP_ENC_PPPOE = 63,
};
// Unit flag bits the daemon's flags TLV may move, and their meanings. A
// unit or device the engine neither sends out of nor takes in from
// (IFF_XMIT_OFF, IFF_RECV_OFF) negotiates nothing: LCP counts as open.
enum : uint32_t {
	UPPP_IFL_HARDDOWN = 0x1, UPPP_IFL_DOWN = 0x2, UPPP_IFL_ADMINDOWN = 0x4,
	UPPP_IFL_LINKDOWN = 0x8, UPPP_IFL_NONEG = IFF_XMIT_OFF | IFF_RECV_OFF,
	UPPP_IFL_ACFC = 0x200000,
	UPPP_IFL_PFC = 0x400000, UPPP_IFL_LOOPED = 0x2000000, UPPP_IFL_TLV_FLAGS = 0x2600001,
};
constexpr uint16_t UPPP_IFD_LOOPED = 0x2000;	// ifd_devflags
constexpr uint64_t UPPP_IFFF_HARDDOWN = 0x4;	// iff_flags
constexpr uint64_t UPPP_IFFF_MTU_SET = 0x800;	// the MTU is configured
// Change-mask bits reported to the caller.
enum : uint32_t { UPPP_CH_STATE = 0x1, UPPP_CH_FAMILY = 0x2, UPPP_CH_STORED = 0x10 };
// LCP and NCP state codes the kernel reads; the others are the daemon's.
enum : uint8_t { UPPP_ST_INITIAL = 1, UPPP_ST_OPEN = 5 };

// A store of the last TLV of each type 1..N, copied whole.
struct uppp_opaque {
	uint8_t *tlv[5];
	uint16_t cap[5];	// bytes allocated per entry
};
constexpr int UPPP_IFL_OPAQUE = 2, UPPP_IFF_OPAQUE = 5;

// Families with a control protocol, as the record keeps their states.
enum : int { UPPP_F_INET, UPPP_F_INET6, UPPP_F_ISO, UPPP_F_MPLS, UPPP_F_TCC, UPPP_NFAM };

struct sppp {
	sppp *pp_next, *pp_prev;	// keepalive list
	uint32_t pp_expiry;		// next keepalive, uptime tenths
	uint16_t pp_mru;
	uint16_t pp_mrru;
	uint8_t pp_mode;		// SPPP_MODE_CISCO
	uint8_t pp_lflags;		// PP_*
	uint16_t ppp_mflags;		// SPPP_MF_*
	uint8_t pp_echo_id;
	uint16_t pp_unanswered;		// 0xffff once declared down
	uint16_t pp_mismatch;
	uint8_t pp_alive_down;		// good keepalives while down
	uint8_t pp_loops;
	uint32_t pp_myseq;
	uint32_t pp_yourseq;
	uint32_t pp_magic;
	uint8_t pp_layer1;
	uint8_t pp_lcp;
	uint8_t pp_ipcp;
	uint8_t pp_auth[2];
	uint8_t pp_ipv6cp;
	uint8_t pp_osinlcp;
	uint8_t pp_tagcp;
	uint32_t pp_sent;
	uint32_t pp_rcvd;
	uint32_t pp_lastsent;
	uint32_t pp_lastrcvd;
	uint16_t pp_interval;		// seconds
	uint8_t pp_upcount;
	uint8_t pp_downcount;
	void *pp_bundle_name;
	int16_t pp_linkidx;
	uint32_t pp_linknh;
	uppp_opaque *pp_opaque;		// LCP and authentication TLVs
	void *pp_common, *pp_restart;
	uint8_t pp_noterm;
	void *pp_chap, *pp_pap, *pp_dest;
	// What the record adds: its unit (timers find it by index), and the
	// stored family TLVs by UPPP_F_*.
	uint32_t pp_ifl_index;
	uppp_opaque *pp_fam_opaque[UPPP_NFAM];
	sppp *pp_hnext;			// the registry's chain
};
static_assert(offsetof(sppp, pp_expiry) == 8 && offsetof(sppp, pp_mode) == 16);
static_assert(offsetof(sppp, pp_myseq) == 28 && offsetof(sppp, pp_magic) == 36);
static_assert(offsetof(sppp, pp_sent) == 48 && offsetof(sppp, pp_interval) == 64);
static_assert(offsetof(sppp, pp_bundle_name) == 68 && offsetof(sppp, pp_opaque) == 80);
static_assert(offsetof(sppp, pp_dest) == 104);

// PP_ECHO_OUT: an Echo-Request of the current identifier is unanswered.
enum : uint8_t {
	PP_ADDED = 0x01, PP_BUNDLED = 0x02, PP_BUNDLE_UP = 0x04, PP_NH_HELD = 0x08, PP_ECHO_OUT = 0x10,
};
// Keepalives begin again: no request outstanding, the next one 128.
inline void
uppp_echo_restart(sppp *sp)
{
	sp->pp_echo_id = 255;
	sp->pp_lflags = uint8_t(sp->pp_lflags & ~PP_ECHO_OUT);
}
constexpr uint8_t SPPP_MODE_CISCO = 0x80;
constexpr uint16_t SPPP_MF_NOKEEPALIVE = 0x1;

extern int ppp_debug;	// net.link.ppp.debug

// The record with its defaults (interval 10, up count 1, down count 3,
// echo identifier 255), or null without memory; and its release, which
// frees the stores and zeroes the option blocks.
sppp *sppp_alloc(uint32_t ifl_index, bool cisco);
void sppp_free(sppp *sp);
// Releases the unit's stored LCP and authentication TLVs.
void uppp_ifl_cleanup(sppp *sp);
// A unit of a device that is no aggregate, of a PPP encapsulation (not
// Cisco HDLC, not a bundle).
bool is_ppp_ifl(const ifl *l);
// A unit whose families may carry PPP state items in their information:
// a PPP unit or a multilink PPP bundle unit.
bool uppp_iff_info_present(const ifl *l);
// The multipoint PPP encapsulations (and dialer units) keep their link
// state in the unit, the point-to-point ones in the device.
bool is_mp_ppp_ifl(const ifl *l);
// Zeroes n bytes in a way the compiler keeps (passwords before a free).
void sppp_zero(void *p, size_t n);

// The opaque store: 0, 22 for a null TLV, a length below 4 or a type
// outside 1..n, 12 without memory; clearing zeroes the value and keeps
// type and length.
[[nodiscard]] int uppp_opaque_set_tlv(uppp_opaque **store, const uint8_t *tlv, int n);
[[nodiscard]] int uppp_opaque_clear_tlv(uppp_opaque *store, int index, int n);
void uppp_opaque_free(uppp_opaque **store, int n);
// The stored TLV's length (0 when none), its bytes in *out.
uint16_t uppp_opaque_get(const uppp_opaque *store, int index, const uint8_t **out);

// The daemon's TLVs of a unit request: the information block (type
// ifi_type, len bytes of TLVs) applied to the unit, or to the family f
// when not null; *mask collects UPPP_CH_*. 0, or the first error (22).
[[nodiscard]] int uppp_change_tlvs(ifl *l, sppp *sp, iff *f, uint8_t ifi_type,
    const uint8_t *block, uint32_t len, uint32_t *mask);
[[nodiscard]] int uppp_ifl_change_tlvs(ifl *l, sppp *sp, const uint8_t *v, uint32_t len,
    uint32_t *mask);
[[nodiscard]] int uppp_iff_change_tlvs(ifl *l, sppp *sp, iff *f, const uint8_t *v,
    uint32_t len, uint32_t *mask);
// The effects of the unit flags in mask, the flags already set: hard
// down set takes a bundled link out of its bundle; cleared, a member
// joins its bundle and comes up in it (0 also when it names none or a
// missing one), and on an administratively down device the families
// lose their hard down (uppp_ifl_admindown_open).
void uppp_ifl_admindown_open(ifl *l);
[[nodiscard]] int uppp_ifl_handle_flags(ifl *l, sppp *sp, uint32_t mask, uint32_t flags);

// NCP states by family number (2 inet, 28 inet6, 7 iso, 37 mpls); on the
// TCC family (47) by control protocol.
uint8_t uppp_ncp_get_state(const sppp *sp, int family);
void uppp_ncp_set_state(sppp *sp, int family, uint8_t state, uint16_t proto);
// What the families' bindings read of the unit's PPP state (its medium
// record): the control protocols open and, with LCP open, the MRU.
void uppp_publish_state(const sppp *sp);
int uppp_fam_slot(int family);	// UPPP_F_*, -1 for a family without NCP

// The unit's state container written at buf (room bytes): its length,
// the size it needs when buf is null. *ifi_type 0 and 255 become 1;
// another type but 1 writes nothing (0). op 3 (delete) writes nothing.
uint32_t uppp_ifl_info(int op, const ifl *l, const sppp *sp, uint8_t *ifi_type, uint8_t *buf,
    uint32_t room);

// The family's stored NCP TLVs in one container (the TCC family: those of
// its control protocols) at buf (room bytes): its length, the size it
// needs when buf is null; 0 for a family without NCPs or with nothing
// stored. Information types as for uppp_ifl_info.
uint32_t uppp_iff_info(int op, const iff *f, const sppp *sp, uint8_t *ifi_type, uint8_t *buf,
    uint32_t room);
// Whether the family has a network control protocol (inet, inet6, iso,
// mpls, the TCC family).
bool uppp_iff_is_ncp_present(const iff *f);
// The family's MTU from the negotiated MRU (12 less for mpls), not on a
// member of an existing bundle nor on a family whose MTU was configured.
void uppp_setfam_mtu(ifl *l, const sppp *sp, iff *f);

// TLV helpers: fields in host order at any alignment, and the next TLV
// at the length rounded up to 4.
inline uint16_t
uppp_rd16(const uint8_t *p)
{
	uint16_t v;
	__builtin_memcpy(&v, p, 2);
	return v;
}

inline void
uppp_wr16(uint8_t *p, uint16_t v)
{
	__builtin_memcpy(p, &v, 2);
}


constexpr uint32_t
uppp_tlv_round(uint32_t len)
{
	return (len + 3) & ~3u;
}

} // namespace kernel
