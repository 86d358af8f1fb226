kern_sources(PORTABLE sc_vtb.cc scterm_sc.cc I386 syscons.cc)
