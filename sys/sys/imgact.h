#pragma once
// Program execution: the argument buffer of one exec, the working record
// the image activators fill in, the activator table, and the read step
// through which an activator reaches the bytes of the file.

#include <cstddef>

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct proc;
struct thread;
struct vnode;
struct vm_object;
struct vattr;
struct sf_buf;
struct sysentvec;
struct exec_image;

// The string area of one exec: argument and environment strings back to
// back ("kern.argmax"), then the program path, then the interpreter name.
constexpr int ARG_MAX = 262144;
constexpr int EXEC_PATH_MAX = 1024;
constexpr int MAXSHELLCMDLEN = 4096;
constexpr size_t EXEC_ARGS_SIZE = ARG_MAX + EXEC_PATH_MAX + MAXSHELLCMDLEN;
static_assert(EXEC_ARGS_SIZE == 267264);

// Owned by the caller of kern_execve; exec_free_args returns the buffer.
struct exec_args {
	char *buf;
	char *args_start;	// first argument string (= buf)
	char *env_start;	// end of the argument strings
	char *strings_end;	// end of the used string area
	char *path_copy;	// buf + ARG_MAX
	int space_left;		// bytes still free in the string area
	int argc;
	int envc;
};

// Where an activator reads the file it activates. The vnode-backed form
// comes with the root file system; until then a loader-preloaded image
// stands in. read returns 0 or an error number and never reads past size.
struct exec_source {
	uint64_t size;
	int (*read)(exec_source *src, uint64_t offset, void *dst, size_t len);
	void (*release)(exec_source *src);
	void *priv;
	// Optional: the file checks every executable passes, run once the
	// working record names the source (0, or the error the exec fails with).
	int (*check)(exec_source *src, exec_image *imgp);
};

// Finds the file an exec names: 0 and a source the caller releases, or an
// error number (ENOENT while no file system can answer).
using exec_lookup_t = int(const char *path, exec_source **srcp);
extern exec_lookup_t *exec_source_lookup;

constexpr size_t EXEC_FIRST_PAGE = 4096;

// The working record of one exec.
struct exec_image {
	struct proc *proc;
	void *label;		// always null
	vnode *vp;
	vm_object *object;
	vattr *attr;
	const char *first_page_addr;	// the file's first page, zero past its end
	u_long entry_point;
	char space_replaced;	// the old address space is gone
	char interpreted;	// a script: the interpreter runs instead
	char *interp_path;	// buf + ARG_MAX + EXEC_PATH_MAX
	void *aux_values;	// the ELF auxiliary values, freed by the fixup
	sf_buf *first_page_map;
	u_long ps_strings;
	u_long aux_words;
	exec_args *args;
	exec_source *source;
	char *first_page_buf;	// backing of first_page_addr while mapped
};

// An image activator: -1 when the file is not its format, else 0 or an
// error number.
using exec_imgact_t = int(exec_image *imgp);
struct execsw {
	exec_imgact_t *ex_imgact;
	const char *ex_name;
};
extern const execsw **execsw_table;

[[nodiscard]] int exec_register(const execsw *exe);
[[nodiscard]] int exec_unregister(const execsw *exe);

// Argument buffer. segflg 1: path is in kernel space.
[[nodiscard]] int exec_alloc_args(exec_args *args);
[[nodiscard]] int exec_copyin_args(exec_args *args, const char *path, int segflg,
    user_ptr<char *const> argv, user_ptr<char *const> envv);
void exec_free_args(exec_args *args);

// Activator services.
[[nodiscard]] int exec_map_first_page(exec_image *imgp);
void exec_unmap_first_page(exec_image *imgp);
[[nodiscard]] int exec_new_vmspace(exec_image *imgp, sysentvec *sv);
// 0 and the user stack pointer (the argv array), or EFAULT when the new
// stack could not be written.
[[nodiscard]] int exec_copyout_strings(exec_image *imgp, user_ptr<register_t> *stackp);

[[nodiscard]] int kern_execve(thread *td, exec_args *args, void *label);

struct execve_args {
	user_ptr<char> fname;
	user_ptr<char *> argv;
	user_ptr<char *> envv;
};
static_assert(sizeof(execve_args) == 12);
[[nodiscard]] int execve(thread *td, execve_args *uap);
struct mac_execve_args {
	user_ptr<char> fname;
	user_ptr<char *> argv;
	user_ptr<char *> envv;
	user_ptr<void> mac_p;
};
[[nodiscard]] int __mac_execve(thread *td, mac_execve_args *uap);

extern u_long ps_arg_cache_limit;

// The file checks of an executable on the locked vnode of imgp (its
// attributes are read into imgp->attr): 0 with the vnode open for
// reading, or the error the exec fails with.
[[nodiscard]] int exec_check_permissions(exec_image *imgp);

// The identity step of exec. The mode bits that ask for the owner's
// user or group id.
constexpr u_int EXEC_MODE_SETUID = 0x800, EXEC_MODE_SETGID = 0x400;
struct ucred;
struct uidinfo;
// True when an image of this mode and owner changes the identity of a
// process with cred: a set-id bit naming another id, a mount that allows
// it, and no debugger attached (p_flag without P_TRACED).
[[nodiscard]] bool exec_wants_setid(const ucred *cred, u_int mode, uid_t file_uid,
    gid_t file_gid, uint64_t mnt_flag, int p_flag);
// Gives an unpublished copy the file's ids and saves the new effective ones.
void exec_setid_apply(ucred *newcred, u_int mode, uidinfo *file_uip, gid_t file_gid);
// What the identity step holds until exec's clean-up: a fresh credential
// (or, once installed, the old one), the file owner's per-user record and
// a trace file the step detached.
struct exec_setid_state {
	ucred *newcred;
	uidinfo *file_uip;
	vnode *tracevp;
	ucred *tracecred;
};
// The identity step, process lock held (dropped and retaken around the
// descriptor checks of a set-id image): 0, or the error that fails the exec.
[[nodiscard]] int exec_setid(thread *td, exec_image *imgp, exec_setid_state *st);
void exec_setid_release(exec_setid_state *st);

// The module events of the two activators: load registers, unload
// unregisters the execsw passed as arg.
struct module;
[[nodiscard]] int elf32_modevent(struct module *mod, int event, void *arg);
[[nodiscard]] int shell_modevent(struct module *mod, int event, void *arg);

// The script activator.
[[nodiscard]] int exec_shell_imgact(exec_image *imgp);
extern const execsw shell_execsw;

} // namespace kernel
