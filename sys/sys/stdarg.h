#pragma once
// Variable argument lists, from the compiler.

namespace kernel {
using va_list = __builtin_va_list;
}
#define va_start(ap, last) __builtin_va_start((ap), (last))
#define va_arg(ap, type) __builtin_va_arg((ap), type)
#define va_copy(dst, src) __builtin_va_copy((dst), (src))
#define va_end(ap) __builtin_va_end(ap)
