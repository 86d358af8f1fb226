// The debugger framework: back-end selection, entry through a breakpoint
// trap, the active mark, the thread view and the re-entry jump buffer.

#include "sys/kdb.h"
#include "sys/clock.h"
#include "sys/cons.h"
#include "sys/malloc.h"
#include "sys/proc.h"
#include "sys/sysctl.h"
#include "sys/systm.h"
#include "machine/frame.h"
#include "machine/pcb.h"

namespace kernel {

// Connects the kernel to one of several debugger back ends. kdb_init probes those in kdb_dbbe_set
// and picks one; the sysctls list them, switch between them or enter the debugger. kdb_enter
// raises a breakpoint trap, and kdb_trap saves the trap's registers in kdb_pcb, selects the
// current thread and runs the back end's dbbe_trap. Meanwhile kdb_active is nonzero, which makes
// kdb_enter, kdb_trap and the writable sysctls refuse.
struct kdb_dbbe *kdb_dbbe;
trapframe *kdb_frame;
pcb kdb_pcb;
thread *kdb_thread;
pcb *kdb_thrctx;
void (*kvr_kdb_callback)(int);
static _jmp_buf *kdb_jmpbufp;

// Having no init function, this back end gets priority -1 in kdb_init, so it is marked inactive
// and not chosen.
KDB_BACKEND(null, nullptr, nullptr, nullptr);

SYSCTL_NODE(_debug, OID_AUTO, kdb, CTLFLAG_RW, nullptr, "KDB nodes");

static int
kdb_sysctl_available(sysctl_oid *, void *, int, sysctl_req *req)
{
	// One byte for the NUL, then each name with a trailing space: "ddb" and "gdb" need 1 + 4 + 4 =
	// 9. Both passes must use the same test, or the copy would not fit the buffer.
	size_t sz = 1;
	struct kdb_dbbe **iter;
	SET_FOREACH(iter, kdb_dbbe_set) {
		if ((*iter)->dbbe_active == 0)
			sz += strlen((*iter)->dbbe_name) + 1;
	}
	auto *avail = static_cast<char *>(malloc(sz, M_TEMP, M_WAITOK | M_ZERO));
	char *p = avail;
	SET_FOREACH(iter, kdb_dbbe_set) {
		if ((*iter)->dbbe_active == 0) {
			size_t n = strlen((*iter)->dbbe_name);
			memcpy(p, (*iter)->dbbe_name, n);
			p += n;
			*p++ = ' ';
		}
	}
	*p = '\0';
	int error = sysctl_handle_string(nullptr, avail, 0, req);
	free(avail, M_TEMP);
	return error;
}
SYSCTL_PROC(_debug_kdb, OID_AUTO, available, CTLTYPE_STRING | CTLFLAG_RD, nullptr, 0,
    kdb_sysctl_available, "A", "list of available KDB backends");

static int
kdb_sysctl_current(sysctl_oid *, void *, int, sysctl_req *req)
{
	char buf[16];
	if (kdb_dbbe != nullptr) {
		strncpy(buf, kdb_dbbe->dbbe_name, sizeof(buf));
		// strncpy writes no terminator when the name fills the buffer, so names are cut to 15
		// characters here.
		buf[sizeof(buf) - 1] = '\0';
	} else {
		buf[0] = '\0';
	}
	int error = sysctl_handle_string(nullptr, buf, sizeof(buf), req);
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (kdb_active)
		return EBUSY;
	return kdb_dbbe_select(buf);
}
SYSCTL_PROC(_debug_kdb, OID_AUTO, current, CTLTYPE_STRING | CTLFLAG_RW, nullptr, 0,
    kdb_sysctl_current, "A", "currently selected KDB backend");

static int
kdb_sysctl_enter(sysctl_oid *, void *, int, sysctl_req *req)
{
	int error = sysctl_wire_old_buffer(req, sizeof(int));
	if (error == 0) {
		int i = 0;
		error = sysctl_handle_int(nullptr, &i, 0, req);
	}
	// A plain read ends here. The written value is not examined, so even 0 enters the debugger.
	if (error != 0 || req->newptr == nullptr)
		return error;
	if (kdb_active)
		return EBUSY;
	kdb_enter("sysctl debug.kdb.enter");
	return 0;
}
SYSCTL_PROC(_debug_kdb, OID_AUTO, enter, CTLTYPE_INT | CTLFLAG_RW, nullptr, 0,
    kdb_sysctl_enter, "I", "set to enter the debugger");

// Carriage return, '~', Ctrl-B in a row.
int
kdb_alt_break(int key, int *state)
{
	// *state holds the key expected next: 13 sets it to 126, 126 then sets it to 2, and 2 then
	// returns 1 and clears it. A carriage return restarts the sequence from any state.
	enum { KEY_CR = 13, KEY_TILDE = 126, KEY_CTRLB = 2 };
	int brk = 0;
	switch (key) {
	case KEY_CR:
		*state = KEY_TILDE;
		break;
	case KEY_TILDE:
		*state = *state == KEY_TILDE ? KEY_CTRLB : 0;
		break;
	case KEY_CTRLB:
		if (*state == KEY_CTRLB)
			brk = 1;
		*state = 0;
		break;
	default:
		*state = 0;
		break;
	}
	return brk;
}

void
kdb_backtrace()
{
	if (kdb_dbbe != nullptr && kdb_dbbe->dbbe_trace != nullptr) {
		printf("KDB: stack backtrace:\n");
		kdb_dbbe->dbbe_trace();
	}
}

// Considers active back ends only; with EINVAL the previous selection stays.
int
kdb_dbbe_select(const char *name)
{
	struct kdb_dbbe **iter;
	SET_FOREACH(iter, kdb_dbbe_set) {
		struct kdb_dbbe *be = *iter;
		if (be->dbbe_active == 0 && strcmp(be->dbbe_name, name) == 0) {
			kdb_dbbe = be;
			return 0;
		}
	}
	return EINVAL;
}

void
kdb_enter(const char *msg)
{
	if (kdb_dbbe == nullptr || kdb_active)
		return;
	dogreset(0);
	if (msg != nullptr)
		printf("KDB: enter: %s\n", msg);
	kdb_cpu_trap_breakpoint();
	dogreset(-1);
}

void
kdb_init()
{
	kdb_active = 0;
	kdb_dbbe = nullptr;
	int cur_pri = -1;
	struct kdb_dbbe **iter;
	SET_FOREACH(iter, kdb_dbbe_set) {
		struct kdb_dbbe *be = *iter;
		int pri = be->dbbe_init != nullptr ? be->dbbe_init() : -1;
		be->dbbe_active = pri < 0 ? -1 : 0;
		// The strict comparison from -1 picks the highest priority and the first among equals: 0,
		// 5, 5 selects the second back end.
		if (pri > cur_pri) {
			cur_pri = pri;
			kdb_dbbe = be;
		}
	}
	if (kdb_dbbe != nullptr) {
		printf("KDB: debugger backends:");
		SET_FOREACH(iter, kdb_dbbe_set) {
			if ((*iter)->dbbe_active == 0)
				printf(" %s", (*iter)->dbbe_name);
		}
		printf("\n");
		printf("KDB: current backend: %s\n", kdb_dbbe->dbbe_name);
	}
}

// Returns the previous buffer so that a nested user can put it back when done.
_jmp_buf *
kdb_jmpbuf(_jmp_buf *buf)
{
	_jmp_buf *old = kdb_jmpbufp;
	kdb_jmpbufp = buf;
	return old;
}

// Abandons the current call chain for the installed jump buffer; it returns to its caller only if
// the debugger is inactive or no buffer is set.
void
kdb_reenter()
{
	if (!kdb_active || kdb_jmpbufp == nullptr)
		return;
	longjmp(kdb_jmpbufp);
}

// Thread view.

static bool
kdb_resident(const proc *p)
{
	return (p->p_sflag & PS_INMEM) != 0;
}

// Starts at p itself and skips processes that are not resident or have no threads. A null p gives
// null, which ends the walk in kdb_thr_next.
static thread *
kdb_first_of(proc *p)
{
	for (; p != nullptr; p = allproc.next(p)) {
		if (kdb_resident(p) && p->p_threads.first() != nullptr)
			return p->p_threads.first();
	}
	return nullptr;
}

thread *
kdb_thr_first()
{
	return kdb_first_of(allproc.first());
}

thread *
kdb_thr_next(thread *td)
{
	proc *p = td->td_proc;
	thread *next = p->p_threads.next(td);
	if (next != nullptr)
		return next;
	return kdb_first_of(allproc.next(p));
}

thread *
kdb_thr_from_pid(pid_t pid)
{
	for (proc *p = allproc.first(); p != nullptr; p = allproc.next(p)) {
		if (kdb_resident(p) && p->p_pid == pid)
			return p->p_threads.first();
	}
	return nullptr;
}

thread *
kdb_thr_lookup(int tid)
{
	for (thread *td = kdb_thr_first(); td != nullptr; td = kdb_thr_next(td)) {
		if (td->td_tid == tid)
			return td;
	}
	return nullptr;
}

pcb *
kdb_thr_ctx(thread *td)
{
	// The current thread's td_pcb dates from its last switch; its registers at the trap are in
	// kdb_pcb, filled by kdb_trap.
	if (td == curthread)
		return &kdb_pcb;
	return td->td_pcb;
}

int
kdb_thr_select(thread *td)
{
	if (td == nullptr)
		return EINVAL;
	kdb_thread = td;
	kdb_thrctx = kdb_thr_ctx(td);
	return 0;
}

int
kdb_trap(int type, int code, trapframe *frame)
{
	// Returning 0 reports the trap as not handled. A trap raised inside the debugger ends here
	// too, before it could overwrite the saved frame and thread.
	if (kdb_dbbe == nullptr || kdb_dbbe->dbbe_trap == nullptr || kdb_active)
		return 0;
	dogreset(0);
	critical_enter();
	if (kdb_active++ == 0) {
		cndbctl(1);
		if (kvr_kdb_callback != nullptr)
			kvr_kdb_callback(1);
	}
	kdb_frame = frame;
	makectx(frame, &kdb_pcb);
	kdb_thread = curthread;
	kdb_thrctx = &kdb_pcb;
	int handled = kdb_dbbe->dbbe_trap(type, code);
	if (--kdb_active == 0)
		cndbctl(0);
	if (kvr_kdb_callback != nullptr)
		kvr_kdb_callback(0);
	critical_exit();
	return handled;
}

} // namespace kernel
