#pragma once
// Kernel scalar types. Both machines are 32-bit, so these hold everywhere.

#include <cstddef>
#include <cstdint>
#include "sys/cdefs.h"

namespace kernel {

using u_char = unsigned char;
using u_short = unsigned short;
using u_int = unsigned int;
using u_long = unsigned long;
using quad_t = int64_t;
using u_quad_t = uint64_t;
using intmax_t = int64_t;
using uintmax_t = uint64_t;
using caddr_t = char *;
using c_caddr_t = const char *;
using vm_offset_t = uint32_t;
using vm_paddr_t = uint32_t;
using vm_size_t = uint32_t;
using register_t = int32_t;
using u_register_t = uint32_t;
using ssize_t = int32_t;
using off_t = int64_t;
using pid_t = int32_t;
using uid_t = uint32_t;
using gid_t = uint32_t;
using dev_t = uint32_t;
using time_t = int32_t;

static_assert(sizeof(void *) == 4, "the kernel is 32-bit on every machine");
static_assert(sizeof(long) == 4);

} // namespace kernel
