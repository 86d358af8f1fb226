// The generic send and receive routines through which every protocol
// moves data between user I/O and its socket buffers.

#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/syslog.h"
#include "sys/systm.h"
#include "sys/uio.h"

namespace kernel {

namespace {

// The replication handshake holds sends and receives back.
bool
kvr_holds(socket *so)
{
	return so->so_kvr != nullptr && is_kvr_initinprogress(so);
}

bool
kvr_replicated(socket *so)
{
	return so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_REPLICATED);
}

bool
kvr_snooping_secondary(socket *so)
{
	// Such a socket may be read without a connection and does not call pru_rcvd, as soreceive
	// tests below.
	return so->so_kvr != nullptr && (so->so_kvr->kvr_flags & KVR_SECONDARY) &&
	    (so->so_kvr->kvr_flags & KVR_SNOOPING);
}

} // namespace

// Sends either the data uio describes or the ready chain top, and consumes top and control in all
// cases. SB_LOCK is held from the first check to the end unless the send has to wait, so data from
// two senders does not mix. The mutex is held only while the buffer's state is looked at.
int
sosend(socket *so, sockaddr *addr, uio *uio, mbuf *top, mbuf *control, int flags,
    thread *td)
{
	long space, resid;
	int clen = 0, error = 0;
	// An atomic send goes to the protocol as one piece or not at all; a ready chain counts as one.
	bool atomic = (so->so_proto->pr_flags & PR_ATOMIC) || top != nullptr;
	bool replicated = kvr_replicated(so);
	if (uio != nullptr)
		resid = uio->uio_resid;
	else
		resid = m_pkthdr(top).len;
	// A stream has no records to end, so MSG_EOR on it is refused, as is a negative length.
	if (resid < 0 || (so->so_type == SOCK_STREAM && (flags & MSG_EOR))) {
		error = EINVAL;
		goto out;
	}
	{
	// The enclosing block lets the jump to out leave these initialized variables behind, which C++
	// would not allow in the same scope.
	bool dontroute = (flags & MSG_DONTROUTE) && !(so->so_options & SO_DONTROUTE) &&
	    (so->so_proto->pr_flags & PR_ATOMIC);
	if (control != nullptr)
		clen = control->len;
	int waitflag = (flags & MSG_DONTWAIT) ? 0 : SBL_WAIT;

restart:
	SOCKBUF_LOCK(&so->so_snd);
	error = sblock(&so->so_snd, waitflag);
	if (error) {
		SOCKBUF_UNLOCK(&so->so_snd);
		goto out;
	}
	// The mutex is dropped while data is copied and sent, so the state is tested again on each
	// round.
	do {
		if (so->so_snd.sb_state & SBS_CANTSENDMORE) {
			error = EPIPE;
			goto release;
		}
		if (so->so_error) {
			error = so->so_error;
			// A pending error is reported once and then cleared.
			so->so_error = 0;
			goto release;
		}
		if (!(so->so_state & SS_ISCONNECTED)) {
			if ((so->so_proto->pr_flags & PR_CONNREQUIRED) &&
			    !(so->so_proto->pr_flags & PR_IMPLOPCL)) {
				// A send of control data alone passes even without a connection, as does one while
				// the connection is being confirmed.
				if (!(so->so_state & SS_ISCONFIRMING) && !(resid == 0 && clen != 0)) {
					error = ENOTCONN;
					goto release;
				}
			} else if (addr == nullptr) {
				error = (so->so_proto->pr_flags & PR_CONNREQUIRED) ? ENOTCONN
										   : EDESTADDRREQ;
				goto release;
			}
		}
		space = sbspace(&so->so_snd);
		if (replicated) {
			// Replicated data needs spare room as well. A space of 5000 with a reserve of 2000
			// leaves 3000; with a reserve of 6000 it leaves 0.
			long reserve = so_kvr_reserve(so);
			space = reserve > space ? 0 : space - reserve;
		}
		// Urgent data may go somewhat past the limit, so that a full buffer does not hold it up.
		if (flags & MSG_OOB)
			space += 1024;
		// What exceeds the whole buffer would wait for ever, so it fails at once. Ordinary stream
		// data is not tested, since it can go in parts.
		if (((atomic || replicated) && resid > long(so->so_snd.sb_hiwat)) ||
		    clen > int(so->so_snd.sb_hiwat)) {
			error = EMSGSIZE;
			goto release;
		}
		// A chain from the kernel is atomic and waits for room like any
		// other send: taking it regardless would let kernel senders grow
		// the buffer past its limit without end.
		if (space < resid + clen && (atomic || replicated || space < so->so_snd.sb_lowat ||
		    space <= 0 || space < clen)) {
			// With a low-water mark of 2048 and 10000 bytes to send, a stream goes ahead at 3000
			// bytes of space and sends a part; at 1000 it waits. An atomic send would wait in both
			// cases.
			goto wait;
		}
		if (so->so_kvr != nullptr && (kvr_holds(so) || so_kvr_blocked(so)))
			goto wait;
		goto fill;
	wait:
		if ((so->so_state & SS_NBIO) || (flags & (MSG_NBIO | MSG_DONTWAIT))) {
			error = EWOULDBLOCK;
			goto release;
		}
		// The I/O lock is given up for the sleep so that others may send. After it all checks
		// start over, because the socket may have closed or failed meanwhile.
		sbunlock(&so->so_snd);
		error = sbwait(&so->so_snd);
		SOCKBUF_UNLOCK(&so->so_snd);
		if (error)
			goto out;
		goto restart;
	fill:
		// Copying from user memory can fault and sleep, and the protocol locks the buffer itself,
		// so the mutex cannot be held here. SB_LOCK still is.
		SOCKBUF_UNLOCK(&so->so_snd);
		space -= clen;
		do {
			if (uio == nullptr) {
				resid = 0;
				if (flags & MSG_EOR)
					m_setflags(top, top->flags | M_EOR);
			} else {
				// Leaves mp at the link that ends the chain, where the next mbuf is to go.
				mbuf **mp = &top;
				if (top != nullptr)
					for (mbuf *t = top; t != nullptr; t = t->next)
						mp = &t->next;
				do {
					mbuf *m;
					long len;
					if (resid >= MINCLSIZE) {
						if (top == nullptr) {
							m = m_getcl(M_TRYWAIT, MT_SODATA, M_PKTHDR);
							if (m != nullptr) {
								m_pkthdr(m).len = 0;
								m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
							}
						} else {
							m = m_getcl(M_TRYWAIT, MT_DATA, 0);
						}
						// Takes the least of what is left, what a cluster holds and what fits.
						// With 5000 left, 3000 of space and 2048-byte clusters, the first mbuf
						// gets 2048 and leaves 952 of space.
						len = resid < MCLBYTES ? resid : MCLBYTES;
						if (len > space)
							len = space;
					} else {
						if (top == nullptr) {
							m = m_gethdr(M_TRYWAIT, MT_SODATA);
							if (m != nullptr) {
								m_pkthdr(m).len = 0;
								m_pkthdr(m).rcv_ifl_index = null_ifl_idx;
							}
							len = resid < MHLEN ? resid : MHLEN;
							if (len > space)
								len = space;
							// Room for headers in front, the data
							// still on a word for the protocol.
							if (atomic && m != nullptr && len < MHLEN)
								(void)m_align(m, int(len));
						} else {
							m = m_get(M_TRYWAIT, MT_SODATA);
							len = resid < MLEN ? resid : MLEN;
							if (len > space)
								len = space;
						}
					}
					if (m == nullptr) {
						error = ENOBUFS;
						goto release_unlocked;
					}
					if (len < 0)
						len = 0;
					space -= len;
					error = uiomove(mtod<void *>(m), int(len), uio);
					resid = uio->uio_resid;
					// The mbuf is linked in before the copy's error is looked at, so the cleanup
					// at out frees it along with the rest.
					m->len = int(len);
					*mp = m;
					m_pkthdr(top).len += int(len);
					if (error)
						goto release_unlocked;
					mp = &m->next;
					if (resid <= 0) {
						if (flags & MSG_EOR)
							m_setflags(top, top->flags | M_EOR);
						break;
					}
				// A stream takes all that fits in one run, so the protocol
				// sends whole segments per call; urgent data stays one
				// buffer per call, each moving the urgent pointer.
				} while (space > 0 && (atomic || replicated || !(flags & MSG_OOB)));
			}
			// Set just for this one call. The flag is false if the socket has the option already,
			// so the user's own setting is not cleared below.
			if (dontroute) {
				SOCK_LOCK(so);
				so->so_options |= SO_DONTROUTE;
				SOCK_UNLOCK(so);
			}
			// The low two bits of the mark become flag bits 16 and 32; a mark of 3 sets both.
			m_setflags(top, top->flags | (so->so_pktmark & 3) * 16);
			if (so->so_snd.sb_flags & SB_PKTFLAG)
				m_setflags(top, top->flags | M_PROTO5);
			if (so->so_snd.sb_state & SBS_CANTSENDMORE)
				kern_log(LOG_ERR, "sosend(): SS_CANTSENDMORE unexpectedly set\n");
			// Urgent comes first, then end of file with the last data, then a hint that more
			// follows, which lets the protocol put off a short segment.
			int reqflag = (flags & MSG_OOB) ? PRUS_OOB
			    : ((flags & MSG_EOF) && (so->so_proto->pr_flags & PR_IMPLOPCL) &&
				  resid <= 0)
			    ? PRUS_EOF
			    : (resid > 0 && space > 0) ? PRUS_MORETOCOME
						       : 0;
			if (replicated && !(so->so_type == SOCK_DGRAM &&
			    (so->so_kvr->kvr_flags & KVR_DGRAM_BYPASS)))
				error = kvr_sdrl_replicate(so, reqflag, top, addr, control, td);
			else
				error = so->so_proto->pr_usrreqs->pru_send(so, reqflag, top, addr,
				    control, td);
			if (dontroute) {
				SOCK_LOCK(so);
				so->so_options &= ~SO_DONTROUTE;
				SOCK_UNLOCK(so);
			}
			// The send took over both chains, even if it failed, so the pointers are cleared to
			// keep out from freeing them again. The control data went with the first piece only.
			clen = 0;
			control = nullptr;
			top = nullptr;
			if (error) {
				SOCKBUF_LOCK(&so->so_snd);
				goto release;
			}
		} while (resid > 0 && space > 0);
		SOCKBUF_LOCK(&so->so_snd);
	} while (resid > 0);
release:
	sbunlock(&so->so_snd);
	SOCKBUF_UNLOCK(&so->so_snd);
	goto out;
release_unlocked:
	// The code at release expects the mutex, which the copy loop runs without.
	SOCKBUF_LOCK(&so->so_snd);
	goto release;
	}
out:
	// Reached with chains that were not handed to the protocol, as after an early error.
	if (top != nullptr)
		m_freem(top);
	if (control != nullptr)
		m_freem(control);
	return error;
}

