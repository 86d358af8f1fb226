host_test(NAME sched_tests SOURCES test_callout_run.cc test_mutex.cc test_sleep.cc test_kthread.cc test_lockmgr.cc test_vlsx.cc test_pcpu.cc test_rman_wait.cc)
