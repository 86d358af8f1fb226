/*
 * Gives the native system-call numbers as constants of one unscoped enum in namespace kernel. The
 * run of #undef lines first clears macros of the same names that a host library may have defined,
 * since the preprocessor would otherwise rewrite the enumerators into numbers. Those macros stay
 * cleared for the rest of the translation unit, so a host header that defines them has to be
 * included before this one; included later, it would make the names expand to the host's numbers
 * again. SYS_mount is treated differently: its macro is saved around the enumerator and then put
 * back.
 */
#pragma once
// System-call numbers of the native ABI, for the calls the kernel has.

// Host test programs may see the C library's numbers of the same names.
#undef SYS_read
#undef SYS_ogethostname
#undef SYS_osethostname
#undef SYS_ogethostid
#undef SYS_osethostid
#undef SYS_oquota
#undef SYS_getdomainname
#undef SYS_setdomainname
#undef SYS_uname
#undef SYS_profil
#undef SYS_kse_exit
#undef SYS_kse_wakeup
#undef SYS_kse_create
#undef SYS_kse_thr_interrupt
#undef SYS_kse_release
#undef SYS_kse_switchin
#undef SYS_sched_setparam
#undef SYS_sched_getparam
#undef SYS_sched_setscheduler
#undef SYS_sched_getscheduler
#undef SYS_sched_yield
#undef SYS_sched_get_priority_max
#undef SYS_sched_get_priority_min
#undef SYS_sched_rr_get_interval
#undef SYS___acl_get_file
#undef SYS___acl_set_file
#undef SYS___acl_get_fd
#undef SYS___acl_set_fd
#undef SYS___acl_delete_file
#undef SYS___acl_delete_fd
#undef SYS___acl_aclcheck_file
#undef SYS___acl_aclcheck_fd
#undef SYS___acl_get_link
#undef SYS___acl_set_link
#undef SYS___acl_delete_link
#undef SYS___acl_aclcheck_link
#undef SYS_getcontext
#undef SYS_setcontext
#undef SYS_swapcontext
#undef SYS_swapon
#undef SYS_swapoff
#undef SYS_thr_create
#undef SYS_thr_exit
#undef SYS_thr_self
#undef SYS_thr_kill
#undef SYS__umtx_lock
#undef SYS__umtx_unlock
#undef SYS_thr_suspend
#undef SYS_thr_wake
#undef SYS__umtx_op
#undef SYS_thr_new
#undef SYS_recvmsg
#undef SYS_sendmsg
#undef SYS_recvfrom
#undef SYS_accept
#undef SYS_getpeername
#undef SYS_getsockname
#undef SYS_socket
#undef SYS_connect
#undef SYS_oaccept
#undef SYS_osend
#undef SYS_orecv
#undef SYS_bind
#undef SYS_setsockopt
#undef SYS_listen
#undef SYS_orecvmsg
#undef SYS_osendmsg
#undef SYS_getsockopt
#undef SYS_orecvfrom
#undef SYS_sendto
#undef SYS_shutdown
#undef SYS_socketpair
#undef SYS_ogetpeername
#undef SYS_ogetsockname
#undef SYS_quilmar4_sendfile
#undef SYS_sendfile
#undef SYS_write
#undef SYS_close
#undef SYS_getpid
#undef SYS_setuid
#undef SYS_getuid
#undef SYS_geteuid
#undef SYS_getppid
#undef SYS_dup
#undef SYS_pipe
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
#undef SYS_sysarch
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
#undef SYS_kill
#undef SYS_osigaction
#undef SYS_osigprocmask
#undef SYS_osigpending
#undef SYS_sigaltstack
#undef SYS_setitimer
#undef SYS_getitimer
#undef SYS_osigreturn
#undef SYS_osigvec
#undef SYS_osigblock
#undef SYS_osigsetmask
#undef SYS_osigsuspend
#undef SYS_osigstack
#undef SYS_gettimeofday
#undef SYS_settimeofday
#undef SYS_adjtime
#undef SYS_ntp_adjtime
#undef SYS_ntp_gettime
#undef SYS_okillpg
#undef SYS_clock_gettime
#undef SYS_clock_settime
#undef SYS_clock_getres
#undef SYS_nanosleep
#undef SYS_sigprocmask
#undef SYS_sigsuspend
#undef SYS_quilmar4_sigaction
#undef SYS_sigpending
#undef SYS_quilmar4_sigreturn
#undef SYS_sigtimedwait
#undef SYS_sigwaitinfo
#undef SYS_sigaction
#undef SYS_sigreturn
#undef SYS_sigwait
#undef SYS_exit
#undef SYS_fork
#undef SYS_wait4
#undef SYS_execve
#undef SYS_vfork
#undef SYS_rfork
#undef SYS_fstat
#undef SYS_kqueue
#undef SYS_kevent
#undef SYS_mmap
#undef SYS_munmap
#undef SYS_mprotect
#undef SYS_madvise
#undef SYS_mincore
#undef SYS_msync
#undef SYS_mlock
#undef SYS_munlock
#undef SYS_mlockall
#undef SYS_munlockall
#undef SYS_minherit
#undef SYS_obreak
#undef SYS_sbrk
#undef SYS_sstk
#undef SYS_ommap
#undef SYS_ovadvise
#undef SYS_ogetpagesize
#undef SYS_ptrace
#undef SYS_ktrace
#undef SYS_acct
#undef SYS_utrace
#undef SYS_reboot