// Reads urgent data from the protocol itself, not from the receive buffer. The mbufs are freed as
// they are copied, and what does not fit the request is thrown away.
int
soreceive_rcvoob(socket *so, uio *uio, int flags)
{
	mbuf *m = m_get(M_TRYWAIT, MT_SOOOB);
	if (m == nullptr)
		return ENOBUFS;
	int error = so->so_proto->pr_usrreqs->pru_rcvoob(so, m, flags & MSG_PEEK);
	if (error == 0) {
		do {
			int len = uio->uio_resid < m->len ? uio->uio_resid : m->len;
			error = uiomove(mtod<void *>(m), len, uio);
			m = m_free(m);
		} while (uio->uio_resid > 0 && error == 0 && m != nullptr);
	}
	if (m != nullptr)
		m_freem(m);
	return error;
}

// After the first record was consumed (or changed), the record pointers
// follow it.
static void
sockbuf_pushsync(sockbuf *sb, mbuf *nextrecord)
{
	// If the first record still has mbufs, its new front gets the link to the next record; if not,
	// that record moves up to the front.
	if (sb->sb_mb != nullptr)
		sb->sb_mb->nextpkt = nextrecord;
	else
		sb->sb_mb = nextrecord;
	if (sb->sb_mb == nullptr) {
		sb->sb_mbtail = nullptr;
		sb->sb_lastrecord = nullptr;
	} else if (sb->sb_mb->nextpkt == nullptr) {
		sb->sb_lastrecord = sb->sb_mb;
	}
}

