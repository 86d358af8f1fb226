# libpcap's header names the filter records as ours do: its source stands alone.
list(APPEND HOST_TEST_ALONE ${CMAKE_CURRENT_LIST_DIR}/pcap_oracle.cc)
host_test(NAME bpf_tests SOURCES test_bpf_filter.cc test_bpf_oracle.cc pcap_oracle.cc
          test_bpf_if.cc
          LIBS pcap)
