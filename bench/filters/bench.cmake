host_bench(NAME filters_bench SOURCES bench_filters.cc
           ${CMAKE_SOURCE_DIR}/tests/host/bpf/pcap_oracle.cc
           LIBS pcap REFERENCE PcapFilter)
