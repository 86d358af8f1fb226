host_bench(NAME net_bench SOURCES bench_routes.cc)
host_bench(NAME nexthop_bench SOURCES bench_nexthops.cc REFERENCE Reference)
host_bench(NAME netisr_bench SOURCES bench_netisr.cc REFERENCE Reference)
host_bench(NAME nexthop_sample_bench SOURCES bench_nexthop_sample.cc REFERENCE Reference)
