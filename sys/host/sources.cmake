kern_sources(HOST host_alloc.cc host_machdep.cc host_sanitizer.cc host_sched.cc host_swtch.S
                 host_mbuf.cc host_uaccess.cc)
                 host_uaccess.cc)
kern_sources(HOST host_alloc.cc host_machdep.cc host_sanitizer.cc host_sched.cc host_shutdown.cc
  host_swtch.S host_uaccess.cc)
kern_sources(HOST host_alloc.cc host_machdep.cc host_pmap.cc host_sanitizer.cc host_sched.cc host_swtch.S)
