// SNA receive on LLC2 units (see if_llc2.h).

#include "net/if_llc2.h"

#include "net/ethernet.h"
#include "net/if_ether.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "sys/endian.h"
#include "sys/kernel.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const ether_input_reg sna_reg = {ETHERTYPE_SNA, 0, 0, sna_recv_input, 0};

void
llc2_boot(void *)
{
	llc2_init();
}
SYSINIT(llc2, SI_SUB_PROTO_DOMAIN, SI_ORDER_ANY, llc2_boot, nullptr);

} // namespace

bool
is_llc2_ifl(const ifl *l)
{
	return l != nullptr && (l->ifl_flags & IFL_LLC2) != 0;
}

int
sna_recv_input(ifl *l, mbuf *m, int)
{
	const int len = m_pkthdr(m).len;
	// A frame that is only a link header is dropped too, as it carries nothing for SNA.
	if (len <= ETHER_HDR_LEN) {
		kern_log(LOG_DEBUG, "%s: packet too small %s.%d %d\n", "sna_recv_input",
		    l->ifl_ifd->ifd_name, int(l->ifl_unit), len);
		m_freem(m);
		return 0;
	}
	if (!is_llc2_ifl(l)) {
		m_freem(m);
		return 0;
	}
	const auto *f = mtod<const uint8_t *>(m);
	// The packet length spans the whole chain, so the first mbuf may still be shorter than the
	// header; its own length is tested before bytes 12 and 13 are read.
	if (m->len < ETHER_HDR_LEN || be16_get(f + 12) != ETHERTYPE_SNA) {
		if (ether_ifd *e = ether_of(l->ifl_ifd))
			e->ed_unknown++;
		m_freem(m);
		return 0;
	}
	(void)netisr_queue(NETISR_SNA, m);	// a full queue counts the drop
	return 0;
}

void
llc2_init()
{
	static bool done;
	// done is set only when registration returns 0, so a later call tries again after a failure.
	if (!done)
		done = ether_register_input(&sna_reg) == 0;
}

} // namespace kernel
