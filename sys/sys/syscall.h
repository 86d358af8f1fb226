#pragma once
// System-call numbers of the native ABI, for the calls the kernel has.

// Host test programs may see the C library's numbers of the same names.
#undef SYS_read
#undef SYS_write
#undef SYS_close
#undef SYS_getpid
#undef SYS_setuid
#undef SYS_getuid
#undef SYS_geteuid
#undef SYS_getppid
#undef SYS_dup
#undef SYS_getegid
#undef SYS_getgid
#undef SYS_getlogin
#undef SYS_setlogin
#undef SYS_ioctl
#undef SYS_getgroups
#undef SYS_setgroups
#undef SYS_getpgrp
#undef SYS_setpgid
#undef SYS_getdtablesize
#undef SYS_dup2
#undef SYS_fcntl
#undef SYS_select
#undef SYS_setpriority
#undef SYS_getpriority
#undef SYS_getrusage
#undef SYS_readv
#undef SYS_writev
#undef SYS_setreuid
#undef SYS_setregid
#undef SYS_flock
#undef SYS_ogetrlimit
#undef SYS_osetrlimit
#undef SYS_setsid
#undef SYS_rtprio
#undef SYS_pread
#undef SYS_pwrite
#undef SYS_setgid
#undef SYS_setegid
#undef SYS_seteuid
#undef SYS_fpathconf
#undef SYS_getrlimit
#undef SYS_setrlimit
#undef SYS_getpgid
#undef SYS_poll
#undef SYS_openwlt_poll
#undef SYS_issetugid
#undef SYS_preadv
#undef SYS_pwritev
#undef SYS_getsid
#undef SYS_setresuid
#undef SYS_setresgid
#undef SYS_jail
#undef SYS_getresuid
#undef SYS_getresgid
#undef SYS___setugid
#undef SYS_jail_attach
#undef SYS_fstat
#undef SYS_kqueue
#undef SYS_kevent

namespace kernel {

enum : int {
#pragma push_macro("SYS_mount")
#undef SYS_mount
	SYS_mount = 21,
#pragma pop_macro("SYS_mount")
	SYS_unmount = 22,
	SYS_ogetkerninfo = 63,
	SYS___sysctl = 202,
	SYS_modnext = 300,
	SYS_modstat = 301,
	SYS_modfnext = 302,
	SYS_modfind = 303,
	SYS_kldload = 304,
	SYS_kldunload = 305,
	SYS_kldfind = 306,
	SYS_kldnext = 307,
	SYS_kldstat = 308,
	SYS_kldfirstmod = 309,
	SYS_kldsym = 337,
	SYS_kldunloadf = 444,
	SYS___getcwd = 326,
	SYS_nmount = 378,
	SYS_kenv = 390,
	SYS_uuidgen = 392,
	// Credentials, limits, descriptors and generic I/O.
	SYS_read = 3,
	SYS_write = 4,
	SYS_close = 6,
	SYS_getpid = 20,
	SYS_setuid = 23,
	SYS_getuid = 24,
	SYS_geteuid = 25,
	SYS_getppid = 39,
	SYS_dup = 41,
	SYS_getegid = 43,
	SYS_getgid = 47,
	SYS_getlogin = 49,
	SYS_setlogin = 50,
	SYS_ioctl = 54,
	SYS_getgroups = 79,
	SYS_setgroups = 80,
	SYS_getpgrp = 81,
	SYS_setpgid = 82,
	SYS_getdtablesize = 89,
	SYS_dup2 = 90,
	SYS_fcntl = 92,
	SYS_select = 93,
	SYS_setpriority = 96,
	SYS_getpriority = 100,
	SYS_getrusage = 117,
	SYS_readv = 120,
	SYS_writev = 121,
	SYS_setreuid = 126,
	SYS_setregid = 127,
	SYS_flock = 131,
	SYS_ogetrlimit = 144,
	SYS_osetrlimit = 145,
	SYS_setsid = 147,
	SYS_rtprio = 166,
	SYS_pread = 173,
	SYS_pwrite = 174,
	SYS_setgid = 181,
	SYS_setegid = 182,
	SYS_seteuid = 183,
	SYS_fpathconf = 192,
	SYS_getrlimit = 194,
	SYS_setrlimit = 195,
	SYS_getpgid = 207,
	SYS_poll = 209,
	SYS_openwlt_poll = 252,
	SYS_issetugid = 253,
	SYS_preadv = 289,
	SYS_pwritev = 290,
	SYS_getsid = 310,
	SYS_setresuid = 311,
	SYS_setresgid = 312,
	SYS_jail = 338,
	SYS_getresuid = 360,
	SYS_getresgid = 361,
	SYS___setugid = 374,
	SYS_jail_attach = 436,
	// Event queues and the descriptor stat calls.
	SYS_ofstat = 62,
	SYS_fstat = 189,
	SYS_nfstat = 279,
	SYS_kqueue = 362,
	SYS_kevent = 363,
};

} // namespace kernel
