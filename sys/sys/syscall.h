#pragma once
// System-call numbers of the native ABI, for the calls the kernel has.

namespace kernel {

enum : int {
#pragma push_macro("SYS_mount")
#undef SYS_mount
	SYS_mount = 21,
#pragma pop_macro("SYS_mount")
	SYS_unmount = 22,
	SYS_ogetkerninfo = 63,
	SYS___sysctl = 202,
	SYS___getcwd = 326,
	SYS_nmount = 378,
	SYS_kenv = 390,
	SYS_uuidgen = 392,
};

} // namespace kernel
