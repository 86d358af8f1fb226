host_bench(NAME fd_bench SOURCES bench_descrip.cc)
host_bench(NAME kevent_bench SOURCES bench_kevent.cc)
