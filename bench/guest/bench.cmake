# Guest programs: the same work timed by the guest's clock in our kernel
# and in the Linux comparator. Our side comes once user programs run.
guest_bench(NAME guest_basics LINUX guest_basics.c)
