kern_sources(PORTABLE atkbdc.cc atkbd.cc psm_model.cc psm_decode.cc psm_synaptics.cc psm_packet.cc
  atkbdc_isa.cc psm.cc psm_init.cc psmcpnp.cc)
kern_sources(I386 atkbd_atkbdc.cc)
