// The backup daemon's snoop pair as descriptors: the split that makes it,
// read-only until the switchover; the merge that turns the twin into the
// daemon's live socket; and the close of both.

#include "netkvr/kvr_sdrl.h"

#include "netinet/tcp/tcp_var.h"
#include "netinet/udp/udp_var.h"
#include "netkvr/kvr_event.h"
#include "netkvr/kvr_log.h"
#include "netkvr/kvr_prl.h"
#include "netkvr/kvr_psrm.h"
#include "sys/errno.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filedesc.h"
#include "sys/mutex.h"
#include "sys/pcpu.h"
#include "sys/proc.h"
#include "sys/socket.h"
#include "sys/socket_syscalls.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {

namespace {

int
close_fd(thread *td, int fd)
{
	close_args a = {fd};
	return close(td, &a);
}

// Sets or clears FWRITE on the descriptor's file.
int
set_writable(thread *td, int fd, bool on)
{
	file *fp;
	if (int error = fget(td, fd, &fp); error != 0)
		return error;
	{
		mtx_guard g(fp->f_mtxp);
		fp->f_flag = on ? (fp->f_flag | FWRITE) : (fp->f_flag & ~u_int(FWRITE));
	}
	(void)fdrop(fp, td);
	return 0;
}

// The record behind a descriptor of the calling process, and its socket.
int
record_of(thread *td, int fd, kvsock **k)
{
	struct socket *so;
	if (int error = fgetsock(td, fd, &so, nullptr); error != 0)
		return error;
	*k = kvsock_of(so->so_kvr);
	fputsock(so);
	return *k == nullptr ? ENOENT : 0;
}

} // namespace

int
kvr_sdrl_sec_split(int domain, int type, kvr_handle *handle, int *rfd, int *sfd,
    kvsock **twin)
{
	const char *fn = "kvr_sdrl_setup_secondary";
	thread *td = curthread;
	int error = kern_socket(td, domain, type, 0, rfd);
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: failed %d\n", fn, error);
		return error;
	}
	if ((error = kern_socket(td, domain, type, 0, sfd)) != 0) {
		(void)close_fd(td, *rfd);
		kvr_log(LOG_ERR, "%s: failed %d\n", fn, error);
		return error;
	}
	struct socket *rso = nullptr, *sso = nullptr;
	if ((error = fgetsock(td, *rfd, &rso, nullptr)) == 0 &&
	    (error = fgetsock(td, *sfd, &sso, nullptr)) == 0)
		error = kvr_sdrl_pair_create(rso, sso, handle, twin);
	if (sso != nullptr)
		fputsock(sso);
	if (rso != nullptr)
		fputsock(rso);
	// The daemon only reads a snoop socket until the merge.
	if (error == 0 && ((error = set_writable(td, *rfd, false)) != 0 ||
	    (error = set_writable(td, *sfd, false)) != 0)) {
		kvr_sdrl_so_teardown((*twin)->kvs_so, 0);
	}
	if (error != 0) {
		kvr_log(LOG_ERR, "%s: failed %d\n", fn, error);
		(void)close_fd(td, *sfd);
		(void)close_fd(td, *rfd);
		*rfd = *sfd = -1;
	}
	return error;
}

int
kvr_sdrl_merge(int rfd, int sfd, int *fd)
{
	const char *fn = "kvr_sdrl_merge";
	thread *td = curthread;
	kvsock *twin, *snoop;
	int error = record_of(td, rfd, &twin);
	if (error == 0)
		error = record_of(td, sfd, &snoop);
	if (error != 0)
		return error;
	if (!(twin->kvs_sv.kvr_flags & KVS_ACTIVE) || !(snoop->kvs_sv.kvr_flags & KVS_ACTIVE)) {
		kvr_log(LOG_ERR, "%s: Replication not functional \n", fn);
		return EINVAL;
	}
	if (!kvs_is_secondary(twin) || !(twin->kvs_sv.kvr_flags & KVS_RCV_SNOOP) ||
	    !(snoop->kvs_sv.kvr_flags & KVS_SND_SNOOP) || twin->kvs_sibling != snoop ||
	    snoop->kvs_sibling != twin) {
		kvr_log(LOG_ERR, "%s: States not valid \n", fn);
		return EINVAL;
	}
	// The twin's connection takes over: its timers and clock, its route, before
	// anything of the pair changes.
	if ((error = kvr_psrm_merge_socket(twin)) != 0) {
		kvr_log(LOG_ERR, "%s: protocol state merge failed %d\n", fn, error);
		return error;
	}
	if ((error = kvr_prl_merge_socket(twin)) != 0) {
		kvr_log(LOG_ERR, "%s: PRL merge failed %d \n", fn, error);
		return error;
	}
	struct socket *so = twin->kvs_so;
	kvr_event e = kvr_event_blank();
	e.kvr_pri_handle = twin->kvs_peer_handle;
	e.kvr_sec_handle = twin->kvs_entry.handle;
	e.kvr_arg1 = kvsock_type(twin);
	e.kvr_arg2 = kvsock_family(twin);
	e.kvr_pid = twin->kvs_app_value;
	e.kvr_sock_id = twin->kvs_id;
	// The twin becomes an ordinary socket with its protocol's buffers.
	bool stream = so->so_type == SOCK_STREAM;
	(void)sbreserve(&so->so_snd, stream ? tcp_sendspace : udp_sendspace, so, nullptr);
	(void)sbreserve(&so->so_rcv, stream ? tcp_recvspace : udp_recvspace, so, nullptr);
	kvr_sdrl_so_teardown(so, 0);
	kvr_psrm_merged_output(so);
	if ((error = close_fd(td, sfd)) != 0)
		kvr_log(LOG_ERR, "%s: close failed %d\n", fn, error);
	if ((error = set_writable(td, rfd, true)) != 0)
		return error;
	kvr_sdrl_count(KVR_SDRL_STAT_MERGES);
	kvr_report(KVR_EV_MERGE, &e);
	*fd = rfd;
	return 0;
}

int
kvr_sdrl_sec_close(int rfd, int sfd)
{
	const char *fn = "kvr_sdrl_sec_close";
	thread *td = curthread;
	int error = close_fd(td, rfd);
	if (error != 0)
		kvr_log(LOG_ERR, "%s: rcv snoop close failed %d\n", fn, error);
	if ((error = close_fd(td, sfd)) != 0)
		kvr_log(LOG_ERR, "%s: snd snoop close failed %d\n", fn, error);
	kvr_sdrl_count(error == 0 ? KVR_SDRL_STAT_CLOSES : KVR_SDRL_STAT_CLOSE_FAILS);
	return error;
}

} // namespace kernel
