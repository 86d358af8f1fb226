host_bench(NAME md_bench SOURCES bench_md.cc REFERENCE Memcpy)
