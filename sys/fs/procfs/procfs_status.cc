// The status and cmdline files of a process directory.

#include "fs/procfs/procfs.h"
#include "sys/conf.h"
#include "sys/errno.h"
#include "sys/jail.h"
#include "sys/libkern.h"
#include "sys/malloc.h"
#include "sys/mutex.h"
#include "sys/priv.h"
#include "sys/proc.h"
#include "sys/sbuf.h"
#include "sys/sysent.h"
#include "sys/systm.h"
#include "sys/time.h"
#include "sys/tty.h"
#include "sys/uaccess.h"
#include "sys/ucred.h"

namespace kernel {

namespace {

// The argument-string record the system-call vector names.
struct ps_strings_rec {
	// User addresses are 32-bit numbers here, because the record is copied in byte for byte.
	uint32_t ps_argvstr;
	int32_t ps_nargvstr;
	uint32_t ps_envstr;
	int32_t ps_nenvstr;
};
static_assert(sizeof(ps_strings_rec) == 16);

// Limits the pointer array in procfs_doproccmdline to (262144 + 1) * 4 = 1048580 bytes.
constexpr int ARG_MAX_COUNT = 262144;

} // namespace

int
procfs_doprocstatus(thread *, proc *p, pfs_tree_node *, sbuf *sb, uio *)
{
	mtx_lock(&p->p_mtx);
	// At least one character, so an empty name shows as the escape of 0.
	size_t i = 0;
	do {
		// As a signed char, a byte from 128 up is negative and so falls under 33: 0xC3 becomes -61
		// and prints as \303. A space prints as \040, so a name cannot add a blank that would
		// split the line's fields.
		signed char c = static_cast<signed char>(p->p_comm[i]);
		if (c < 33 || c == 127 || c == '\\')
			sbuf_printf(sb, "\\%03o", unsigned(static_cast<unsigned char>(c)));
		else
			sbuf_putc(sb, c);
		i++;
	} while (i < sizeof(p->p_comm) && p->p_comm[i] != '\0');

	pgrp *pg = p->p_pgrp;
	session *sess = pg != nullptr ? pg->pg_session : nullptr;
	pid_t ppid = p->p_pptr != nullptr ? p->p_pptr->p_pid : 0;
	// Held until the flags are written, since the session's leader and terminal fields are read
	// several times below.
	if (sess != nullptr)
		mtx_lock(&sess->s_mtx);
	pid_t sid = sess != nullptr && sess->s_leader != nullptr ? sess->s_leader->p_pid : 0;
	sbuf_printf(sb, " %d %d %d %d ", p->p_pid, ppid, pg != nullptr ? pg->pg_id : 0, sid);
	if ((p->p_flag & P_CONTROLT) && sess != nullptr && sess->s_ttyp != nullptr &&
	    sess->s_ttyp->t_dev != nullptr)
		sbuf_printf(sb, "%s ", devtoname(sess->s_ttyp->t_dev));
	else
		sbuf_printf(sb, "- ");
	bool any = false;
	if (sess != nullptr && sess->s_ttyvp != nullptr) {
		sbuf_printf(sb, "%sctty", any ? "," : "");
		any = true;
	}
	if (SESS_LEADER(p)) {
		sbuf_printf(sb, "%ssldr", any ? "," : "");
		any = true;
	}
	if (sess != nullptr)
		mtx_unlock(&sess->s_mtx);
	if (!any)
		sbuf_printf(sb, "noflags");

	const char *wmesg;
	mtx_lock_spin(&sched_lock);
	thread *td0 = p->p_threads.first();
	if (p->p_flag & P_SA)
		wmesg = "-kse- ";
	else if (td0 != nullptr && td0->td_wchan != nullptr && td0->td_wmesg != nullptr)
		wmesg = td0->td_wmesg;
	else
		wmesg = "nochan";
	mtx_unlock_spin(&sched_lock);

	// The start time is relative to boot, so boottime is added to make it a calendar time. A
	// process that is not in memory gets -1 in all three pairs, which keeps the number of fields
	// the same.
	if (p->p_sflag & PS_INMEM) {
		timeval start{}, ut, st;
		if (p->p_stats != nullptr) {
			start.tv_sec = decltype(start.tv_sec)(p->p_stats->p_start[0]);
			start.tv_usec = decltype(start.tv_usec)(p->p_stats->p_start[1]);
		}
		timevaladd(&start, &boottime);
		calcru(p, &ut, &st);
		sbuf_printf(sb, " %ld,%ld %ld,%ld %ld,%ld", long(start.tv_sec), long(start.tv_usec),
		    long(ut.tv_sec), long(ut.tv_usec), long(st.tv_sec), long(st.tv_usec));
	} else {
		sbuf_printf(sb, " -1,-1 -1,-1 -1,-1");
	}
	sbuf_printf(sb, " %s", wmesg);

	ucred *cr = p->p_ucred;
	sbuf_printf(sb, " %lu %lu %lu", u_long(cr->cr_uid), u_long(cr->cr_ruid), u_long(cr->cr_rgid));
	// The groups follow the real group id with commas and no blanks, so they stay one field: real
	// group 20 with groups 20 and 5 prints 20,20,5.
	for (int i = 0; i < cr->cr_ngroups; i++)
		sbuf_printf(sb, ",%lu", u_long(cr->cr_groups[i]));
	if (cr->cr_prison != nullptr) {
		mtx_lock(&cr->cr_prison->pr_mtx);
		sbuf_printf(sb, " %s", cr->cr_prison->pr_host);
		mtx_unlock(&cr->cr_prison->pr_mtx);
	} else {
		sbuf_printf(sb, " -");
	}
	mtx_unlock(&p->p_mtx);
	sbuf_printf(sb, "\n");
	return 0;
}

// Uses the first source that applies: the saved argument string if the caller may see the process,
// the command name for another process, or, for the caller's own process, the strings in its user
// memory.
int
procfs_doproccmdline(thread *td, proc *p, pfs_tree_node *, sbuf *sb, uio *)
{
	mtx_lock(&p->p_mtx);
	if (p->p_args != nullptr && p_cansee(td, p) == 0) {
		// Copied by length and not as a string, because the arguments are separated by NULs.
		sbuf_bcpy(sb, p->p_args->ar_args, p->p_args->ar_length);
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	if (p != td->td_proc) {
		sbuf_printf(sb, "%.*s", 19, p->p_comm);
		mtx_unlock(&p->p_mtx);
		return 0;
	}
	// The copyin calls can fault and the M_WAITOK allocation can sleep, so the process mutex has
	// to be released first.
	mtx_unlock(&p->p_mtx);
	// The caller's own process: read its argument strings from user space.
	ps_strings_rec pss;
	if (p->p_sysent == nullptr)
		return EFAULT;
	if (int error = copyin(user_ptr<const void>::from_addr(uintptr_t(p->p_sysent->sv_psstrings)),
	    &pss, sizeof(pss)))
		return error;
	// Checked before the cast to size_t, which would turn a negative count into a huge one.
	if (pss.ps_nargvstr < 0 || pss.ps_nargvstr > ARG_MAX_COUNT)
		return E2BIG;
	size_t n = size_t(pss.ps_nargvstr);
	auto *ps_argvstr = static_cast<uint32_t *>(malloc((n + 1) * sizeof(uint32_t), M_TEMP,
	    M_WAITOK));
	// A failure here skips the loop through its error test and still reaches the free at the end.
	int error = copyin(user_ptr<const void>::from_addr(uintptr_t(pss.ps_argvstr)), ps_argvstr,
	    n * sizeof(uint32_t));
	char arg[256];
	for (size_t i = 0; error == 0 && i < n; i++) {
		// Strings longer than the chunk are taken a chunk at a time.
		const char *up = reinterpret_cast<const char *>(uintptr_t(ps_argvstr[i]));
		for (;;) {
			size_t done = 0;
			error = copyinstr(user_ptr<const void>::from_raw(up), arg, sizeof(arg),
			    &done);
			// No NUL was found in the 256 bytes taken, so all of them are output and the copy goes
			// on behind them: a 300-character argument goes out as 256 bytes, then as 45 with its
			// NUL.
			if (error == ENAMETOOLONG) {
				sbuf_bcat(sb, arg, sizeof(arg));
				up += sizeof(arg);
				error = 0;
				continue;
			}
			if (error == 0)
				sbuf_bcat(sb, arg, done);	// with its NUL
			break;
		}
	}
	free(ps_argvstr, M_TEMP);
	return error;
}

} // namespace kernel
