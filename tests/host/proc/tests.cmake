host_test(NAME proc_tests SOURCES test_pid.cc test_pgrp.cc test_pargs.cc test_thread_zone.cc test_schedcpu.cc
          test_calcru.cc test_wait.cc test_vlrnsys.cc)
