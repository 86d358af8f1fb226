kern_sources(
  PORTABLE
    i386/bootinfo_copy.cc
    i386/pmap_bootstrap_tables.cc
  I386
    i386/locore.S
    i386/early_alloc.cc
    i386/machdep.cc)
