kern_sources(PORTABLE if_pfe_atm_area.cc if_pfe_atm_cookie.cc if_pfe_dsl_alarm.cc if_pfe_dsl_opts.cc
  if_pfe_dsl_stats.cc if_pfe_dsl_msg.cc if_pfe_atm_ioctl.cc if_pfe_atm_vpi.cc
  if_pfe_atm_red.cc if_pfe_atm_dev.cc if_pfe_atm_tlv.cc if_pfe_atm_info.cc
  if_pfe_atm_vpci.cc if_pfe_atm_vpci2.cc if_pfe_atm_vc2.cc if_pfe_atm_unit.cc
  if_pfe_atm_stats.cc if_pfe_atm_txcookie.cc if_pfe_atm_mpt.cc
  if_pfe_atm_linfo.cc if_pfe_atm_rate_change.cc if_pfe_atm_vcstat.cc if_pfe_atm_qstat.cc if_pfe_atm_vplcc.cc)
