# System V IPC: the shared permission check and the semaphore undo table.
host_test(NAME sysv_tests SOURCES
  test_ipcperm.cc
  test_sem_undo.cc)
