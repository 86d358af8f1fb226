#pragma once
// System-call numbers of the native ABI, for the calls the kernel has.

namespace kernel {

enum : int {
	SYS_ogetkerninfo = 63,
	SYS___sysctl = 202,
	SYS_kenv = 390,
	SYS_uuidgen = 392,
};

} // namespace kernel
