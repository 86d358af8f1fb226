kern_sources(HOST host_alloc.cc host_machdep.cc host_sanitizer.cc host_sched.cc host_swtch.S
                 host_mbuf.cc host_uaccess.cc)
