#pragma once
// The version 4 file-system type: what its parts and its tests share.

#include "nfs4client/nfs4_prot.h"

namespace kernel {

struct proc;
struct statfs;
struct vnodeops;

extern proc *nfs4_daemonproc;	// the renewal thread "nfs4rd", or null
extern vnodeops nfs4_vnodeops;

// Appends one LOOKUP per component of the path after the first ':' of the
// source name (components split by runs of '/'); with mb null only
// counts. Returns the number of components or a negated error.
int nfs4_path_lookups(const char *source, nfs4_compound *cp, mbuf **mb, caddr_t *bpos);
// The server's limits and lease from the mount's GETATTR.
void nfs4_vfsop_fsinfo(const nfsv4_fattr *fap, nfsmount *nmp);
void nfs4_vfsop_statfs(const nfsv4_fattr *fap, statfs *sbp, struct mount *mp);
// Whether a lease last renewed at last_renewal wants renewing at now
// (seconds; four seconds ahead of its end).
bool nfs4_renewal_due(uint32_t now, uint32_t last_renewal, uint32_t lease_time);

// The renewal thread's pace, kept on the seconds clock. Its naps are
// counted in clock interrupts, which a loaded host drops: two seconds of
// ticks have lasted over four, so a lease renewed four seconds ahead of
// its end ran out. It naps a quarter second of ticks at a time and renews
// a mount as soon as one is due; after a walk that renewed, two seconds
// of the clock pass before the next renewal (a failed one is retried,
// and a server of no lease renewed, every two seconds).
struct nfs4_renew_pace {
	static constexpr uint32_t gap_seconds = 2;
	bool renewed = false;	// a walk renewed: none before next_at
	uint32_t next_at = 0;

	bool may_renew(uint32_t now) const
	{
		return !renewed || int32_t(now - next_at) >= 0;
	}
	void walked(uint32_t now)
	{
		renewed = true;
		next_at = now + gap_seconds;
	}
	// The nap between two looks at the clock, in ticks of a clock of hz.
	static int nap_ticks(int hz) { return hz >= 4 ? hz / 4 : 1; }
};

[[nodiscard]] int nfs4_do_setclientid(nfsmount *nmp, ucred *cred);
[[nodiscard]] int nfs4_do_renew(nfsmount *nmp, ucred *cred);

} // namespace kernel
