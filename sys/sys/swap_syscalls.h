#pragma once
// The swap-device system calls.

#include "sys/user_ptr.h"

namespace kernel {

struct thread;

struct swapon_args { user_ptr<const char> name; };
struct swapoff_args { user_ptr<const char> name; };

int swapon(thread *td, swapon_args *uap);
int swapoff(thread *td, swapoff_args *uap);

} // namespace kernel
