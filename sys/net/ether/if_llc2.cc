// SNA receive on LLC2 units (see if_llc2.h).

#include "net/ether/if_llc2.h"

#include "net/ether/ethernet.h"
#include "net/ether/if_ether.h"
#include "net/if_var.h"
#include "net/netisr.h"
#include "sys/endian.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

const ether_input_reg sna_reg = {ETHERTYPE_SNA, 0, 0, sna_recv_input, 0};

// An LLC2 unit's record: the unit, then its option block.
struct llc2_unit {
	ifl l;
	uint8_t options[LLC2_OPTIONS_LEN];
	ifd *counted;	// the device whose count has the unit (the unit's own is gone once detached)
};
static_assert(offsetof(llc2_unit, l) == 0);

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

const llc2_count_ops *llc2_counts;

ifl *
create_llc2_ifl(ifd *d)
{
	auto *u = static_cast<llc2_unit *>(malloc(sizeof(llc2_unit), M_IFLOGICAL, M_WAITOK | M_ZERO));
	if (u == nullptr)
		return nullptr;
	u->l.ifl_kflags = IFLKF_LLC2;
	u->counted = d;
	if (llc2_counts != nullptr && llc2_counts->incr(d))
		ifd_change(d, 2);
	return &u->l;
}

void
free_llc2_ifl(ifl *l)
{
	auto *u = reinterpret_cast<llc2_unit *>(l);
	if (u->counted != nullptr && llc2_counts != nullptr && llc2_counts->decr(u->counted))
		ifd_change(u->counted, 2);
	free(u, M_IFLOGICAL);
}

const uint8_t *
llc2_ifl_options_of(const ifl *l)
{
	// The record, not only the flag, must be an LLC2 unit's.
	if (!is_llc2_ifl(l) || !(l->ifl_kflags & IFLKF_LLC2))
		return nullptr;
	return reinterpret_cast<const llc2_unit *>(l)->options;
}

const uint8_t *
llc2_ifl_options(const ifl *l)
{
	const uint8_t *o = llc2_ifl_options_of(l);
	if (o == nullptr)
		kern_log(LOG_ERR, "%s: ifl %x is null or inappropriate type", "if_get_llc2_options",
		    unsigned(reinterpret_cast<uintptr_t>(l)));
	return o;
}

int
if_pfe_llc2_options_update(ifd *, ifl *l, const uint8_t *block)
{
	if (llc2_ifl_options(l) == nullptr || block == nullptr)
		return EINVAL;
	memcpy(reinterpret_cast<llc2_unit *>(l)->options, block, LLC2_OPTIONS_LEN);
	return 0;
}

int
sna_recv_input(ifl *l, mbuf *m, int)
{
	const int len = m_pkthdr(m).len;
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
	if (!done)
		done = ether_register_input(&sna_reg) == 0;
}

} // namespace kernel
