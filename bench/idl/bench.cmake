host_bench(NAME idl_bench SOURCES bench_codecs.cc)
