// What the routing socket keeps of an ATM circuit once it is deleted: the
// handle each engine closes it by, its circuit mode, whether it was open
// on the card, and the card generation. The per-engine close reads them
// after the node is gone.

#include "netwan/atm/atm_var.h"

#include "net/if_var.h"
#include "netrtsock/rtsock_ifvc_ifstate.h"
#include "sys/endian.h"

namespace kernel {

namespace {

// The circuit mode of a closing circuit: 0 a packet circuit, 1 a cell
// circuit, 4 a VPI and 3 a port cross-connect.
uint8_t
vc_mode(const ifl *l)
{
	if (l->ifl_encaps != ATMU_CELL_RELAY)
		return 0;
	const aifl *u = atm_ifl(l);
	switch (u != nullptr ? u->al_xckind : 0) {
	case ATM_XC_VP:
		return 4;
	case ATM_XC_PORT:
		return 3;
	default:
		return 1;
	}
}

} // namespace

bool
atm_vc_del_ident(const ifvc *vc, rts_ifvc_del_ident *id)
{
	const ifl *l = vc->ifvc_ifl;
	const aifd *a = l != nullptr ? atm_ifd(l->ifl_ifd) : nullptr;
	if (a == nullptr)
		return false;
	const auto *n = reinterpret_cast<const vpci_node *>(vc);
	// The second generation closes by VC index, the first by the VC id
	// in its (big-endian) cookie.
	id->atm_value = a->aifd_gen ? n->vn_ifvc_index : be32(n->vn_cookie) & 0xffff;
	id->atm_class = vc_mode(l);
	id->atm_flag = !(n->vn_flags & VN_CLOSED) || (n->vn_flags & VN_HOOK_DOWN) ? 1 : 0;
	id->atm_kind = a->aifd_gen ? RTS_ATM_KIND_ATM2 : RTS_ATM_KIND_ATM1;
	return true;
}

} // namespace kernel
