kern_sources(
  PORTABLE
    vm_fault.cc
    vm_glue.cc
    vm_meter.cc
  I386
    pmap_stubs.cc)
