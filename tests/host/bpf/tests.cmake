host_test(NAME bpf_tests SOURCES test_bpf_filter.cc test_bpf_oracle.cc pcap_oracle.cc
          test_bpf_if.cc
          LIBS pcap)
# libpcap's header names the filter records as ours do: its source stands alone.
set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/pcap_oracle.cc PROPERTIES
  SKIP_UNITY_BUILD_INCLUSION ON)
