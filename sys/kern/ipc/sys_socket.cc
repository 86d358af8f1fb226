// Sockets as open files: read, write, ioctl, poll, event filters, stat and
// close through the socket file operations.

#include "sys/errno.h"
#include "sys/event.h"
#include "sys/file.h"
#include "sys/filio.h"
#include "sys/mutex.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/signalvar.h"
#include "sys/sigio.h"
#include "sys/socketvar.h"
#include "sys/stat.h"
#include "sys/ucred.h"
#include "sys/uio.h"

namespace kernel {

// Connects the generic file calls to the socket layer, finding the socket in f_data. Read, write,
// poll, stat and unclaimed ioctls end in the protocol's pr_usrreqs table, with Giant held around
// them by net_giant when the network stack needs it. For events, soo_kqfilter picks a filter and
// puts the knote on the receive or send buffer's list; the filter then judges readiness from the
// socket's current state, and the detach routines undo the attachment. soo_close cuts the file off
// from the socket before closing it.
extern int debug_mpsafenet;

fileops socketops = {soo_read, soo_write, soo_ioctl, soo_poll, soo_kqfilter, soo_stat,
	soo_close, DFLAG_PASSABLE};

// Interface ioctls (group 'i') go to the interface layer once it serves them.
int (*so_ifioctl)(socket *so, u_long cmd, caddr_t data, thread *td);

namespace {

// Holds Giant around the socket layer unless the stack is marked MP-safe.
struct net_giant {
	// Remembers the choice made at construction, so the destructor releases Giant exactly when it
	// was taken, even if debug_mpsafenet changes in between.
	bool held;
	net_giant() : held(!debug_mpsafenet) { if (held) mtx_lock(&Giant); }
	~net_giant() { if (held) mtx_unlock(&Giant); }
};

enum : u_long {
	SIOCSPGRP = 0x80047308,
	SIOCGPGRP = 0x40047309,
	SIOCATMARK = 0x40047307,
};

} // namespace

int
soo_read(file *fp, uio *uio, ucred *, int, thread *)
{
	auto *so = static_cast<socket *>(fp->f_data);
	net_giant g;
	return so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, uio, nullptr, nullptr,
	    nullptr);
}

int
soo_write(file *fp, uio *uio, ucred *, int, thread *)
{
	auto *so = static_cast<socket *>(fp->f_data);
	net_giant g;
	int error = so->so_proto->pr_usrreqs->pru_sosend(so, nullptr, uio, nullptr, nullptr, 0,
	    uio->uio_td);
	// A write to a broken connection also raises the signal, unless the socket opted out; the
	// caller still gets EPIPE. The process mutex is held around psignal.
	if (error == EPIPE && !(so->so_options & SO_NOSIGPIPE) && uio->uio_td != nullptr) {
		proc *p = uio->uio_td->td_proc;
		mtx_lock(&p->p_mtx);
		psignal(p, SIGNO_PIPE);
		mtx_unlock(&p->p_mtx);
	}
	return error;
}

