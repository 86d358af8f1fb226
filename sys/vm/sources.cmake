kern_sources(PORTABLE vm_fault.cc vm_glue.cc)
