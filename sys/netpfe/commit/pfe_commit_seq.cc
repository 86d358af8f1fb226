// Sequence numbers of a peer's commit proposals and markers: bits 16-31
// the epoch (never 0), bits 0-15 the counter (2 .. 0xFFFF, so 0 and 1
// never name a proposal), and the re-proposal rate settings.

#include "netpfe/commit/pfe_commit.h"
#include "netpfe/peer/pfe_peer.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

SYSCTL_DECL(_net_pfe);

int ifs_commit_pfe_frequency = 10;
int ifs_commit_backupre_frequency = 50;
SYSCTL_INT(_net_pfe, OID_AUTO, ifs_commit_pfe_frequency, CTLFLAG_RW, &ifs_commit_pfe_frequency,
    0, "PFE ifstate commit frequency");
SYSCTL_INT(_net_pfe, OID_AUTO, ifs_commit_backupre_frequency, CTLFLAG_RW,
    &ifs_commit_backupre_frequency, 0, "Backup RE ifstate commit frequency");

uint32_t
pfe_peer_get_next_cp_seqno(pfe_peer *peer, uint8_t new_epoch, uint32_t previous)
{
	uint32_t seq;
	if (new_epoch) {
		peer->pfe_cp_seq = uint16_t(peer->pfe_cp_seq + 1);
		if (peer->pfe_cp_seq == 0)
			peer->pfe_cp_seq = 1;
		seq = uint32_t(peer->pfe_cp_seq) << 16 | 2;
	} else {
		uint32_t counter = (previous & 0xffff) + 1;
		if (counter > 0xffff)
			counter = 2;
		seq = (previous & 0xffff0000u) | counter;
	}
	kern_log(LOG_DEBUG, "%s: peer 0x%x New CP seq 0x%x\n", "pfe_peer_get_next_cp_seqno",
	    peer->pfe_tnpaddr, seq);
	return seq;
}

uint32_t
pfe_peer_get_next_cm_seqno(uint32_t seqno)
{
	return seqno;
}

int
pfe_commit_interval_ticks(const pfe_peer *peer, int hz_ticks)
{
	int &f = peer->pfe_type == 7 ? ifs_commit_backupre_frequency : ifs_commit_pfe_frequency;
	if (f <= 0)
		f = 1;
	if (f > hz_ticks)
		f = hz_ticks;
	return hz_ticks / f;
}

} // namespace kernel
