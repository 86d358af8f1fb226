kern_sources(PORTABLE if_pfe_atm_area.cc if_pfe_atm_cookie.cc)
