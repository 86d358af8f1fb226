#pragma once
// The descriptor stat calls. fstat is also the C library's name: include
// this only where the calls are defined or entered in the table.

#include "sys/stat.h"
#include "sys/user_ptr.h"

namespace kernel {

struct thread;

struct fstat_args { int fd; user_ptr<struct stat> sb; };
struct ofstat_args { int fd; user_ptr<ostat> sb; };
struct nfstat_args { int fd; user_ptr<nstat> sb; };
[[nodiscard]] int fstat(thread *td, fstat_args *uap);
[[nodiscard]] int ofstat(thread *td, ofstat_args *uap);
[[nodiscard]] int nfstat(thread *td, nfstat_args *uap);

} // namespace kernel
