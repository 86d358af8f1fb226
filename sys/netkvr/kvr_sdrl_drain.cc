// A replicating socket's close and the end of its send side: the records
// still held for the backup reach the protocol before the protocol hears
// of either, so the stream ends behind every byte the daemon wrote. Left
// held, they would be flushed with the record when the socket is freed,
// or reach a protocol that has already sent its end of stream.

#include "netkvr/kvr_sdrl.h"

#include "netkvr/kvr_iha.h"
#include "netkvr/kvr_log.h"
#include "sys/errno.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/socketvar.h"
#include "sys/synch.h"
#include "sys/syslog.h"

namespace kernel {

namespace {

// The longest a close waits for the backup: two acknowledgement periods,
// the time a silent backup is given before the timer ends replication.
constexpr int DRAIN_PERIODS = 2;

// Called with the send buffer locked: every acknowledgement and every
// unreplication wakes the socket's writers under that lock once a record
// has left the held ones.
bool
holds_records(socket *so)
{
	kvsock *k = kvsock_of(so->so_kvr);
	return k != nullptr && (k->kvs_sv.kvr_flags & KVS_PRI_REPL) &&
	    k->kvs_held.sb_mb != nullptr;
}

} // namespace

void
kvr_sdrl_so_drain(socket *so)
{
	// The backup acknowledges the held records in order and each goes to
	// the protocol as usual, so the backup still has every byte the
	// network saw; a backup that stops answering has the socket
	// unreplicated by the acknowledgement timer, which sends them all.
	// The clock wraps: its ticks are counted modulo 2^32.
	const uint32_t until = uint32_t(ticks) + uint32_t(DRAIN_PERIODS * KVR_SDRL_ACK_TIMEOUT * hz);
	sockbuf *sb = &so->so_snd;
	SOCKBUF_LOCK(sb);
	while (holds_records(so)) {
		int left = int(until - uint32_t(ticks));
		if ((so->so_state & SS_NBIO) || left <= 0)
			break;
		sb->sb_flags |= SB_WAIT;
		int error = msleep(&sb->sb_cc, &sb->sb_mtx, PSOCK | PCATCH, "kvrdrain",
		    left < hz ? left : hz);
		if (error != 0 && error != EWOULDBLOCK)
			break;
	}
	bool left_over = holds_records(so);
	SOCKBUF_UNLOCK(sb);
	if (!left_over)
		return;
	// A socket that may not wait, a signal, or a backup too slow to
	// answer in time: replication ends and the records go out now, in
	// order, ahead of the end of the stream.
	kvsock *k = kvsock_of(so->so_kvr);
	kvr_log(LOG_INFO, "%s: handle 0x%llx closed with records held, unreplicating\n",
	    "kvr_sdrl_drain", (unsigned long long)k->kvs_entry.handle);
	(void)kvr_unreplicate(k, 0, "socket closed\n");
}

} // namespace kernel
