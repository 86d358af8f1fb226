kern_sources(PORTABLE uma_backend.cc uma_cache.cc uma_core.cc uma_dbg.cc uma_stats.cc
  vm_fault.cc vm_glue.cc)
