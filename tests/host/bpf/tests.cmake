host_test(NAME bpf_tests SOURCES test_bpf_filter.cc test_bpf_oracle.cc pcap_oracle.cc
          test_bpf_if.cc
          LIBS pcap)
