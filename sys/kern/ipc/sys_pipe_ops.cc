// Pipes: ioctl, poll, stat and the two event filters.

#include "sys/errno.h"
#include "sys/param.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filio.h"
#include "sys/pipe.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/sigio.h"
#include "sys/stat.h"
#include "sys/ttycom.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// Answers control, readiness and status queries on pipe descriptors without moving any data. Each
// entry takes its pipe_end from f_data and treats it as the side reads drain, with pipe_peer as
// the side writes fill. State of both ends is used under one PIPE_MTX, and pipe_kqfilter even
// locks through one end and unlocks through the other, so the two ends must share a mutex. That
// function hooks a knote to the end whose changes matter, and the filters later work out readiness
// afresh from the file.
pipe_end *
file_pipe(file *fp)
{
	return static_cast<pipe_end *>(fp->f_data);
}

// Bytes a reader of p would get now.
u_int
readable_bytes(pipe_end *p)
{
	if (p->pipe_state & PIPE_DIRECTW)
		return p->pipe_map.cnt;
	return p->pipe_buffer.cnt;
}

// The caller holds the pipe mutex, since the peer's flags are read here without locking.
bool
peer_gone(pipe_end *p)
{
	pipe_end *w = p->pipe_peer;
	return !w->pipe_present || (w->pipe_state & PIPE_EOF);
}

// The list to leave is that of the hooked end, which for a write knote is the peer, so the file's
// own end would be the wrong place to look. A knote without a hook was not attached and is left
// alone.
void
filt_pipedetach(struct knote *kn)
{
	auto *p = static_cast<pipe_end *>(kn->kn_hook);
	if (p == nullptr)
		return;
	mtx_lock(PIPE_MTX(p));
	if (p->pipe_present)
		knlist_remove(&p->pipe_sel.si_note, kn, 1);
	mtx_unlock(PIPE_MTX(p));
}

int
filt_piperead(struct knote *kn, long)
{
	pipe_end *rpipe = file_pipe(kn->kn_fp);
	mtx_lock(PIPE_MTX(rpipe));
	kn->kn_data = intptr_t(rpipe->pipe_buffer.cnt);
	// Bytes held by a direct write count only while the buffer is empty.
	if (kn->kn_data == 0 && (rpipe->pipe_state & PIPE_DIRECTW))
		kn->kn_data = intptr_t(rpipe->pipe_map.cnt);
	// End of file makes the knote ready even with no bytes; kn_data still tells how many remain to
	// be read.
	if ((rpipe->pipe_state & PIPE_EOF) || peer_gone(rpipe)) {
		kn->kn_flags |= EV_EOF;
		mtx_unlock(PIPE_MTX(rpipe));
		return 1;
	}
	int ready = kn->kn_data > 0;
	mtx_unlock(PIPE_MTX(rpipe));
	return ready;
}

int
filt_pipewrite(struct knote *kn, long)
{
	pipe_end *rpipe = file_pipe(kn->kn_fp);
	mtx_lock(PIPE_MTX(rpipe));
	pipe_end *wpipe = rpipe->pipe_peer;
	if (!wpipe->pipe_present || (wpipe->pipe_state & PIPE_EOF)) {
		kn->kn_data = 0;
		kn->kn_flags |= EV_EOF;
		mtx_unlock(PIPE_MTX(rpipe));
		return 1;
	}
	// A direct write in progress leaves no room at all. Otherwise a 16384-byte buffer holding
	// 12288 reports 4096.
	kn->kn_data = (wpipe->pipe_state & PIPE_DIRECTW) ? 0 :
	    intptr_t(wpipe->pipe_buffer.size - wpipe->pipe_buffer.cnt);
	int ready = kn->kn_data >= intptr_t(PIPE_BUF);
	mtx_unlock(PIPE_MTX(rpipe));
	return ready;
}

} // namespace

filterops pipe_rfiltops = {1, nullptr, filt_pipedetach, filt_piperead};
filterops pipe_wfiltops = {1, nullptr, filt_pipedetach, filt_pipewrite};

