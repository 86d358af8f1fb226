# Boot self-tests live in the kernel image; each stays silent unless the
# loader variable "selftest" names it.
kern_sources(
  I386
    ifstate_test.cc
    kthread_test.cc
    machdep_sysctl_test.cc
    malloc_test.cc
    preload_report.cc
    savectx_test.cc
    selftest.cc
    syscall_test.cc
    sysctl_read.cc
    sysinit_order.cc
    trap_test.cc
    vm86_test.cc)
