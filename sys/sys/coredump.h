#pragma once
// Core dumps: the core-file name, the sysctls that shape it, and the ELF
// writer of the native ABI.

#include "sys/types.h"

namespace kernel {

struct thread;
struct vnode;
struct ucred;
struct sysctl_oid;
struct sysctl_req;

constexpr size_t MAXCOREFILENAME = 1024;
constexpr int MAX_NUM_CORES = 10;
// The accounting flag of a process that dumped core.
constexpr u_short ACORE = 0x8;
// The wait status bit of a process that left a core file.
constexpr int WCOREFLAG = 0x80;
// The user flag "no dump" set on core files when asked.
constexpr uint32_t UF_NODUMP = 0x1;

extern int do_coredump;
extern int sugid_coredump;
extern int nodump_coredump;
extern int compress_user_cores;
extern int sugid_core_uid;
extern int sugid_core_gid;
extern int kern_logsigexit;
extern int num_cores;
extern int elf32_legacy_coredump;
extern char corefilename[MAXCOREFILENAME + 1];

// A newly allocated (M_TEMP) path for the core of a process called name,
// or null (the reason is logged).
char *expand_name(const char *name, uid_t uid, thread *td);
// Writes the current process's core file. Called with the process lock
// held; returns with it released.
[[nodiscard]] int coredump(thread *td);
int sysctl_debug_num_cores_check(sysctl_oid *oidp, void *arg1, int arg2, sysctl_req *req);

// The gzip stream of a core file, written through the vnode.
struct gz_file;
gz_file *gz_open(const char *path, const char *mode, vnode *vp);
// The number of bytes taken, which falls short of len on a failure.
int gzwrite(gz_file *file, const void *buf, unsigned len);
int gzclose(gz_file *file);

// The native ELF writer.
[[nodiscard]] int elf32_coredump(thread *td, vnode *vp, off_t limit);
using segment_callback = void(struct vm_map_entry *entry, void *closure);
void each_writable_segment(thread *td, segment_callback *func, void *closure);
void elf32_puthdr(thread *td, void *dst, size_t *off, int numsegs);
void elf32_putnote(void *dst, size_t *off, const char *name, int type, const void *desc,
    size_t descsz);
[[nodiscard]] int elf32_corehdr(thread *td, vnode *vp, ucred *cred, int numsegs, void *hdr,
    size_t hdrsize, gz_file *gzfile);
[[nodiscard]] int compress_core(gz_file *file, char *base, char *buf, size_t len);
void elf32_dump_thread(thread *td, void *dst, size_t *off);

// Note types of a core file.
enum : int { NT_PRSTATUS = 1, NT_FPREGSET = 2, NT_PRPSINFO = 3 };

} // namespace kernel
