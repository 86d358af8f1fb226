#pragma once
// The routing socket's writing of the ATM paths' and circuits' ifstate
// records (ifjournal/ifs_ifvc_records.h): attach, change and detach, the
// deletion identities, the delete messages and the info records.

#include "ifjournal/ifs_ifvc_records.h"
#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct ifvc;
struct ifvp;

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

// The device type of the WAN layer's ATM devices, and the media class of
// the ATM media module's.
constexpr uint16_t IFD_TYPE_ATM = 9;
constexpr uint8_t IFD_MEDIA_ATM = 9;
// Encapsulation of ATM logical interfaces whose class the mode chooses.
constexpr uint8_t IFL_ENCAPS_ATM_CLASSED = 32;

void rts_ifvp_ifstate_attach(ifvp *vp);
void rts_ifvp_ifstate_change(ifvp *vp);
void rts_ifvp_ifstate_detach(ifvp *vp);
void rts_ifvc_ifstate_attach(ifvc *vc);
void rts_ifvc_ifstate_change(ifvc *vc);
void rts_ifvc_ifstate_detach(ifvc *vc);

// The ATM part of a circuit's identity (an ATM device's circuits only).
// The ATM layer keeps its circuits' mode and open state in its own
// nodes: it fills the part itself through rts_ifvc_atm_del_ident (set
// when its first device attaches), which answers false for a circuit
// that is not one of its nodes.
void atm_fill_ifvc_del_ident(const ifvc *vc, rts_ifvc_del_ident *id);
extern bool (*rts_ifvc_atm_del_ident)(const ifvc *vc, rts_ifvc_del_ident *id);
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
