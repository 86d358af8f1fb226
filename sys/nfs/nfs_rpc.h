#pragma once
// The ONC RPC frame of the version 2/3 client: the call header in front of
// the arguments, transaction identifiers, the record mark of stream
// sockets, and the reading of a reply's header once its identifier has
// matched.

#include "sys/mbuf.h"
#include "sys/types.h"

namespace kernel {

struct ucred;

extern const int nfsv2_procid[];
extern const int nfsv3_procid_count;

// The next transaction identifier: one counter for all mounts, seeded from
// the random generator on first use, never 0.
uint32_t nfs_xid_gen();
// For the tests: sets the counter (seeded) so the next identifier follows v.
void nfs_xid_set(uint32_t v);

// The length of an AUTH_UNIX credential carrying cr's groups after the
// first, at most max_groups of them (bounded to 16).
int nfs_authunix_len(const ucred *cr, int max_groups);

// The call header for procedure procid (a version 3 number) in front of
// mrest; v3 chooses the program version. Returns the packet-header mbuf;
// *mbp is the last mbuf of the header, *xidpp the identifier word.
mbuf *nfsm_rpchead(const ucred *cr, bool v3, int procid, uint32_t auth_type, int auth_len,
    mbuf *mrest, int mrest_len, mbuf **mbp, uint32_t **xidpp);

// Puts the stream record mark in front of a call whose packet header gives
// its length; null when no mbuf could be had (the call is then freed).
mbuf *nfs_record_mark(mbuf *m, int how);
inline constexpr uint32_t RPC_LASTFRAG = 0x80000000u;

// Reply and rejection words, as the host reads them.
enum : uint32_t { RPC_MSGACCEPTED = 0, RPC_MSGDENIED = 1, RPC_MISMATCH = 0, RPC_AUTHERR = 1 };

// Reads the header of a reply positioned after its identifier and message
// type: reply status, verifier, accept status and the NFS status.
// Returns 0, the error the header asks for (EOPNOTSUPP, EACCES,
// EPROTONOSUPPORT, EBADRPC), or the NFS status; on a version 3 mount a
// status comes with NFSERR_RETERR set and the cursor on the rest of the
// reply. *nfs_status is the status word as sent.
[[nodiscard]] int nfs_reply_header(mbuf **md, caddr_t *dpos, bool v3, int *nfs_status);

} // namespace kernel
