host_bench(NAME netipsec_bench SOURCES bench_cbc_chain.cc REFERENCE Flat)
