kern_sources(PORTABLE isa_common.cc isa_if.cc isa_hints.cc isa_config.cc atdma.cc)
kern_sources(PORTABLE pnp_id.cc pnpparse.cc pnp.cc)
kern_sources(PORTABLE orm.cc)