// Waits until enough is queued, then takes an address, control messages and data, in that order,
// from the front record. Data is copied to uio, or handed over as mbufs when mp0 is given. With
// MSG_PEEK nothing is removed.
int
soreceive(socket *so, sockaddr **psa, uio *uio, mbuf **mp0, mbuf **controlp, int *flagsp)
{
	mbuf *m, *nextrecord;
	int flags, error = 0, len, moff;
	uint16_t type = 0;
	int orig_resid = uio->uio_resid;
	protosw *pr = so->so_proto;
	mbuf **mp = mp0;
	if (psa != nullptr)
		*psa = nullptr;
	if (controlp != nullptr)
		*controlp = nullptr;
	flags = flagsp != nullptr ? *flagsp & ~MSG_EOR : 0;
	if (mp != nullptr)
		*mp = nullptr;
	if (flags & MSG_OOB)
		return soreceive_rcvoob(so, uio, flags);
	// Tells the protocol that a reader has come, so that a connection still awaiting confirmation
	// can be completed.
	if ((pr->pr_flags & PR_WANTRCVD) && (so->so_state & SS_ISCONFIRMING) &&
	    uio->uio_resid)
		(void)pr->pr_usrreqs->pru_rcvd(so, 0);
	int waitflag = (flags & MSG_DONTWAIT) ? 0 : SBL_WAIT;

restart:
	SOCKBUF_LOCK(&so->so_rcv);
	error = sblock(&so->so_rcv, waitflag);
	if (error) {
		SOCKBUF_UNLOCK(&so->so_rcv);
		return error;
	}
	{
	bool init = kvr_holds(so);
	// Reading may start when the request can be met, when the low-water mark is reached without
	// MSG_WAITALL, or when a record is complete. With 10 bytes queued, a mark of 1 and a request
	// of 100, a plain read goes on and a wait-all read sleeps, unless 100 exceeds the high-water
	// mark.
	m = so->so_rcv.sb_mb;
	if (!init && m != nullptr &&
	    ((flags & MSG_DONTWAIT) || so->so_rcv.sb_cc >= u_int(uio->uio_resid) ||
		(so->so_rcv.sb_cc >= u_int(so->so_rcv.sb_lowat) &&
		    (!(flags & MSG_WAITALL) || uio->uio_resid > int(so->so_rcv.sb_hiwat))) ||
		m->nextpkt != nullptr || (pr->pr_flags & PR_ATOMIC)))
		goto dontblock;
	if (so->so_error) {
		// Data that arrived before the error is delivered first; the error stays for the next
		// call.
		if (m != nullptr && !init)
			goto dontblock;
		error = so->so_error;
		// A peek leaves the error in place for the real receive.
		if (!(flags & MSG_PEEK))
			so->so_error = 0;
		goto release;
	}
	if (so->so_rcv.sb_state & SBS_CANTRCVMORE) {
		if (m != nullptr && !init)
			goto dontblock;
		// error is still 0 here, so the caller sees end of file as a read of no bytes.
		goto release;
	}
	if (!init)
		for (; m != nullptr; m = m->next)
			if (m->type == MT_OOBDATA || (m->flags & M_EOR)) {
				// The scan moved m along the chain; reading has to begin at the front again.
				m = so->so_rcv.sb_mb;
				goto dontblock;
			}
	if (!(so->so_state & (SS_ISCONNECTED | SS_ISCONNECTING)) &&
	    (pr->pr_flags & PR_CONNREQUIRED) && !kvr_snooping_secondary(so)) {
		error = ENOTCONN;
		goto release;
	}
	if (uio->uio_resid == 0)
		goto release;
	if ((so->so_state & SS_NBIO) || (flags & (MSG_DONTWAIT | MSG_NBIO))) {
		error = EWOULDBLOCK;
		goto release;
	}
	// Given up for the sleep, so that another reader is not shut out while there is nothing to
	// read.
	sbunlock(&so->so_rcv);
	error = sbwait(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_rcv);
	if (error)
		return error;
	goto restart;
	}

dontblock:
	// Only the first mbuf of a record has this link, so it is saved before that mbuf can be freed.
	nextrecord = m->nextpkt;
	if (pr->pr_flags & PR_ADDR) {
		// A datagram may be empty. With zero here the test near the end does not take an empty one
		// for a read that got nothing and start over.
		orig_resid = 0;
		// The mutex is held, so this must not sleep; without memory the caller gets a null
		// address.
		if (psa != nullptr)
			*psa = sodupsockaddr(mtod<sockaddr *>(m), M_NOWAIT);
		if (flags & MSG_PEEK) {
			m = m->next;
		} else {
			sbfree(&so->so_rcv, m);
			so->so_rcv.sb_mb = m_free(m);
			m = so->so_rcv.sb_mb;
			sockbuf_pushsync(&so->so_rcv, nextrecord);
		}
	}
	if (m != nullptr && m->type == MT_CONTROL) {
		mbuf *cm = nullptr, **cmn = &cm;
		do {
			if (flags & MSG_PEEK) {
				// Rights in flight are file pointers, meaningful only
				// once externalized by a real receive: a peek leaves
				// them out rather than handing them over raw.
				bool rights = pr->pr_domain->dom_externalize != nullptr &&
				    mtod<cmsghdr *>(m)->cmsg_type == SCM_RIGHTS;
				if (controlp != nullptr && !rights) {
					*controlp = m_copym(m, 0, m->len, M_DONTWAIT);
					if (*controlp != nullptr)
						controlp = &(*controlp)->next;
				}
				m = m->next;
			} else {
				// The control mbufs move to a private list first. The buffer is consistent again
				// before the mutex is dropped to externalize them.
				sbfree(&so->so_rcv, m);
				so->so_rcv.sb_mb = m->next;
				m->next = nullptr;
				*cmn = m;
				cmn = &m->next;
				m = so->so_rcv.sb_mb;
			}
		} while (m != nullptr && m->type == MT_CONTROL);
		if (!(flags & MSG_PEEK))
			sockbuf_pushsync(&so->so_rcv, nextrecord);
		while (cm != nullptr) {
			mbuf *cmn2 = cm->next;
			cm->next = nullptr;
			domain *dom = pr->pr_domain;
			if (dom->dom_externalize != nullptr &&
			    mtod<cmsghdr *>(cm)->cmsg_type == SCM_RIGHTS) {
				SOCKBUF_UNLOCK(&so->so_rcv);
				// Without a place to put them the rights are released.
				int e = dom->dom_externalize(cm, controlp);
				// The first error is kept and the rest of the list is still dealt with. The error
				// then keeps the data loop from running.
				if (e != 0 && error == 0)
					error = e;
				SOCKBUF_LOCK(&so->so_rcv);
			} else if (controlp != nullptr) {
				*controlp = cm;
			} else {
				m_freem(cm);
			}
			if (controlp != nullptr) {
				while (*controlp != nullptr)
					controlp = &(*controlp)->next;
			}
			cm = cmn2;
		}
		m = so->so_rcv.sb_mb;
		if (m != nullptr && !(flags & MSG_PEEK))
			nextrecord = m->nextpkt;
		orig_resid = 0;
	}
	if (m != nullptr) {
		if (!(flags & MSG_PEEK))
			m->nextpkt = nextrecord;
		type = m->type;
		if (type == MT_OOBDATA)
			flags |= MSG_OOB;
	}
	moff = 0;
	// One call returns either urgent or ordinary data; the loop stops where the type changes.
	while (m != nullptr && uio->uio_resid > 0 && error == 0) {
		if (m->type == MT_OOBDATA) {
			if (type != MT_OOBDATA)
				break;
		} else if (type == MT_OOBDATA) {
			break;
		}
		so->so_rcv.sb_state &= ~SBS_RCVATMARK;
		len = uio->uio_resid;
		// A read does not run across the urgent mark. With a request of 500, the mark 120 bytes
		// ahead and an mbuf of 200, len is 120.
		if (so->so_oobmark && len > long(so->so_oobmark) - 0)
			len = int(so->so_oobmark);
		if (len > m->len - moff)
			len = m->len - moff;
		if (mp == nullptr) {
			// The copy can sleep, so the mutex is dropped. SB_LOCK keeps other readers from
			// freeing m, but an append may add to it, so m->len is read again below.
			SOCKBUF_UNLOCK(&so->so_rcv);
			error = uiomove(mtod<char *>(m) + moff, len, uio);
			SOCKBUF_LOCK(&so->so_rcv);
			if (error)
				goto release;
		} else {
			// The mbufs themselves are handed over, so only the count is adjusted.
			uio->uio_resid -= len;
		}
		if (len == m->len - moff) {
			if (m->flags & M_EOR)
				flags |= MSG_EOR;
			if (flags & MSG_PEEK) {
				m = m->next;
				moff = 0;
			} else {
				// Read again because a record may have been appended while the mutex was released.
				nextrecord = m->nextpkt;
				sbfree(&so->so_rcv, m);
				if (mp != nullptr) {
					*mp = m;
					// mp now points at the link inside the mbuf given away. The buffer takes its
					// next mbuf from that link before it is cut.
					mp = &m->next;
					so->so_rcv.sb_mb = m = m->next;
					*mp = nullptr;
				} else {
					so->so_rcv.sb_mb = m_free(m);
					m = so->so_rcv.sb_mb;
				}
				sockbuf_pushsync(&so->so_rcv, nextrecord);
			}
		} else {
			if (flags & MSG_PEEK) {
				moff += len;
			} else {
				if (mp != nullptr) {
					SOCKBUF_UNLOCK(&so->so_rcv);
					*mp = m_copym(m, 0, len, M_TRYWAIT);
					SOCKBUF_LOCK(&so->so_rcv);
				}
				// Part of the mbuf stays, so its counts are corrected by hand and not by sbfree.
				// Taking 50 of 200 bytes leaves 150 and lowers sb_cc by 50.
				m->data += len;
				m->len -= len;
				so->so_rcv.sb_cc -= len;
				if (!sb_counts_as_data(m->type))
					so->so_rcv.sb_ctl -= len;
			}
		}
		if (so->so_oobmark) {
			if (!(flags & MSG_PEEK)) {
				so->so_oobmark -= len;
				// The reader has come exactly to the mark: the state records it, and the read ends
				// short of the urgent position.
				if (so->so_oobmark == 0) {
					so->so_rcv.sb_state |= SBS_RCVATMARK;
					break;
				}
			} else {
				if (u_long(moff) >= so->so_oobmark)
					break;
			}
		}
		if (flags & MSG_EOR)
			break;
		// Wait-all: keep reading until the request is full.
		while ((flags & MSG_WAITALL) && m == nullptr && uio->uio_resid > 0 &&
		    !(pr->pr_flags & PR_ATOMIC) && nextrecord == nullptr) {
			if (so->so_error || (so->so_rcv.sb_state & SBS_CANTRCVMORE))
				break;
			// Tells the protocol about the room just made before sleeping; a sender waiting for
			// window space might otherwise send nothing more.
			if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb != nullptr &&
			    !kvr_snooping_secondary(so)) {
				SOCKBUF_UNLOCK(&so->so_rcv);
				(void)pr->pr_usrreqs->pru_rcvd(so, flags);
				SOCKBUF_LOCK(&so->so_rcv);
			}
			// SB_LOCK stays held in this sleep, so no other reader can take bytes from the middle
			// of the request.
			error = sbwait(&so->so_rcv);
			if (error) {
				sbunlock(&so->so_rcv);
				SOCKBUF_UNLOCK(&so->so_rcv);
				// A signal or timeout is not passed on, since bytes were already consumed;
				// uio_resid tells the caller how many.
				return 0;
			}
			m = so->so_rcv.sb_mb;
			if (m != nullptr)
				nextrecord = m->nextpkt;
		}
	}
	// The rest of a datagram is lost if it did not fit. Reading 1000 bytes of a 1500-byte one
	// drops 500 and reports MSG_TRUNC.
	if (m != nullptr && (pr->pr_flags & PR_ATOMIC)) {
		flags |= MSG_TRUNC;
		if (!(flags & MSG_PEEK))
			sbdroprecord_locked(&so->so_rcv);
	}
	if (!(flags & MSG_PEEK)) {
		if (m == nullptr) {
			// The record was used up, so the next one becomes the front and the pointers to the
			// end are set again.
			so->so_rcv.sb_mb = nextrecord;
			if (so->so_rcv.sb_mb == nullptr) {
				so->so_rcv.sb_mbtail = nullptr;
				so->so_rcv.sb_lastrecord = nullptr;
			} else if (nextrecord->nextpkt == nullptr) {
				so->so_rcv.sb_lastrecord = nextrecord;
			}
		}
		if ((pr->pr_flags & PR_WANTRCVD) && so->so_pcb != nullptr &&
		    !(flags & MSG_SOCALLBCK) && !kvr_snooping_secondary(so)) {
			SOCKBUF_UNLOCK(&so->so_rcv);
			(void)pr->pr_usrreqs->pru_rcvd(so, flags);
			SOCKBUF_LOCK(&so->so_rcv);
		}
	}
	// Nothing was moved although data was asked for, and neither a record end nor end of input
	// explains it, so the call waits again.
	if (orig_resid == uio->uio_resid && orig_resid && !(flags & MSG_EOR) &&
	    !(so->so_rcv.sb_state & SBS_CANTRCVMORE)) {
		sbunlock(&so->so_rcv);
		SOCKBUF_UNLOCK(&so->so_rcv);
		goto restart;
	}
	// Lets a buffer marked as draining note the progress and wake a waiter once it is low enough.
	if (!(flags & MSG_PEEK))
		sb_note_read(&so->so_rcv);
	if (flagsp != nullptr)
		*flagsp |= flags;
	if (so->so_kvr != nullptr) {
		kvr_sdrl *k = so->so_kvr;
		if (kvr_snooping_secondary(so) && (k->kvr_flags & KVR_BLOCKED) &&
		    !(k->kvr_flags & KVR_THROTTLE_HANDLED))
			kvr_sdrl_test_throttle(so);
		if ((k->kvr_flags & KVR_SECONDARY) && (k->kvr_flags & KVR_COUNTING))
			k->kvr_rcvcalls++;
	}
release:
	// The data paths come here as well as the errors; both expect the mutex and SB_LOCK to be
	// held.
	sbunlock(&so->so_rcv);
	SOCKBUF_UNLOCK(&so->so_rcv);
	return error;
}

} // namespace kernel
