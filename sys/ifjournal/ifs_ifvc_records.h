#pragma once
// Ifstate records of ATM virtual paths (type 22) and virtual circuits
// (type 24). A path depends on its device; a circuit on its logical
// interface, the path of its VPI and its device. At detach the record
// takes a deletion identity that its delete message, info and log read
// until the queue frees it. The routing socket writes them
// (netrtsock/rtsock_ifvc_ifstate.h).

#include "ifjournal/rtsock_ifstate.h"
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

// The object behind a live record, or null once it was detached.
ifvp *rts_ifvp_of(rts_ifstate *record);
ifvc *rts_ifvc_of(rts_ifstate *record);

} // namespace kernel
