kern_sources(PORTABLE vm_glue.cc)
