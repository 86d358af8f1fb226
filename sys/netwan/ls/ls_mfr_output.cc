// MFR bundle devices' output (ls_mfr_output.h).

#include "netwan/ls/ls_mfr_output.h"

#include "net/ml/if_mlops.h"
#include "net/if_var.h"
#include "netpfe/peer/if_pfe_ttp.h"
#include "netwan/fr/mfr_bundle.h"
#include "netwan/fr/mfr_link.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// Multilink trace flag of the packets a bundle sends and receives.
constexpr uint32_t MFR_DBG_PKT = 0x8;

// The member that carries the bundle's LMI: the lowest slot's unit that
// is neither down nor disabled.
ifl *
lmi_carrier(const mfr_mb *mb)
{
	for (const mfr_mb_slot &s : mb->slots) {
		ifl *l = s.ifl_index != 0 ? ifl_by_index(s.ifl_index) : nullptr;
		if (l != nullptr && l->ifl_ifd != nullptr && !(l->ifl_flags & 0x3))
			return l;
	}
	return nullptr;
}

} // namespace

int
mfr_mb_lmi_output(ifd *bundle, mbuf *m)
{
	mfr_mb *mb = mfr_mb_of != nullptr ? mfr_mb_of(bundle) : nullptr;
	if (mb == nullptr) {
		m_freem(m);
		return ENXIO;
	}
	if (mfr_debug_flags & MFR_DBG_LMI)
		mfr_dump_pkt(LOG_DEBUG, m, " MFR LMI XMT");
	ifl *carrier = lmi_carrier(mb);
	if (carrier == nullptr) {
		m_freem(m);
		return EIO;
	}
	if ((m = m_prepend(m, 2, M_DONTWAIT)) == nullptr) {
		kern_log(LOG_ERR, "%s: failed to prepend MFR hdr\n", bundle->ifd_name);
		return ENOMEM;
	}
	uint8_t hdr[2];
	mfr_mb_lmi_header(mb, hdr);
	memcpy(m->data, hdr, sizeof hdr);
	if (mfr_debug_flags & MFR_DBG_LMI)
		kern_log(LOG_DEBUG, "%s TX %s len=%d MFR header %x %x\n", "mfr_mb_lmi_output",
		    carrier->ifl_ifd->ifd_name, int(m_pkthdr(m).len), unsigned(hdr[0]),
		    unsigned(hdr[1]));
	(void)if_pfe_ttp_output(carrier->ifl_ifd, m);
	return 0;
}

int
mfr_mb_output(ifd *bundle, mbuf *m)
{
	if (ml_replicated()) {
		m_freem(m);
		return 0;
	}
	const uint32_t word = m_pkthdr(m).rcv_ifl_index;
	if (word == 0)
		return mfr_mb_lmi_output(bundle, m);
	if (mfr_debug_flags & MFR_DBG_PKT) {
		const bool known = word == MFR_XMT_INET || word == MFR_XMT_ISO ||
		    word == MFR_XMT_INET6 || word == MFR_XMT_MPLS;
		mfr_dump_pkt(LOG_DEBUG, m, known ? " MFR PKT XMT" : " MFR UNKNOWN XMT");
	}
	return if_pfe_ttp_output(bundle, m);
}

} // namespace kernel
