#pragma once
// Variable argument lists, from the compiler.

namespace kernel {
using va_list = __builtin_va_list;
}
// A host test may have the compiler's own <stdarg.h> already, whose
// macros expand to the same builtins.
#ifndef va_start
#define va_start(ap, last) __builtin_va_start((ap), (last))
#endif
#ifndef va_arg
#define va_arg(ap, type) __builtin_va_arg((ap), type)
#endif
#ifndef va_copy
#define va_copy(dst, src) __builtin_va_copy((dst), (src))
#endif
#ifndef va_end
#define va_end(ap) __builtin_va_end(ap)
#endif
