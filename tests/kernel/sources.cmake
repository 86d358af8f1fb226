kern_sources(I386 kthread_test.cc preload_report.cc selftest.cc sysinit_order.cc trap_test.cc vm86_test.cc)
