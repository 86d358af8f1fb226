host_bench(NAME net_bench SOURCES bench_routes.cc)
