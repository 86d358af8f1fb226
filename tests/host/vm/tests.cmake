host_test(NAME vm_page_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_page_test_alloc.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_page_test_startup.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_page_test_state.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_zeroidle_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_uiomove_phys_test.cc)
host_test(NAME vm_object_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_object_test.cc)
host_test(NAME vm_pager_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_pager_test.cc)
host_test(NAME vm_map_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_map_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_map_test_range.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_map_test_stack.cc)
host_test(NAME vm_fault_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_fault_test.cc)
host_test(NAME vm_kern_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_kern_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_contig_test.cc)
host_test(NAME vm_glue_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_glue_test.cc)
host_test(NAME vm_zone_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_zone_test.cc)
host_test(NAME vm_meter_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_meter_test.cc)
host_test(NAME vm_mmap_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_mmap_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vnode_pager_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vnode_fixture_fd.cc
  ${CMAKE_CURRENT_LIST_DIR}/../vfs/memfs.cc)
host_test(NAME swap_pager_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/swap_pager_test.cc)
host_test(NAME vm_pageout_tests SOURCES
  ${CMAKE_CURRENT_LIST_DIR}/vm_pageout_kill_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_pageout_stats_test.cc
  ${CMAKE_CURRENT_LIST_DIR}/vm_pageout_yield_test.cc)
