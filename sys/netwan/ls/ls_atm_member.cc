// Network-layer packets of a PPP-over-ATM member link: the ATM input
// hands them here, and they are received on the member's bundle unit
// through the same framing step as the link-services PIC's own.

#include "netwan/atm/atm_input.h"
#include "netwan/if_mlppp.h"
#include "netwan/if_spppsubr.h"
#include "netwan/if_uppp.h"
#include "netwan/ls/ls_input.h"

#include "net/if_mlsubr.h"
#include "net/if_var.h"
#include "sys/errno.h"
#include "sys/mbuf.h"

namespace kernel {

int
if_pfe_ls_mlppp_atm_bl_input(ifl *member, mbuf *m)
{
	// Only a link that joined its bundle may hand the bundle its packets.
	const sppp *sp = member != nullptr ? sppp_of(member->ifl_index) : nullptr;
	ml_bundle *b = sp != nullptr && (sp->pp_lflags & PP_BUNDLED) ?
	    uppp_ifl_get_mlppp_bundle(member) : nullptr;
	if (b == nullptr || b->mb_ifl == nullptr) {
		m_freem(m);
		return ENOENT;
	}
	m_pkthdr(m).rcv_ifl_index = b->mb_ifl->ifl_index;
	return if_pfe_ls_input_common(member->ifl_ifd, b->mb_ifl, m);
}

} // namespace kernel
