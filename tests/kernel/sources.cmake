# Boot self-tests live in the kernel image; each stays silent unless the
# loader variable "selftest" names it.
kern_sources(
  I386
    bus_devices.cc
    clock_test.cc
    ifstate_test.cc
    intr_mptable_test.cc
    intr_npx_test.cc
    intr_test.cc
    kernsvc_test.cc
    kthread_test.cc
    machdep_sysctl_test.cc
    machdep_test.cc
    malloc_test.cc
    pmap_test.cc
    preload_report.cc
    proc_test.cc
    savectx_test.cc
    selftest.cc
    syscall_test.cc
    sysctl_read.cc
    sysinit_order.cc
    trap_test.cc
    vm86_test.cc
    vm_map_test.cc)
