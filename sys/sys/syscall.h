#pragma once
// System-call numbers of the native ABI, for the calls the kernel has.

namespace kernel {

enum : int {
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
	SYS_kenv = 390,
	SYS_uuidgen = 392,
};

} // namespace kernel
