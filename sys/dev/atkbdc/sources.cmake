kern_sources(PORTABLE atkbdc.cc atkbd.cc psm_model.cc psm_decode.cc psm_synaptics.cc psm_packet.cc)
kern_sources(I386 atkbdc_isa.cc atkbd_atkbdc.cc psm.cc psm_init.cc psmcpnp.cc)
