// The file operations of an open FIFO: reads from the read socket, writes
// to the write socket, and the ioctl, poll and kqueue rules that make a
// FIFO without writers look like a pipe whose writer is gone.

#include "fs/fifofs/fifo.h"
#include "sys/errno.h"
#include "sys/event.h"
#include "sys/fcntl.h"
#include "sys/file.h"
#include "sys/filio.h"
#include "sys/kernel.h"
#include "sys/mutex.h"
#include "sys/poll.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/signalvar.h"
#include "sys/socket.h"
#include "sys/socketvar.h"
#include "sys/uio.h"
#include "sys/vnode.h"

namespace kernel {

namespace {

// Data transfer runs under the global kernel lock.
struct fifo_giant {
	fifo_giant() { mtx_lock(&Giant); }
	~fifo_giant() { mtx_unlock(&Giant); }
};

fifo_state *
fifo_of(file *fp)
{
	return static_cast<fifo_state *>(fp->f_data);
}

// An empty request returns at once, so it cannot block waiting for a writer.
int
fifo_read_f(file *fp, uio *uio, ucred *, int, thread *)
{
	if (uio->uio_resid == 0)
		return 0;
	socket *so = fifo_of(fp)->fi_readsock;
	// Blocking is chosen per call from this descriptor's flag, not set on the socket, because all
	// openers of the FIFO share the socket and may differ.
	int sflags = (fp->f_flag & FNONBLOCK) ? MSG_NBIO : 0;
	fifo_giant g;
	return so->so_proto->pr_usrreqs->pru_soreceive(so, nullptr, uio, nullptr, nullptr,
	    &sflags);
}

int
fifo_write_f(file *fp, uio *uio, ucred *, int, thread *td)
{
	socket *so = fifo_of(fp)->fi_writesock;
	int sflags = (fp->f_flag & FNONBLOCK) ? MSG_NBIO : 0;
	fifo_giant g;
	return so->so_proto->pr_usrreqs->pru_sosend(so, nullptr, uio, nullptr, nullptr, sflags,
	    td);
}

// Forwards to the socket layer through a stand-in open-file record.
int
fifo_sock_ioctl(socket *so, u_long com, void *data, ucred *cred, thread *td)
{
	// The socket layer finds its socket in f_data, where the real file holds the FIFO state. The
	// record is needed only during the call.
	file filetmp{};
	filetmp.f_data = so;
	filetmp.f_cred = cred;
	return soo_ioctl(&filetmp, com, data, cred, td);
}

int
fifo_ioctl_f(file *fp, u_long com, void *data, ucred *cred, thread *td)
{
	fifo_state *fip = fifo_of(fp);
	switch (com) {
	case FIONBIO:
		return 0;	// taken from the file flags at each transfer
	case FIOASYNC:
	case FIOSETOWN:
	case FIOGETOWN: {
		// A descriptor open both ways passes the request to both sockets, the read side first. An
		// error there stops it before the write side is touched.
		if (!(fp->f_flag & (FREAD | FWRITE)))
			return ENOTTY;
		if (fp->f_flag & FREAD) {
			int error = fifo_sock_ioctl(fip->fi_readsock, com, data, cred, td);
			if (error != 0)
				return error;
		}
		if (fp->f_flag & FWRITE)
			return fifo_sock_ioctl(fip->fi_writesock, com, data, cred, td);
		return 0;
	}
	case FIONREAD:
		// A write-only descriptor has nothing to read, so the count is zero and not an error.
		if (!(fp->f_flag & FREAD)) {
			*static_cast<int *>(data) = 0;
			return 0;
		}
		return fifo_sock_ioctl(fip->fi_readsock, com, data, cred, td);
	default:
		return ENOTTY;
	}
}

// Asks each socket only about the events that fit the way the descriptor was opened, and merges
// the answers.
int
fifo_poll_f(file *fp, int events, ucred *cred, thread *td)
{
	fifo_state *fip = fifo_of(fp);
	int revents = 0;
	if (fp->f_flag & FREAD) {
		int levents = events & (POLLIN | POLLINIGNEOF | POLLPRI | POLLRDNORM | POLLRDBAND);
		if (levents != 0) {
			// Without writers and data a FIFO is not readable.
			if ((levents & (POLLIN | POLLRDNORM)) && !(events & POLLINIGNEOF)) {
				// POLLIN alone would also report end of file, so the socket is asked for
				// POLLINIGNEOF instead and the answer is translated back below. A request for
				// POLLIN with data waiting returns POLLIN; with no data and no writer it returns
				// 0. A caller who named POLLINIGNEOF gets the socket's answer unchanged.
				levents |= POLLINIGNEOF;
				levents &= ~(POLLIN | POLLRDNORM);
			}
			socket *so = fip->fi_readsock;
			revents |= so->so_proto->pr_usrreqs->pru_sopoll(so, levents, cred, td);
			if ((levents & POLLINIGNEOF) && !(events & POLLINIGNEOF) &&
			    (revents & POLLINIGNEOF)) {
				revents |= events & (POLLIN | POLLRDNORM);
				revents &= ~POLLINIGNEOF;
			}
		}
	}
	if (fp->f_flag & FWRITE) {
		int levents = events & (POLLOUT | POLLWRBAND);
		if (levents != 0) {
			socket *so = fip->fi_writesock;
			revents |= so->so_proto->pr_usrreqs->pru_sopoll(so, levents, cred, td);
		}
	}
	return revents;
}

int
fifo_stat_f(file *fp, struct stat *sb, ucred *cred, thread *td)
{
	return vnops.fo_stat(fp, sb, cred, td);
}

// Closing goes through the vnode, where the reader and writer counts are kept.
int
fifo_close_f(file *fp, thread *td)
{
	return vnops.fo_close(fp, td);
}

sockbuf *
kn_sockbuf(struct knote *kn)
{
	return static_cast<sockbuf *>(kn->kn_hook);
}

// The final 1 tells the list code that its lock, the socket buffer's, is already held. SB_KNOTE is
// cleared only when the last note leaves, since other descriptors may still be watching the same
// buffer.
void
filt_fifo_detach(struct knote *kn)
{
	sockbuf *sb = kn_sockbuf(kn);
	SOCKBUF_LOCK(sb);
	knlist_remove(&sb->sb_sel.si_note, kn, 1);
	if (knlist_empty(&sb->sb_sel.si_note))
		sb->sb_flags &= ~SB_KNOTE;
	SOCKBUF_UNLOCK(sb);
}

void filt_fifordetach(struct knote *kn) { filt_fifo_detach(kn); }
void filt_fifowdetach(struct knote *kn) { filt_fifo_detach(kn); }

int
filt_fiforead(struct knote *kn, long)
{
	sockbuf *sb = kn_sockbuf(kn);
	kn->kn_data = sb->sb_cc;
	// A closed far side makes the filter fire even with no bytes left. EV_EOF is cleared again
	// below, because a FIFO can gain a new writer later.
	if (sb->sb_state & SBS_CANTRCVMORE) {
		kn->kn_flags |= EV_EOF;
		return 1;
	}
	kn->kn_flags &= ~EV_EOF;
	return kn->kn_data > 0;
}

int
filt_fifowrite(struct knote *kn, long)
{
	sockbuf *sb = kn_sockbuf(kn);
	long space = sbspace(sb);
	// Free space can be negative when the buffer is overcommitted, and is then reported as zero.
	kn->kn_data = space > 0 ? space : 0;
	if (sb->sb_state & SBS_CANTSENDMORE) {
		kn->kn_flags |= EV_EOF;
		return 1;
	}
	kn->kn_flags &= ~EV_EOF;
	// Ready only from the low-water mark up: with a mark of 512, 511 free bytes are too few and
	// 512 are enough.
	return kn->kn_data >= sb->sb_lowat;
}

// A filter for a direction the descriptor was not opened for is accepted but never fires. Its note
// is put on no list, so detaching has nothing to do.
void filt_fifodetach_notsup(struct knote *) {}
int filt_fifo_notsup(struct knote *, long) { return 0; }

int
fifo_kqfilter_f(file *fp, struct knote *kn)
{
	fifo_state *fip = fifo_of(fp);
	sockbuf *sb;
	switch (kn->kn_filter) {
	case EVFILT_READ:
		if (!(fp->f_flag & FREAD)) {
			kn->kn_fop = &fifo_notsup_filtops;
			return 0;
		}
		kn->kn_fop = &fiforead_filtops;
		sb = &fip->fi_readsock->so_rcv;
		break;
	case EVFILT_WRITE:
		if (!(fp->f_flag & FWRITE)) {
			kn->kn_fop = &fifo_notsup_filtops;
			return 0;
		}
		kn->kn_fop = &fifowrite_filtops;
		sb = &fip->fi_writesock->so_snd;
		break;
	default:
		return EINVAL;
	}
	// The hook must be set before the note joins the list, because the filters read the buffer
	// from it. List and flag then change under one hold of the lock, so the flag matches the list.
	kn->kn_hook = sb;
	SOCKBUF_LOCK(sb);
	knlist_add(&sb->sb_sel.si_note, kn, 1);
	sb->sb_flags |= SB_KNOTE;
	SOCKBUF_UNLOCK(sb);
	return 0;
}

} // namespace

fileops fifo_ops_f = {fifo_read_f, fifo_write_f, fifo_ioctl_f, fifo_poll_f, fifo_kqfilter_f,
	fifo_stat_f, fifo_close_f, DFLAG_PASSABLE};

// The leading 1 marks filters that work on a descriptor. There is no attach function, since
// fifo_kqfilter_f does the attaching.
filterops fiforead_filtops = {1, nullptr, filt_fifordetach, filt_fiforead};
filterops fifowrite_filtops = {1, nullptr, filt_fifowdetach, filt_fifowrite};
filterops fifo_notsup_filtops = {1, nullptr, filt_fifodetach_notsup, filt_fifo_notsup};

} // namespace kernel
