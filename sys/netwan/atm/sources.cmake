kern_sources(PORTABLE atm_vpci.cc atm_oam.cc atm_oamcell.cc atm_pending.cc atm_rate.cc atm_ifl.cc
  atm_iff.cc atm_ccc.cc atm_xc.cc atm_replica.cc atm_vcinfo.cc atm_vc_ident.cc atm_vcchange.cc atm_vp.cc atm_vp_f4.cc atm_vp_repl.cc atm_ilmi.cc
  atm_input.cc atm_inarp.cc atm_usrreq.cc)
