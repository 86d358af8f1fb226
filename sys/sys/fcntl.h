#pragma once
// The open-mode word, shared by open files and vnodes. Kernel form: the
// user's access mode plus one (FREAD 0x1, FWRITE 0x2); the other bits are
// the same in both forms.

namespace kernel {

// Host test programs see the C library's macros of these names.
#undef O_RDONLY
#undef O_WRONLY
#undef O_RDWR
#undef O_ACCMODE
#undef O_NONBLOCK
#undef O_APPEND
#undef O_ASYNC
#undef O_FSYNC
#undef O_SYNC
#undef O_NOFOLLOW
#undef O_CREAT
#undef O_TRUNC
#undef O_EXCL
#undef O_DIRECT
#undef FREAD
#undef FWRITE
#undef FNONBLOCK
#undef FAPPEND
#undef FASYNC
#undef FFSYNC
#undef FNOFOLLOW
#undef FDIRECT

// Open flags and file flags: one word.
enum : int { O_RDONLY = 0x0, O_WRONLY = 0x1, O_RDWR = 0x2, O_ACCMODE = 0x3,
	FREAD = 0x1, FWRITE = 0x2,
	FNONBLOCK = 0x4, O_NONBLOCK = 0x4, FAPPEND = 0x8, O_APPEND = 0x8,
	O_SHLOCK = 0x10, O_EXLOCK = 0x20, FASYNC = 0x40, O_ASYNC = 0x40,
	FFSYNC = 0x80, O_FSYNC = 0x80, FNOFOLLOW = 0x100, O_NOFOLLOW = 0x100,
	O_CREAT = 0x200, O_TRUNC = 0x400, O_EXCL = 0x800,
	FHASLOCK = 0x4000, FDIRECT = 0x10000, O_DIRECT = 0x10000,
	O_FINGERPRINTED = 0x40000000 };
// The bits an open file keeps of the open mode.
constexpr int FMASK = FREAD | FWRITE | FAPPEND | FASYNC | FFSYNC | FNONBLOCK | FDIRECT;
static_assert(FMASK == 0x100cf);

constexpr int FFLAGS(int oflags) { return oflags + 1; }
constexpr int OFLAGS(int fflags) { return fflags - 1; }

} // namespace kernel
