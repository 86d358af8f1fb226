#pragma once
// The swap-device system calls.

namespace kernel {

struct thread;

struct swapon_args { const char *name; };
struct swapoff_args { const char *name; };

int swapon(thread *td, swapon_args *uap);
int swapoff(thread *td, swapoff_args *uap);

} // namespace kernel
