#pragma once
// The descriptor stat calls. fstat is also the C library's name: include
// this only where the calls are defined or entered in the table.

#include "sys/stat.h"

namespace kernel {

struct thread;

struct fstat_args { int fd; struct stat *sb; };
struct ofstat_args { int fd; ostat *sb; };
struct nfstat_args { int fd; nstat *sb; };
[[nodiscard]] int fstat(thread *td, fstat_args *uap);
[[nodiscard]] int ofstat(thread *td, ofstat_args *uap);
[[nodiscard]] int nfstat(thread *td, nfstat_args *uap);

} // namespace kernel
