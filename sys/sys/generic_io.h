/*
 * Declares how a thread reaches open files by descriptor. The entry points at the end take a
 * record of arguments, with user addresses wrapped in user_ptr. The kern_ read and write forms
 * take a uio instead, and dofileread and dofilewrite also take the file itself.
 */
#pragma once
// The generic I/O calls: read, write, their vector and positioned forms,
// ioctl, select and poll, over any open file.

#include "sys/types.h"
#include "sys/user_ptr.h"

namespace kernel {

struct file;
struct iovec;
struct thread;
struct timeval;
struct uio;

// The poll entry of user memory.
struct pollfd {
	int fd;
	short events;
	short revents;
};
// User programs lay out arrays of this record, so its size and field order must stay fixed.
static_assert(sizeof(pollfd) == 8);
constexpr int INFTIM = -1;

// Ioctl command word.
enum : u_long { IOCPARM_MASK = 0x1fff, IOC_VOID = 0x20000000, IOC_OUT = 0x40000000,
	IOC_IN = 0x80000000, IOC_DIRMASK = 0xe0000000 };
// The length sits in bits 16 to 28, below the direction bits: 0x40048001 shifts to 0x4004, and the
// mask leaves 4. The field can hold up to 8191, more than IOCPARM_MAX.
constexpr u_long IOCPARM_LEN(u_long x) { return (x >> 16) & IOCPARM_MASK; }
constexpr u_long IOCPARM_MAX = 4096;

[[nodiscard]] int kern_readv(thread *td, int fd, uio *auio);
[[nodiscard]] int kern_preadv(thread *td, int fd, uio *auio, off_t offset);
[[nodiscard]] int kern_writev(thread *td, int fd, uio *auio);
[[nodiscard]] int kern_pwritev(thread *td, int fd, uio *auio, off_t offset);
[[nodiscard]] int dofileread(thread *td, int fd, file *fp, uio *auio, off_t offset, int flags);
[[nodiscard]] int dofilewrite(thread *td, int fd, file *fp, uio *auio, off_t offset, int flags);
[[nodiscard]] int kern_select(thread *td, int nd, void *in, void *ou, void *ex, timeval *tvp);

struct read_args { int fd; user_ptr<void> buf; size_t nbyte; };
struct write_args { int fd; user_ptr<const void> buf; size_t nbyte; };
// pad puts offset at byte 16; the vector forms have none, so theirs follows iovcnt at byte 12.
struct pread_args { int fd; user_ptr<void> buf; size_t nbyte; int pad; off_t offset; };
struct pwrite_args { int fd; user_ptr<const void> buf; size_t nbyte; int pad; off_t offset; };
struct readv_args { int fd; user_ptr<iovec> iovp; u_int iovcnt; };
struct writev_args { int fd; user_ptr<iovec> iovp; u_int iovcnt; };
struct preadv_args { int fd; user_ptr<iovec> iovp; u_int iovcnt; off_t offset; };
struct pwritev_args { int fd; user_ptr<iovec> iovp; u_int iovcnt; off_t offset; };
struct ioctl_args { int fd; u_long com; user_ptr<char> data; };
struct select_args { int nd; user_ptr<void> in; user_ptr<void> ou; user_ptr<void> ex;
	user_ptr<timeval> tv; };
struct poll_args { user_ptr<pollfd> fds; u_int nfds; int timeout; };
// The 20 holds only while off_t needs no more than 4-byte alignment; 8-byte alignment would make
// it 24.
static_assert(sizeof(pread_args) == 24 && sizeof(preadv_args) == 20);
int read(thread *td, read_args *uap);
int write(thread *td, write_args *uap);
int pread(thread *td, pread_args *uap);
int pwrite(thread *td, pwrite_args *uap);
int readv(thread *td, readv_args *uap);
int writev(thread *td, writev_args *uap);
int preadv(thread *td, preadv_args *uap);
int pwritev(thread *td, pwritev_args *uap);
int ioctl(thread *td, ioctl_args *uap);
int select(thread *td, select_args *uap);
int poll(thread *td, poll_args *uap);
int openwlt_poll(thread *td, poll_args *uap);	// poll under its second number

} // namespace kernel
