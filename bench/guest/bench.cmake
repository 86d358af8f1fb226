# Guest programs: the same work timed by the guest's clock in our kernel
# and in the Linux comparator; on our kernel as the user program ubasicsbench.
guest_bench(NAME guest_basics LINUX guest_basics.c USER ubasicsbench)
# Local stream sockets between two processes: the same program runs in the
# Linux comparator and, as the user program usockbench, on our kernel.
guest_bench(NAME local_socket LINUX local_socket.c USER usockbench)
# fork+exit+wait, fork+exec+exit+wait and getpid: the same program runs in
# the Linux comparator and, as the user program uprocbench, on our kernel,
# each exec'ing itself from its root file system.
guest_bench(NAME guest_proc LINUX guest_proc.c USER uprocbench)
