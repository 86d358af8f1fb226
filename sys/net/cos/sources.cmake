kern_sources(PORTABLE cos_tables.cc cos_bind.cc cos_policer.cc cos_policy.cc cos_clean.cc
  cos_engines.cc cos_fqstats.cc)
