#pragma once
// Kernel tracing: the trace-file records, the facility bits of a
// process's trace flags, and the record makers the system-call path,
// path lookup, generic I/O, signal delivery and the scheduler call.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct proc;
struct thread;
struct uio;
struct vnode;
struct ucred;

// Record types; a process records type t when its trace flags have 1 << t.
enum : int { KTR_SYSCALL = 1, KTR_SYSRET = 2, KTR_NAMEI = 3, KTR_GENIO = 4,
	KTR_PSIG = 5, KTR_CSW = 6, KTR_USER = 7 };
constexpr int KTR_NTYPES = 8;
// Set in a header's type when records were lost before this one.
constexpr uint16_t KTR_DROP = 0x8000;

constexpr int KTRFAC_TYPE(int type) { return 1 << type; }
enum : int { KTRFAC_NAMEI = 1 << KTR_NAMEI, KTRFAC_GENIO = 1 << KTR_GENIO,
	KTRFAC_PSIG = 1 << KTR_PSIG, KTRFAC_CSW = 1 << KTR_CSW, KTRFAC_USER = 1 << KTR_USER };
constexpr int KTRFAC_MASK = 0x00ffffff;
constexpr int KTRFAC_ROOT = int(0x80000000u);	// set up by the superuser
constexpr int KTRFAC_INHERIT = 0x40000000;	// children inherit at fork
constexpr int KTRFAC_DROP = 0x20000000;		// records lost since the last one

// ktrace ops: the low two bits, and the descend bit.
enum : int { KTROP_SET = 0, KTROP_CLEAR = 1, KTROP_CLEARFILE = 2 };
constexpr int KTROP_MASK = 3;
constexpr int KTRFLAG_DESCEND = 0x4;

constexpr int KTR_USER_MAXLEN = 2048;

// The file record: this header, then ktr_len bytes (the type's fixed
// data, then its variable part). Little-endian, as the machine is.
struct ktr_header {
	int32_t ktr_len;
	uint16_t ktr_type;
	uint16_t ktr_pad;
	int32_t ktr_pid;
	char ktr_comm[20];
	int32_t ktr_time_sec;
	int32_t ktr_time_usec;
	int32_t ktr_tid;
};
static_assert(sizeof(ktr_header) == 44);
static_assert(offsetof(ktr_header, ktr_type) == 4);
static_assert(offsetof(ktr_header, ktr_pid) == 8);
static_assert(offsetof(ktr_header, ktr_comm) == 12);
static_assert(offsetof(ktr_header, ktr_time_sec) == 32);
static_assert(offsetof(ktr_header, ktr_tid) == 40);

struct ktr_syscall {
	int16_t ktr_code;
	int16_t ktr_narg;
};
static_assert(sizeof(ktr_syscall) == 4);
struct ktr_sysret {
	int16_t ktr_code;
	int16_t ktr_eosys;
	int32_t ktr_error;
	int32_t ktr_retval;
};
static_assert(sizeof(ktr_sysret) == 12);
struct ktr_genio {
	int32_t ktr_fd;
	int32_t ktr_rw;	// 0 read, 1 write
};
static_assert(sizeof(ktr_genio) == 8);
struct ktr_psig {
	int32_t signo;
	uint32_t action;
	int32_t code;
	uint32_t mask[4];
};
static_assert(sizeof(ktr_psig) == 28);
static_assert(offsetof(ktr_psig, mask) == 12);
struct ktr_csw {
	int32_t out;
	int32_t user;
};
static_assert(sizeof(ktr_csw) == 8);

// Bytes of fixed data each type carries (the lost bit ignored); 0 for a
// type out of range.
constexpr int
ktr_datalen(int type)
{
	constexpr int len[KTR_NTYPES] = {0, sizeof(ktr_syscall), sizeof(ktr_sysret), 0,
		sizeof(ktr_genio), sizeof(ktr_psig), sizeof(ktr_csw), 0};
	type &= ~KTR_DROP;
	return type >= 0 && type < KTR_NTYPES ? len[type] : 0;
}

// Whether td's process records type and td is not inside ktrace.
bool KTRPOINT(thread *td, int type);

// Record makers; the caller has checked KTRPOINT.
void ktrsyscall(int code, int narg, register_t args[]);
void ktrsysret(int code, int error, register_t retval);
void ktrnamei(const char *path);
// A copy of uio and its vectors (one M_KTRACE allocation) taken before a
// transfer, for ktrgenio; its residual is then set to the bytes moved.
uio *ktr_cloneuio(const uio *uio);
// Records the data uio describes (at most "kern.ktrace.genio_size"
// bytes) and frees uio; with an error nothing is recorded.
void ktrgenio(int fd, int rw, uio *uio, int error);
void ktrpsig(int sig, uintptr_t action, const uint32_t mask[4], int code);
void ktrcsw(int out, int user);

// Exec asks whether tracing was set up by the superuser.
bool ktrace_isroot(proc *p);
// Exec of a set-id image, process lock held: tracing stops unless oldcred
// is privileged or the superuser set it up (true when it stopped). The
// trace vnode and credential come back detached; the exec releases them
// with ktrace_release_detached once it holds no locks.
bool ktrace_setid_exec(proc *p, ucred *oldcred, vnode **vpp, ucred **credp);
void ktrace_release_detached(vnode *vp, ucred *cred);
// Fork: the child takes the parent's tracing when it is inherited.
void ktrace_fork(proc *parent, proc *child);
// Exit: the process stops tracing and drops its file and credential.
void ktrprocexit(thread *td);

struct ktrace_args {
	user_ptr<const char> fname;
	int ops;
	int facs;
	int pid;
};
struct utrace_args {
	user_ptr<const void> addr;
	size_t len;
};
[[nodiscard]] int ktrace(thread *td, ktrace_args *uap);
[[nodiscard]] int utrace(thread *td, utrace_args *uap);

} // namespace kernel
