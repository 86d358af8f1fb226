// The routing socket's user requests, its control block, the socket
// options and the report-flag listener lists with the family
// registrations they drive.

#include "netkey/ipsec_pkcs.h"
#include "ifjournal/rtsock_ifstate.h"
#include "ifjournal/rtsock_ifstate_log.h"
#include "netrtsock/rtsock_rtstats.h"
#include "netrtsock/rtsock_filter.h"
#include "netrtsock/rtsock_policy.h"
#include "netrtsock/rtsock_idl.h"
#include "netrtsock/rtsock_ifstate_kern.h"
#include "netrtsock/rtsock_mgr_msg.h"
#include "netrtsock/rtsock_resolve.h"
#include "netrtsock/rtsock_kvr.h"
#include "netrtsock/rtsock_service_registry.h"
#include "netrtsock/rtsock_cos_mproc.h"
#include "netrtsock/rtsock_dfw_msg.h"
#include "netrtsock/rtsock_pfe_msg.h"
#include "netrtsock/rtsock_var.h"
#include "sys/domain.h"
#include "sys/errno.h"
#include "sys/mbuf.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/protosw.h"
#include "sys/socketvar.h"
#include "sys/sysctl.h"
#include "sys/syslog.h"
#include "sys/systm.h"

namespace kernel {


int rts_rtcb_filter_fail_log;
static int last_filter_install_duration;
static int os_rtsock_checksum = 906933077;
SYSCTL_INT(_net, OID_AUTO, rts_rtcb_filter_fail_log, CTLFLAG_RW, &rts_rtcb_filter_fail_log, 0,
    "Log rtsocket filter failures");
SYSCTL_INT(_net, OID_AUTO, last_filter_install_duration, CTLFLAG_RD,
    &last_filter_install_duration, 0, "Duration for installing last filter.");
SYSCTL_INT(_net, OID_AUTO, os_rtsock_checksum, CTLFLAG_RD, &os_rtsock_checksum, 0,
    "Rtsock version checksum");

// Permission bits an operation needs of a socket with slave permissions.
static constexpr uint8_t rts_slave_public_perms[RTM_N_OPS] = {1, 3, 3, 3, 1, 1, 3, 3, 3, 3};

// Returns 1 when the socket may perform op. A null block or a privileged caller passes at once.
// Otherwise refusal takes three things together: an earlier filter failure, the sticky bit, and a
// missing permission bit. With permissions 0x1d (sticky, read, no write), op 0 needs 1 and passes,
// while op 1 needs 3, finds 0x1d & 3 = 1 and is refused once rtcb_filter_failed is set. The
// default of 13 has no sticky bit, so it refuses nothing.
int
rts_rtcb_op_ok(rtcb *cb, int priv, int op)
{
	if (cb == nullptr || priv)
		return 1;
	kassert(op < RTM_N_OPS);
	// A single routing engine of a single chassis: only a socket once
	// refused with sticky permissions is held to them.
	uint8_t need = rts_slave_public_perms[op];
	if (cb->rtcb_filter_failed && (cb->rtcb_slave_perms & RTS_PERM_STICKY) &&
	    (cb->rtcb_slave_perms & need) != need)
		return 0;
	return 1;
}

// The value 255 on either side matches every logical router; otherwise the two indexes must be
// equal. The socket's index is read afresh on each call.
bool
lr_rtcb_match(rtcb *cb, uint8_t lrid)
{
	uint16_t mine = cb->rtcb_socket->so_rtblindex;
	return mine == 255 || lrid == 255 || mine == lrid;
}

// Only types 79 and 80 carry a subtype, each at its own byte offset, so msg must reach at least
// that far. An empty mask yields false here, so a caller has to handle its meaning of "every
// message" itself.
bool
rts_wants_subtype(rts_listener *e, int type, const uint8_t *msg)
{
	int sub;
	if (type == 79)
		sub = msg[23];
	else if (type == 80)
		sub = msg[28];
	else
		return false;
	// The range test comes first because the mask has 64 bits and a shift by 64 or more is
	// undefined.
	return sub < 64 && ((e->rl_subtypes >> sub) & 1);
}

void rts_async_close(rtcb *cb);

// ----- listener lists

// Bits set in each nibble value.
const uint8_t rts_bitcnt[16] = {0, 1, 1, 2, 1, 2, 2, 3, 1, 2, 2, 3, 2, 3, 3, 4};

// Adds up the set bits one nibble at a time and stops once the rest is zero: 0xa5 gives 2 + 2 = 4.
static int
popcount64(uint64_t v)
{
	int n = 0;
	for (; v != 0; v >>= 4)
		n += rts_bitcnt[v & 0xf];
	return n;
}

// Tells the family behind a report bit that its list gained its first listener (flag 0) or lost
// its last (flag 1). The register function signals failure with 0; that is only logged, and the
// list itself stays as changed.
static void
rts_list_register(int bit, int flag)
{
	rts_bit_registration &r = rts_bit_registrations[bit];
	if (r.reg == nullptr)
		return;
	if (r.reg(flag, r.reporter, &rts_lists[bit]) == 0)
		kern_log(LOG_ERR, "rtsock: no room to %s the reporter of report bit %d\n",
		    flag == 0 ? "register" : "unregister", bit);
}

// Takes one entry off both of its lists and frees it, so the caller must fetch any next pointer
// beforehand. The family hooks run first, while the entry is still linked and valid.
static void
rts_listener_remove(rtcb *cb, rts_listener *e)
{
	rts_list *l = &rts_lists[e->rl_bit];
	if (e->rl_bit == RTS_BIT_KVR)
		(void)rts_kvrsetevents(0, e, true);
	else if (e->rl_bit == RTS_BIT_PFE_DWN_MAP)
		rts_pfe_dwn_map_delete_listener(cb);
	l->head.remove(e);
	cb->rtcb_listeners.remove(e);
	if (--l->count == 0)
		rts_list_register(e->rl_bit, 1);
	free(e, M_PCB);
}

// Moves the socket onto the lists of the bits set in flags and off the
// others; the classic half of rts_setflags.
static void
rts_set_lists(rtcb *cb, uint64_t flags)
{
	uint64_t cur = cb->rtcb_flags & RTS_REPORT_BITS;
	uint64_t want = flags & RTS_REPORT_BITS;
	// Both words are masked to the 42 report bits, so adds cannot exceed the size of spare. With
	// bits 6 and 7 set now and 7 and 8 wanted, one entry is allocated for bit 8, the entry of bit
	// 6 is removed, and bit 7 keeps its entry and subtype mask.
	int adds = popcount64(want & ~cur);
	rts_listener *spare[RTS_NLISTS];
	// All entries are allocated before any list changes: M_WAITOK may sleep but does not return
	// null, so the update cannot stop halfway for want of memory.
	for (int i = 0; i < adds; i++)
		spare[i] = static_cast<rts_listener *>(malloc(sizeof(rts_listener), M_PCB,
		    M_WAITOK | M_ZERO));
	for (rts_listener *e = cb->rtcb_listeners.first(); e != nullptr;) {
		rts_listener *n = cb->rtcb_listeners.next(e);
		if (!((want >> e->rl_bit) & 1))
			rts_listener_remove(cb, e);
		e = n;
	}
	int used = 0;
	for (int bit = 0; bit < RTS_NLISTS; bit++) {
		if (!(((want & ~cur) >> bit) & 1))
			continue;
		// The test above picks the same bits that adds counted, so used ends equal to adds and no
		// spare entry is left over.
		rts_listener *e = spare[used++];
		e->rl_rtcb = cb;
		e->rl_bit = uint8_t(bit);
		// Protocol and word are copies taken on joining; a later change in the control block does
		// not reach an existing entry.
		e->rl_proto = cb->rtcb_proto;
		e->rl_word = cb->rtcb_word;
		e->rl_subtypes = 0;
		cb->rtcb_listeners.insert_head(e);
		rts_list *l = &rts_lists[bit];
		l->head.insert_tail(e);
		if (++l->count == 1)
			rts_list_register(bit, 0);
	}
}

// The caller's bit 63 is replaced by the socket's own, so this option can neither grant nor drop
// privilege. In ifstate mode the flags go to rts_setasyncflags and the classic lists are not
// touched here.
int
rts_setflags(rtcb *cb, uint64_t flags)
{
	flags = (flags & ~RTS_PRIVILEGED) | (cb->rtcb_flags & RTS_PRIVILEGED);
	if (cb->rtcb_async & RTS_ASYNC_IFSTATE)
		return rts_setasyncflags(cb, flags, cb->rtcb_async);
	// The lists go first: rts_set_lists works out the difference from the old rtcb_flags, which
	// the next line overwrites.
	rts_set_lists(cb, flags);
	cb->rtcb_flags = flags;
	return 0;
}

// Classic lists only, whatever the mode (ifstate-mode changes use it to
// leave and rejoin the lists).
void
rts_setflags_classic(rtcb *cb, uint64_t flags)
{
	rts_set_lists(cb, flags);
	cb->rtcb_flags = (flags & ~RTS_PRIVILEGED) | (cb->rtcb_flags & RTS_PRIVILEGED);
}

static rts_listener *
rts_entry_of(rtcb *cb, int bit)
{
	for (rts_listener *e = cb->rtcb_listeners.first(); e != nullptr;
	    e = cb->rtcb_listeners.next(e))
		if (e->rl_bit == bit)
			return e;
	return nullptr;
}

// Changes the subtype mask of an entry the socket already has, so the report bit must be set
// first. Action 1 adds bits and action 2 removes them: 0x1 with 0x6 added is 0x7, and taking 0x2
// away leaves 0x5. Any other action changes nothing and returns 0. The KVR bit ignores the action
// and hands the mask to rts_kvrsetevents.
static int
rts_setsubtypes(rtcb *cb, const rts_subtype_req *rq)
{
	if (cb->rtcb_async & RTS_ASYNC_IFSTATE)
		return EOPNOTSUPP;
	// The range check makes an unknown bit look like one the socket is not registered for, and
	// both end in EINVAL.
	rts_listener *e = rq->rsr_bit < RTS_NLISTS ? rts_entry_of(cb, rq->rsr_bit) : nullptr;
	if (e == nullptr) {
		kern_log(LOG_DEBUG,
		    "setsockopt() ROUTE_SUBTYPES failed: Not registered for type %d subtype 0x%llx ignored",
		    rq->rsr_bit, (unsigned long long)rq->rsr_mask);
		return EINVAL;
	}
	if (rq->rsr_bit == RTS_BIT_KVR) {
		// Hearing every process's replication events is the superuser's.
		if (rts_kvr_mode_of(rq->rsr_mask) == RTS_KVR_MODE_ALL && !rtcb_privileged(cb))
			return EPERM;
		return rts_kvrsetevents(rq->rsr_mask, e, false);
	} else if (rq->rsr_action == 1) {
		e->rl_subtypes |= rq->rsr_mask;
	} else if (rq->rsr_action == 2) {
		e->rl_subtypes &= ~rq->rsr_mask;
	}
	return 0;
}

int
rts_getsubtypes(rtcb *cb, rts_subtype_req *rq)
{
	rts_listener *e = rq->rsr_bit < RTS_NLISTS ? rts_entry_of(cb, rq->rsr_bit) : nullptr;
	if (e == nullptr)
		return EINVAL;
	rq->rsr_mask = e->rl_subtypes;
	return 0;
}

// With a filter option, the flags are applied first, and an error there returns before the filters
// are touched. With null, which detach also uses, the socket leaves ifstate mode and every list,
// and keeps only its privileged bit.
int
rts_set_filter_flags(rtcb *cb, const void *filters)
{
	if (filters != nullptr) {
		auto *opt = static_cast<const rts_filter_opt *>(filters);
		if (int error = rts_setflags(cb, opt->rfo_flags)) {
			printf("Err = %d\n", error);
			return error;
		}
		return rts_setfilter(cb, opt);
	}
	rts_async_close(cb);
	rts_set_lists(cb, 0);
	cb->rtcb_flags &= RTS_PRIVILEGED;
	rts_filter_free(cb);
	return 0;
}

// The low four bits must be 12 (neither read nor write), 13 (read) or 15 (both), and only the
// sticky bit 0x10 may be added. So 0x1d is accepted, 14 (write without read) is refused, and 0x2d
// fails on bit 0x20.
static int
rts_setslavemode(rtcb *cb, uint32_t v)
{
	uint32_t low = v & 0xf;
	if ((low != 12 && low != 13 && low != 15) || (v & ~0x1fu))
		return EINVAL;
	cb->rtcb_slave_perms = uint8_t(v);
	return 0;
}

int
rts_ctloutput(socket *so, sockopt *sopt)
{
	if (sopt->sopt_level != SOL_ROUTE)
		return EINVAL;
	rtcb *cb = sotortcb(so);
	if (cb == nullptr)
		return EINVAL;
	int error = 0;
	bool set = sopt->sopt_dir == SOPT_SET;
	switch (sopt->sopt_name) {
	case ROUTE_FLAGS: {
		uint64_t v;
		if (set) {
			if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
				error = rts_setflags(cb, v);
		} else {
			v = cb->rtcb_flags;
			error = sooptcopyout(sopt, &v, sizeof v);
		}
		break;
	}
	// Options that reach past the socket itself (an interface's multicast
	// state, the identity other daemons see, the socket's own permissions)
	// need the privileged bit; those that only choose what it hears do not.
	case ROUTE_IFMULTI: {
		if (!set)
			return ENOPROTOOPT;
		if (!rtcb_privileged(cb))
			return EPERM;
		if (cb->rtcb_proto == 0)
			return EPROTOTYPE;
		rts_ifmulti_opt v;
		if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
			error = rts_setifmulti(cb, &v);
		break;
	}
	// The option speaks of the next sequence number, while the block stores the one before it.
	// Setting 1 stores 0 and reads back as 1; setting 0 wraps to 0xffffffff and still reads back
	// as 0.
	case ROUTE_SEQUENCE: {
		uint32_t v;
		if (set) {
			if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
				cb->rtcb_seq = v - 1;
		} else {
			v = cb->rtcb_seq + 1;
			error = sooptcopyout(sopt, &v, sizeof v);
		}
		break;
	}
	case ROUTE_RTM_ID: {
		uint8_t v;
		if (set) {
			if (!rtcb_privileged(cb))
				return EPERM;
			if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
				cb->rtcb_rtmid = v;
		} else {
			v = cb->rtcb_rtmid;
			error = sooptcopyout(sopt, &v, sizeof v);
		}
		break;
	}
	case ROUTE_VERSIONS:
		if (set)
			return ENOPROTOOPT;
		return sooptcopyout(sopt, rts_versions, sizeof rts_versions);
	case ROUTE_OWN_MSGS: {
		uint64_t v;
		if (set) {
			if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
				cb->rtcb_ownmsgs = v;
		} else {
			v = cb->rtcb_ownmsgs;
			error = sooptcopyout(sopt, &v, sizeof v);
		}
		break;
	}
	case ROUTE_ASYNC_MODE: {
		uint32_t v;
		if (set) {
			if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
				error = rts_setasyncmode(cb, v);
		} else {
			v = cb->rtcb_async;
			error = sooptcopyout(sopt, &v, sizeof v);
		}
		break;
	}
	case ROUTE_SLAVE_MODE: {
		if (!set)
			return ENOPROTOOPT;
		if (!rtcb_privileged(cb))
			return EPERM;
		uint32_t v;
		if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
			error = rts_setslavemode(cb, v);
		break;
	}
	case ROUTE_SUBTYPES: {
		rts_subtype_req rq;
		// The request is copied in for a get as well, because it names the report bit whose mask
		// is wanted.
		if ((error = sooptcopyin(sopt, &rq, sizeof rq, sizeof rq)) != 0)
			break;
		if (set) {
			error = rts_setsubtypes(cb, &rq);
		} else if ((error = rts_getsubtypes(cb, &rq)) == 0) {
			error = sooptcopyout(sopt, &rq, sizeof rq);
		}
		break;
	}
	case ROUTE_FILTERS: {
		if (!set)
			return ENOPROTOOPT;
		rts_filter_opt v;
		if ((error = sooptcopyin(sopt, &v, sizeof v, sizeof v)) == 0)
			error = rts_set_filter_flags(cb, &v);
		break;
	}
	default:
		return ENOPROTOOPT;
	}
	return error;
}

// ----- user requests

static int
rts_usr_abort(socket *)
{
	panic("rts_usrreq");
}

static int
rts_usr_accept(socket *, sockaddr **)
{
	panic("rts_usrreq");
}

// Everything that can fail comes before the block is published in so_pcb and routecb_list, so each
// error path only undoes the earlier steps and frees the block.
static int
rts_usr_attach(socket *so, int proto, thread *td)
{
	if (so->so_pcb != nullptr)
		panic("rts_usrreq PRU_ATTACH");
	auto *cb = static_cast<rtcb *>(malloc(sizeof(rtcb), M_PCB, M_NOWAIT | M_ZERO));
	if (cb == nullptr)
		return ENOBUFS;
	cb->rtcb_listeners.init();
	cb->rtcb_socket = so;
	cb->rtcb_pid = td != nullptr && td->td_proc != nullptr ? td->td_proc->p_pid : 0;
	// Privilege is judged once, here; suser returns 0 for the superuser. Without a thread the
	// socket gets pid 0 and no privilege.
	if (td != nullptr && suser(td) == 0)
		cb->rtcb_flags = RTS_PRIVILEGED;
	cb->rtcb_proto = uint8_t(proto);
	cb->rtcb_rtmid = RTS_RTM_ID_DEFAULT;
	cb->rtcb_slave_perms = RTS_SLAVE_PERMS_DEFAULT;
	int error = rts_policy_attach(cb, td);
	if (error != 0) {
		free(cb, M_PCB);
		return error;
	}
	error = soreserve(so, rts_sendspace, rts_recvspace);
	if (error != 0) {
		rts_policy_detach(cb);
		free(cb, M_PCB);
		return error;
	}
	so->so_pcb = cb;
	routecb_list.insert_tail(cb);
	// Connect requests are answered with EOPNOTSUPP, so attach itself marks the socket connected.
	soisconnected(so);
	return 0;
}

// Leaves the lists and drops what other modules hold for this block before freeing it. The block
// must be out of so_pcb and routecb_list by then, or either would lead to freed memory; new
// per-socket state needs its release here too.
static int
rts_usr_detach(socket *so)
{
	rtcb *cb = sotortcb(so);
	if (cb == nullptr)
		return EINVAL;
	(void)rts_set_filter_flags(cb, nullptr);
	rts_policy_detach(cb);
	rts_cos_socket_gone(cb);
	rts_delifmulti(cb);
	rtcb_delete_allroutes(cb);
	rts_dfw_partial_drop(cb);
	rts_pfe_socket_gone(cb);	// its probes and late answers go to nobody
	ipsec_pkcs_forget(cb);		// so do its public-key answers
	rts_rtstats_socket_gone(cb);
	so->so_pcb = nullptr;
	routecb_list.remove(cb);
	free(cb, M_PCB);
	return 0;
}

static int
rts_usr_disconnect(socket *so)
{
	if (sotortcb(so) == nullptr)
		return EINVAL;
	soisdisconnected(so);
	// The block goes now only if no file descriptor refers to the socket any more; otherwise it
	// stays until a later detach.
	if (so->so_state & SS_NOFDREF)
		return rts_usr_detach(so);
	return 0;
}

static int
rts_usr_notsupp()
{
	return EOPNOTSUPP;
}

static int rts_bind(socket *, sockaddr *, thread *) { return rts_usr_notsupp(); }
static int rts_connect(socket *, sockaddr *, thread *) { return rts_usr_notsupp(); }
static int rts_control(socket *, u_long, caddr_t, void *, thread *) { return rts_usr_notsupp(); }
static int rts_listen(socket *, thread *) { return rts_usr_notsupp(); }
static int rts_rcvd(socket *, int) { return rts_usr_notsupp(); }
static int rts_rcvoob(socket *, mbuf *, int) { return rts_usr_notsupp(); }

static int
rts_usr_addr(socket *so, sockaddr **nam)
{
	if (sotortcb(so) == nullptr)
		return EINVAL;
	// Two bytes long: just the length and family, with no address data. The caller receives its
	// own copy, which it must free.
	static const sockaddr route_addr = {2, AF_ROUTE, {}};
	*nam = sodupsockaddr(&route_addr, M_WAITOK);
	return *nam != nullptr ? 0 : ENOMEM;
}

// Takes ownership of both chains: each refusal frees them, and otherwise m passes to rts_output.
// Control data is not accepted.
static int
rts_usr_send(socket *so, int, mbuf *m, sockaddr *, mbuf *control, thread *)
{
	if (sotortcb(so) == nullptr) {
		m_freem(m);
		if (control != nullptr)
			m_freem(control);
		return EINVAL;
	}
	if (control != nullptr) {
		m_freem(control);
		m_freem(m);
		return EINVAL;
	}
	return rts_output(m, so);
}

static int
rts_usr_sense(socket *so, stat *)
{
	return sotortcb(so) == nullptr ? EINVAL : 0;
}

static int
rts_usr_shutdown(socket *so)
{
	if (sotortcb(so) == nullptr)
		return EINVAL;
	// Closes only the sending side; the control block and its listener entries stay.
	socantsendmore(so);
	return 0;
}

int rts_usr_receive(socket *so, sockaddr **paddr, uio *uio, mbuf **mp0, mbuf **controlp,
    int *flagsp);
int rts_usr_poll(socket *so, int events, ucred *cred, thread *td);

// The slots are filled by position, so the order must follow pr_usrreqs. Bind and connect share a
// signature, and swapping them would compile unnoticed. rts_usr_addr fills both the peer-address
// and the socket-address slot.
pr_usrreqs rts_usrreqs = {
	{nullptr, nullptr},
	rts_usr_abort,
	rts_usr_accept,
	rts_usr_attach,
	rts_bind,
	rts_connect,
	pru_connect2_notsupp,
	rts_control,
	rts_usr_detach,
	rts_usr_disconnect,
	rts_listen,
	rts_usr_addr,
	rts_rcvd,
	rts_rcvoob,
	rts_usr_send,
	rts_usr_sense,
	rts_usr_shutdown,
	rts_usr_addr,
	sosend,
	rts_usr_receive,
	rts_usr_poll,
	nullptr,
};

static void
rts_slowtimo()
{
}

void rts_init();
extern domain routedomain;

// PR_ATOMIC makes each send one whole message, so a request reaches rts_usr_send undivided.
static protosw routesw[] = {
	{SOCK_SEQPACKET, &routedomain, 0, PR_ATOMIC, nullptr, rts_output, nullptr,
	    rts_ctloutput, nullptr, nullptr, nullptr, rts_slowtimo, nullptr, &rts_usrreqs},
};

// The end pointer is computed from the array's size, so an entry added to routesw is covered
// without a change here.
domain routedomain = {AF_ROUTE, "route", rts_init, nullptr, nullptr, routesw,
	&routesw[sizeof(routesw) / sizeof(routesw[0])], nullptr, nullptr, 0, 0};
DOMAIN_SET(route);

} // namespace kernel
