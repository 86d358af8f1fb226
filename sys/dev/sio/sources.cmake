kern_sources(PORTABLE sio_calc.cc sio_cons.cc sio_pps.cc sio_tx.cc I386 sio.cc sio_break.cc sio_gdb.cc sio_isa.cc sio_swi.cc)
kern_sources(I386 sio_pci.cc)
kern_sources(PORTABLE sio_pccard_match.cc I386 sio_pccard.cc)
