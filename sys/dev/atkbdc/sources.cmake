kern_sources(I386 atkbdc_isa.cc)