int
soo_ioctl(file *fp, u_long cmd, void *data, ucred *, thread *td)
{
	auto *so = static_cast<socket *>(fp->f_data);
	int *ip = static_cast<int *>(data);
	net_giant g;
	switch (cmd) {
	case FIONBIO:
		SOCK_LOCK(so);
		if (*ip)
			so->so_state |= SS_NBIO;
		else
			so->so_state &= ~SS_NBIO;
		SOCK_UNLOCK(so);
		return 0;
	case FIOASYNC:
		// The socket's state and both buffers' flags have to agree, so they change together under
		// both locks, taken socket first and released in reverse.
		SOCK_LOCK(so);
		SOCKBUF_LOCK(&so->so_snd);
		if (*ip) {
			so->so_state |= SS_ASYNC;
			so->so_rcv.sb_flags |= SB_ASYNC;
			so->so_snd.sb_flags |= SB_ASYNC;
		} else {
			so->so_state &= ~SS_ASYNC;
			so->so_rcv.sb_flags &= ~SB_ASYNC;
			so->so_snd.sb_flags &= ~SB_ASYNC;
		}
		SOCKBUF_UNLOCK(&so->so_snd);
		SOCK_UNLOCK(so);
		return 0;
	case FIONREAD:
		*ip = int(so->so_rcv.sb_cc);
		return 0;
	case FIOSETOWN:
		return fsetown(*ip, &so->so_sigio);
	case FIOGETOWN:
		*ip = fgetown(&so->so_sigio);
		return 0;
	case SIOCSPGRP:
		return fsetown(-*ip, &so->so_sigio);
	case SIOCGPGRP:
		*ip = -fgetown(&so->so_sigio);
		return 0;
	case SIOCATMARK:
		*ip = (so->so_rcv.sb_state & SBS_RCVATMARK) != 0;
		return 0;
	}
	// The command's group is its second-lowest byte: 0x80047308 would give 0x73, though that
	// command has already been answered above. Groups other than these two go on to the protocol.
	switch ((cmd >> 8) & 0xff) {
	case 'i':
		if (so_ifioctl == nullptr)
			return EOPNOTSUPP;
		return so_ifioctl(so, cmd, static_cast<caddr_t>(data), td);
	case 'r':
		return EINVAL;	// routes are managed through the routing socket
	}
	return so->so_proto->pr_usrreqs->pru_control(so, cmd, static_cast<caddr_t>(data),
	    nullptr, td);
}

int
soo_poll(file *fp, int events, ucred *, thread *td)
{
	auto *so = static_cast<socket *>(fp->f_data);
	net_giant g;
	// Passes the credential stored in the file, not that of the polling caller.
	return so->so_proto->pr_usrreqs->pru_sopoll(so, events, fp->f_cred, td);
}

int (*rts_ifstate_ready_hook)(socket *so);

namespace {

socket *
kn_socket(struct knote *kn)
{
	return static_cast<socket *>(kn->kn_fp->f_data);
}

void
filt_sodetach(sockbuf *sb, struct knote *kn)
{
	SOCKBUF_LOCK(sb);
	knlist_remove(&sb->sb_sel.si_note, kn, 1);
	// SB_KNOTE stands for a non-empty list, so it is cleared only when the last knote leaves;
	// other knotes may still depend on it.
	if (knlist_empty(&sb->sb_sel.si_note))
		sb->sb_flags &= ~SB_KNOTE;
	SOCKBUF_UNLOCK(sb);
}

void filt_sordetach(struct knote *kn) { filt_sodetach(&kn_socket(kn)->so_rcv, kn); }
void filt_sowdetach(struct knote *kn) { filt_sodetach(&kn_socket(kn)->so_snd, kn); }

// A socket without so_kvr is not held, and the null test must come first.
bool
so_handshake_held(socket *so)
{
	return so->so_kvr != nullptr && is_kvr_initinprogress(so);
}

int
filt_soread(struct knote *kn, long)
{
	socket *so = kn_socket(kn);
	// Control bytes are not counted as data: 120 bytes queued with 20 of control report 100.
	kn->kn_data = intptr_t(so->so_rcv.sb_cc) - intptr_t(so->so_rcv.sb_ctl);
	// End of file and errors are tested before any reason to hold back, so that a waiter learns of
	// them even during a handshake.
	if (so->so_rcv.sb_state & SBS_CANTRCVMORE) {
		kn->kn_flags |= EV_EOF;
		kn->kn_fflags = u_int(so->so_error);
		return 1;
	}
	if (so->so_error)
		return 1;
	// A routing socket in ifstate mode is readable while a record waits
	// for it, even with nothing in its buffer.
	if ((so->so_options & SO_RTS_ASYNC) && rts_ifstate_ready_hook != nullptr &&
	    rts_ifstate_ready_hook(so))
		return 1;
	if (so_handshake_held(so))
		return 0;
	// A limit set on the knote is compared with the data bytes alone, while the socket's own
	// low-water mark is compared with the full count, control included.
	if (kn->kn_sfflags & NOTE_LOWAT)
		return kn->kn_data >= kn->kn_sdata;
	return so->so_rcv.sb_cc >= u_int(so->so_rcv.sb_lowat);
}

int
filt_sowrite(struct knote *kn, long)
{
	socket *so = kn_socket(kn);
	long space = sbspace(&so->so_snd);
	if (so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_PRIMARY)) {
		long reserve = so_kvr_reserve(so);
		// The reserve is taken off without going below zero: with 500 bytes free and 300 reserved
		// 200 remain, with 200 free none do.
		space = reserve > space ? 0 : space - reserve;
	}
	kn->kn_data = intptr_t(space);
	if (so->so_snd.sb_state & SBS_CANTSENDMORE) {
		kn->kn_flags |= EV_EOF;
		kn->kn_fflags = u_int(so->so_error);
		return 1;
	}
	if (so->so_error)
		return 1;
	// Only protocols that require a connection wait for one here.
	if (!(so->so_state & SS_ISCONNECTED) && (so->so_proto->pr_flags & PR_CONNREQUIRED))
		return 0;
	if (so_handshake_held(so) || so_kvr_blocked(so))
		return 0;
	// Needed ahead of the limit tests, because a knote limit of 0 would otherwise report a full
	// buffer as writable.
	if (space == 0)
		return 0;
	if (kn->kn_sfflags & NOTE_LOWAT)
		return kn->kn_data >= kn->kn_sdata;
	return space >= so->so_snd.sb_lowat;
}