int
pipe_ioctl(file *fp, u_long cmd, void *data, ucred *, thread *)
{
	pipe_end *mpipe = file_pipe(fp);
	int *ip = static_cast<int *>(data);
	int error = 0;
	mtx_lock(PIPE_MTX(mpipe));
	switch (cmd) {
	case FIONBIO:
		break;	// the generic layer keeps the flag
	case FIOASYNC:
		if (*ip)
			mpipe->pipe_state |= PIPE_ASYNC;
		else
			mpipe->pipe_state &= ~PIPE_ASYNC;
		break;
	case FIONREAD:
		*ip = int(readable_bytes(mpipe));
		break;
	case FIOSETOWN:
		// The mutex is released before fsetown, so this case returns directly instead of reaching
		// the unlock at the end.
		mtx_unlock(PIPE_MTX(mpipe));
		return fsetown(*ip, &mpipe->pipe_sigio);
	case FIOGETOWN:
		*ip = fgetown(&mpipe->pipe_sigio);
		break;
	case TIOCSPGRP:
		mtx_unlock(PIPE_MTX(mpipe));
		// A process group is stored as a negative owner: 42 is passed on as -42, and TIOCGPGRP
		// flips the sign back.
		return fsetown(-*ip, &mpipe->pipe_sigio);
	case TIOCGPGRP:
		*ip = -fgetown(&mpipe->pipe_sigio);
		break;
	default:
		error = ENOTTY;
		break;
	}
	mtx_unlock(PIPE_MTX(mpipe));
	return error;
}

int
pipe_poll(file *fp, int events, ucred *, thread *td)
{
	pipe_end *rpipe = file_pipe(fp);
	pipe_end *wpipe = rpipe->pipe_peer;
	int revents = 0;
	mtx_lock(PIPE_MTX(rpipe));
	if (events & (POLLIN | POLLRDNORM))
		if ((rpipe->pipe_state & PIPE_DIRECTW) || rpipe->pipe_buffer.cnt > 0 ||
		    (rpipe->pipe_state & PIPE_EOF))
			revents |= events & (POLLIN | POLLRDNORM);
	if (events & POLLOUT)
		if (!wpipe->pipe_present || (wpipe->pipe_state & PIPE_EOF) ||
		    (!(wpipe->pipe_state & PIPE_DIRECTW) &&
		    wpipe->pipe_buffer.size - wpipe->pipe_buffer.cnt >= PIPE_BUF))
			revents |= POLLOUT;
	// A hangup is reported whether or not the caller asked for it.
	if ((rpipe->pipe_state & PIPE_EOF) || !wpipe->pipe_present ||
	    (wpipe->pipe_state & PIPE_EOF))
		revents |= POLLHUP;
	// The thread is recorded only when nothing is ready. The mutex has been held since the tests,
	// so a change made under it cannot slip in between and be missed.
	if (revents == 0) {
		if (events & (POLLIN | POLLRDNORM)) {
			selrecord(td, &rpipe->pipe_sel);
			rpipe->pipe_state |= PIPE_SEL;
		}
		if (events & POLLOUT) {
			selrecord(td, &wpipe->pipe_sel);
			wpipe->pipe_state |= PIPE_SEL;
		}
	}
	mtx_unlock(PIPE_MTX(rpipe));
	return revents;
}

int
pipe_stat(file *fp, stat *ub, ucred *active_cred, thread *)
{
	pipe_end *p = file_pipe(fp);
	mtx_lock(PIPE_MTX(p));
	*ub = stat{};
	ub->st_mode = S_IFIFO;
	ub->st_blksize = PAGE_SIZE;
	ub->st_size = readable_bytes(p);
	// Rounds up to whole pages: with 4096-byte pages, 5000 bytes give 2 blocks and an empty pipe
	// gives 0.
	ub->st_blocks = (ub->st_size + PAGE_SIZE - 1) / PAGE_SIZE;
	ub->st_atimespec = p->pipe_atime;
	ub->st_mtimespec = p->pipe_mtime;
	ub->st_ctimespec = p->pipe_ctime;
	ub->st_uid = active_cred->cr_uid;
	ub->st_gid = active_cred->cr_groups[0];
	mtx_unlock(PIPE_MTX(p));
	return 0;
}

int
pipe_kqfilter(file *fp, struct knote *kn)
{
	pipe_end *cpipe = file_pipe(fp);
	mtx_lock(PIPE_MTX(cpipe));
	switch (kn->kn_filter) {
	case EVFILT_READ:
		kn->kn_fop = &pipe_rfiltops;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &pipe_wfiltops;
		if (!cpipe->pipe_peer->pipe_present) {
			mtx_unlock(PIPE_MTX(cpipe));
			return EPIPE;
		}
		// Room for writing changes at the peer, so the knote goes on the peer's list and the hook
		// records that for detaching.
		cpipe = cpipe->pipe_peer;
		break;
	default:
		mtx_unlock(PIPE_MTX(cpipe));
		return EINVAL;
	}
	kn->kn_hook = cpipe;
	knlist_add(&cpipe->pipe_sel.si_note, kn, 1);
	mtx_unlock(PIPE_MTX(cpipe));
	return 0;
}

} // namespace kernel