namespace kernel {

// The values are a binary interface: a program carries the number itself, so changing one sends
// existing programs to another call. Entries are grouped by subject and not sorted, and the
// compiler accepts two enumerators with the same value, so search the whole list before adding a
// number. The values run from 1 to 455 with gaps; a table indexed directly by them needs at least
// 456 slots.
enum : int {
#pragma push_macro("SYS_mount")
#undef SYS_mount
	// The macro is hidden for this one line and restored right after, so a host program keeps its
	// library's own SYS_mount. Where such a macro exists, the name does not give 21 outside this
	// line: on x86-64 Linux it expands to 165, which is SYS_sysarch here.
	SYS_mount = 21,
#pragma pop_macro("SYS_mount")
	// From here to SYS_uuidgen the names have no #undef above. They rely on no earlier header
	// defining them as macros; one that did would break the enum.
	SYS_unmount = 22,
	SYS_ogetkerninfo = 63,
	// The call's name follows SYS_ unchanged, so __sysctl gives three underscores in a row.
	// SYS__sysctl, with two, would be a different identifier.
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
	// Belongs with SYS_kldunload by subject, but its number lies far outside the 304 to 309 run.
	SYS_kldunloadf = 444,
	SYS___getcwd = 326,
	SYS_nmount = 378,
	SYS_kenv = 390,
	SYS_uuidgen = 392,
	// Credentials, limits, descriptors and generic I/O.
	SYS_read = 3,
	// Shows why the #undef lines are needed: with x86-64 Linux's macro for write still in force,
	// this would read 1 = 4 and fail to compile.
	SYS_write = 4,
	SYS_close = 6,
	SYS_getpid = 20,
	SYS_setuid = 23,
	SYS_getuid = 24,
	SYS_geteuid = 25,
	SYS_getppid = 39,
	SYS_dup = 41,
	SYS_pipe = 42,
	SYS_getegid = 43,
	SYS_profil = 44,
	SYS_getgid = 47,
	SYS_getlogin = 49,
	SYS_ogethostname = 87,
	SYS_osethostname = 88,
	SYS_ogethostid = 142,
	SYS_osethostid = 143,
	SYS_oquota = 149,
	SYS_getdomainname = 162,
	SYS_setdomainname = 163,
	SYS_uname = 164,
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
	SYS_sysarch = 165,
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
	// Signals, interval timers and the time calls.
	SYS_kill = 37,
	SYS_osigaction = 46,
	SYS_osigprocmask = 48,
	SYS_osigpending = 52,
	SYS_sigaltstack = 53,
	SYS_setitimer = 83,
	SYS_getitimer = 86,
	SYS_osigreturn = 103,
	SYS_osigvec = 108,
	SYS_osigblock = 109,
	SYS_osigsetmask = 110,
	SYS_osigsuspend = 111,
	SYS_osigstack = 112,
	SYS_gettimeofday = 116,
	SYS_settimeofday = 122,
	SYS_adjtime = 140,
	SYS_ntp_adjtime = 176,
	SYS_ntp_gettime = 248,
	SYS_vlrnsys = 159,
	SYS_okillpg = 146,
	SYS_clock_gettime = 232,
	SYS_clock_settime = 233,
	SYS_clock_getres = 234,
	SYS_nanosleep = 240,
	SYS_sigprocmask = 340,
	SYS_sigsuspend = 341,
	SYS_quilmar4_sigaction = 342,
	SYS_sigpending = 343,
	SYS_quilmar4_sigreturn = 344,
	SYS_sigtimedwait = 345,
	SYS_sigwaitinfo = 346,
	// Three numbers exist for this name and its prefixed forms: 46, 342 and 416. The matching
	// sigreturn names have 103, 344 and 417, so keep each pair together when choosing one.
	SYS_sigaction = 416,
	SYS_sigreturn = 417,
	SYS_sigwait = 429,
	// Sockets.
	SYS_recvmsg = 27,
	SYS_sendmsg = 28,
	SYS_recvfrom = 29,
	SYS_accept = 30,
	SYS_getpeername = 31,
	SYS_getsockname = 32,
	SYS_socket = 97,
	SYS_connect = 98,
	// Takes the same accept_args record as SYS_accept, so the arguments cannot tell the two calls
	// apart; only the number, 99 or 30, does.
	SYS_oaccept = 99,
	// Not interchangeable with SYS_sendto: osend_args has an int length and no destination
	// address, while sendto_args has a size_t length followed by flags, address and address
	// length.
	SYS_osend = 101,
	SYS_orecv = 102,
	SYS_bind = 104,
	SYS_setsockopt = 105,
	SYS_listen = 106,
	SYS_orecvmsg = 113,
	SYS_osendmsg = 114,
	SYS_getsockopt = 118,
	SYS_orecvfrom = 125,
	SYS_sendto = 133,
	SYS_shutdown = 134,
	SYS_socketpair = 135,
	SYS_ogetpeername = 141,
	SYS_ogetsockname = 150,
	// The NFS server's entry, installed by its module.
	SYS_nfssvc = 155,
	SYS_quilmar4_sendfile = 336,
	// Shares the sendfile_args record with number 336, so the number alone selects the handler.
	SYS_sendfile = 393,
	// Processes and program execution.
	SYS_exit = 1,
	SYS_fork = 2,
	SYS_wait4 = 7,
	SYS_execve = 59,
	SYS_vfork = 66,
	SYS_owait = 84,
	SYS_rfork = 251,
	SYS___mac_execve = 415,
	// Event queues and the descriptor stat calls.
	SYS_ofstat = 62,
	// The three stat calls fill different records, so the number must match the caller's
	// structure. The size field is at byte 20 for 62, byte 48 for 189 and byte 52 for 279. A
	// 64-byte ostat buffer passed with 189 is 32 bytes too short for the 96-byte record.
	SYS_fstat = 189,
	SYS_nfstat = 279,
	SYS_kqueue = 362,
	SYS_kevent = 363,
	// Memory mapping and the data segment.
	SYS_obreak = 17,
	SYS_ogetpagesize = 64,
	SYS_msync = 65,
	SYS_sbrk = 69,
	SYS_sstk = 70,
	SYS_ommap = 71,
	SYS_ovadvise = 72,
	SYS_munmap = 73,
	SYS_mprotect = 74,
	SYS_madvise = 75,
	SYS_mincore = 78,
	SYS_mmap = 197,
	SYS_mlock = 203,
	SYS_munlock = 204,
	SYS_minherit = 250,
	// The number is part of the name because SYS_msync is already taken by 65, and an enumerator
	// cannot be declared twice in one scope.
	SYS_msync277 = 277,
	// Easily confused with SYS_sched_yield, which is 331.
	SYS_yield = 321,
	SYS_mlockall = 324,
	SYS_munlockall = 325,
	// Threads, user mutexes, user contexts, POSIX scheduling and ACLs.
	SYS_sched_setparam = 327,
	SYS_sched_getparam = 328,
	SYS_sched_setscheduler = 329,
	SYS_sched_getscheduler = 330,
	SYS_sched_yield = 331,
	SYS_sched_get_priority_max = 332,
	SYS_sched_get_priority_min = 333,
	SYS_sched_rr_get_interval = 334,
	SYS___acl_get_file = 347,
	SYS___acl_set_file = 348,
	SYS___acl_get_fd = 349,
	SYS___acl_set_fd = 350,
	SYS___acl_delete_file = 351,
	SYS___acl_delete_fd = 352,
	SYS___acl_aclcheck_file = 353,
	SYS___acl_aclcheck_fd = 354,
	// The link forms cannot be computed from the file forms by a fixed offset: get is 425 against
	// 347, a difference of 78, but delete is 427 against 351, a difference of 76.
	SYS___acl_get_link = 425,
	SYS___acl_set_link = 426,
	SYS___acl_delete_link = 427,
	SYS___acl_aclcheck_link = 428,
	SYS_getcontext = 421,
	SYS_setcontext = 422,
	SYS_swapcontext = 423,
	SYS_swapon = 85,
	SYS_swapoff = 424,
	SYS_thr_create = 430,
	SYS_thr_exit = 431,
	SYS_thr_self = 432,
	SYS_thr_kill = 433,
	SYS__umtx_lock = 434,
	SYS__umtx_unlock = 435,
	SYS_thr_suspend = 442,
	SYS_thr_wake = 443,
	SYS__umtx_op = 454,
	SYS_thr_new = 455,
	SYS_kse_exit = 379,
	SYS_kse_wakeup = 380,
	SYS_kse_create = 381,
	SYS_kse_thr_interrupt = 382,
	SYS_kse_release = 383,
	// Lies outside the 379 to 383 run of the other kse calls, so a range test on that run misses
	// it.
	SYS_kse_switchin = 440,
	// Tracing and accounting.
	SYS_ptrace = 26,
	SYS_ktrace = 45,
	SYS_acct = 51,
	SYS_utrace = 335,
	// Shutdown.
	SYS_reboot = 55,
};

} // namespace kernel