// Ready once a completed connection waits in so_comp; kn_data carries so_qlen.
int
filt_solisten(struct knote *kn, long)
{
	socket *so = kn_socket(kn);
	kn->kn_data = so->so_qlen;
	return !so->so_comp.empty();
}

} // namespace

filterops soread_filtops = {1, nullptr, filt_sordetach, filt_soread};
filterops sowrite_filtops = {1, nullptr, filt_sowdetach, filt_sowrite};
filterops solisten_filtops = {1, nullptr, filt_sordetach, filt_solisten};

int
soo_kqfilter(file *fp, struct knote *kn)
{
	auto *so = static_cast<socket *>(fp->f_data);
	sockbuf *sb;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		// The choice is made at attach time, and the filters do not switch it afterwards.
		kn->kn_fop = (so->so_options & SO_ACCEPTCONN) ? &solisten_filtops : &soread_filtops;
		sb = &so->so_rcv;
		break;
	case EVFILT_WRITE:
		kn->kn_fop = &sowrite_filtops;
		sb = &so->so_snd;
		break;
	default:
		return EINVAL;
	}
	// The list and its flag change under the same buffer lock, matching filt_sodetach.
	SOCKBUF_LOCK(sb);
	knlist_add(&sb->sb_sel.si_note, kn, 1);
	sb->sb_flags |= SB_KNOTE;
	SOCKBUF_UNLOCK(sb);
	return 0;
}

int
soo_stat(file *fp, stat *ub, ucred *, thread *)
{
	auto *so = static_cast<socket *>(fp->f_data);
	net_giant g;
	*ub = stat{};
	ub->st_mode = S_IFSOCK;
	// Unread data keeps the socket readable after the receive side has shut down. The write bits
	// below depend on the shutdown state alone.
	if (!(so->so_rcv.sb_state & SBS_CANTRCVMORE) || so->so_rcv.sb_cc != 0)
		ub->st_mode |= 0444;
	if (!(so->so_snd.sb_state & SBS_CANTSENDMORE))
		ub->st_mode |= 0222;
	ub->st_size = int64_t(so->so_rcv.sb_cc) - int64_t(so->so_rcv.sb_ctl);
	ub->st_uid = so->so_cred->cr_uid;
	ub->st_gid = so->so_cred->cr_groups[0];
	// Runs last, so the protocol sees the fields already filled in and its result becomes the
	// result of the call.
	return so->so_proto->pr_usrreqs->pru_sense(so, ub);
}

int
soo_close(file *fp, thread *)
{
	auto *so = static_cast<socket *>(fp->f_data);
	net_giant g;
	// The file is detached before soclose, so that later use of it meets badfileops and not a
	// socket being torn down. A file without a socket closes with 0.
	fp->f_ops = &badfileops;
	fp->f_data = nullptr;
	return so != nullptr ? soclose(so) : 0;
}

} // namespace kernel
