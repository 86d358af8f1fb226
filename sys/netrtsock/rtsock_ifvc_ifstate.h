#pragma once
// Ifstate records of ATM virtual paths (type 22) and virtual circuits
// (type 24). A path depends on its device; a circuit on its logical
// interface, the path of its VPI and its device. At detach the record
// takes a deletion identity that its delete message, info and log read
// until the queue frees it.

#include "ifjournal/rtsock_ifstate.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct ifvc;
struct ifvp;

enum : int { IFS_TYPE_IFVP = 22, IFS_TYPE_IFVC = 24 };

struct rts_ifvp_del_ident {
	uint16_t vpi;
	uint16_t devindex;
	uint16_t fpc;
	rts_ifstate *dev;	// the device's record
};

// ATM class and kind values of a circuit's identity.
enum : uint8_t { RTS_ATM_CLASS_NONE = 0, RTS_ATM_CLASS_DEFAULT = 1 };
enum : uint32_t { RTS_ATM_KIND_ATM1 = 1, RTS_ATM_KIND_ATM2 = 2 };

struct rts_ifvc_del_ident {
	uint32_t vpci;
	uint32_t iflindex;
	uint32_t ipdest;
	// Filled for ATM devices only.
	uint32_t atm_value;
	uint8_t atm_class;
	uint8_t atm_flag;
	uint16_t devindex;
	uint16_t fpc;
	uint32_t atm_kind;
	rts_ifstate *ifl;	// the logical interface's record
};

struct rts_ifvp_ifstate {
	rts_ifstate ifs;
	uint64_t ackmask;		// kind 2
	rts_ifvp_del_ident *del;
};

struct rts_ifvc_ifstate {
	rts_ifstate ifs;
	rts_ifstate_substruct_list subs;	// kind 1
	uint64_t ackmask;			// kind 2
	rts_ifvc_del_ident *del;
};

// Info records.
struct rts_ifvp_info {
	uint16_t vpi;
	uint16_t devindex;
};
static_assert(sizeof(rts_ifvp_info) == 4);

struct rts_ifvc_info {
	uint32_t vpci;
	uint32_t iflindex;
	uint32_t ipdest;
};
static_assert(sizeof(rts_ifvc_info) == 12);

// The device type of ATM devices.
constexpr uint16_t IFD_TYPE_ATM = 9;
// Encapsulation of ATM logical interfaces whose class the mode chooses.
constexpr uint8_t IFL_ENCAPS_ATM_CLASSED = 32;

ifvp *rts_ifvp_of(rts_ifstate *record);
ifvc *rts_ifvc_of(rts_ifstate *record);

void rts_ifvp_ifstate_attach(ifvp *vp);
void rts_ifvp_ifstate_change(ifvp *vp);
void rts_ifvp_ifstate_detach(ifvp *vp);
void rts_ifvc_ifstate_attach(ifvc *vc);
void rts_ifvc_ifstate_change(ifvc *vc);
void rts_ifvc_ifstate_detach(ifvc *vc);

// The ATM part of a circuit's identity (an ATM device's circuits only).
void atm_fill_ifvc_del_ident(const ifvc *vc, rts_ifvc_del_ident *id);
void rts_ifvc_fill_l2_specific_del_ident(const ifvc *vc, rts_ifvc_del_ident *id);

// Delete messages from the identities: the path's encoded one appended to
// the list (ENOBUFS without buffers), the circuit's plain one of
// rts_ifvcdelmlen bytes written to buf (its length returned).
[[nodiscard]] int rts_ifvpdelmput(rts_ifstate *record, mbuf **list);
uint32_t rts_ifvcdelmlen();
uint32_t rts_ifvcdelmput(rts_ifstate *record, uint8_t *buf);

// Registers the two types (rts_if_ifstate_init): 0 or the queue's error.
[[nodiscard]] int rts_ifvc_ifstate_register();

} // namespace kernel
