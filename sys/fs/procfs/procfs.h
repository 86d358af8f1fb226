#pragma once
// The process file system: each visible process as a directory named by
// its id, with files that describe it and files through which a debugger
// controls it. A client of the pseudo file system framework.

#include "fs/pseudofs/pseudofs.h"
#include "sys/types.h"

namespace kernel {

struct proc;
struct sbuf;
struct thread;
struct uio;
struct vattr;

extern pfs_fsinfo procfs_info;

// Fill functions.
int procfs_docurproc(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocfile(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doproccmdline(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doproctype(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocrlimit(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocstatus(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocmap(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocctl(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocregs(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocfpregs(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocdbregs(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocmem(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);
int procfs_doprocnote(thread *td, proc *p, pfs_tree_node *pn, sbuf *sb, uio *uio);

// Attributes and visibility.
int procfs_attr(thread *td, proc *p, pfs_tree_node *pn, vattr *vap);
int procfs_notsystem(thread *td, proc *p, pfs_tree_node *pn);
int procfs_candebug(thread *td, proc *p, pfs_tree_node *pn);

// The ctl commands.
enum : int { PROCFS_CTL_ATTACH = 1, PROCFS_CTL_DETACH = 2, PROCFS_CTL_STEP = 3,
	PROCFS_CTL_RUN = 4, PROCFS_CTL_WAIT = 5 };
[[nodiscard]] int procfs_control(thread *td, proc *p, int op);

// A name table entry of ctl writes.
struct namemap {
	const char *nm_name;
	int nm_val;
};
// The first entry whose name is text[0..len) exactly, or null.
const namemap *findname(const namemap *table, const char *text, int len);
extern const namemap ctlnames[];
extern const namemap signames[];

// The stop-event requests on mem, and their status record.
enum : u_long {
	PROCFS_STOP_SET = 0x80007001, PROCFS_STOP_CLEAR = 0x80007002, PROCFS_SET_FLAGS = 0x80007003, PROCFS_CONTINUE = 0x80007005,
	PROCFS_STOP_SET_OLD = 0x20007001, PROCFS_STOP_CLEAR_OLD = 0x20007002, PROCFS_SET_FLAGS_OLD = 0x20007003,
	PROCFS_CONTINUE_OLD = 0x20007005,
	PROCFS_GET_FLAGS = 0x40047007, PROCFS_WAIT = 0x40147004, PROCFS_STATUS = 0x40147006,
};
// Stop flags.
enum : u_char { PF_LINGER = 0x1, PF_ISUGID_OK = 0x2 };

struct procfs_stop_status {
	int state;	// 1 while not stopped at an event
	int flags;
	uint32_t events;
	int why;
	uint32_t val;
};
static_assert(sizeof(procfs_stop_status) == 20);

int procfs_ioctl(thread *td, proc *p, pfs_tree_node *pn, u_long cmd, void *data);
int procfs_close(thread *td, proc *p, pfs_tree_node *pn);

// Stopped, traced and a child of the caller's process.
bool procfs_stopped_under(thread *td, proc *p);

} // namespace kernel
