kern_sources(PORTABLE xform.cc ipsec_log.cc ah_algorithms.cc ah_digests.cc ah_pads.cc
    ah_aes_mac.cc esp_algorithms.cc rc5.cc ipsec_module.cc
    cbc_chain.cc esp_cbc.cc esp_aesctr.cc
    paths/ipsec_xmit.cc paths/ipsec6_xmit.cc paths/esp_output.cc paths/esp_input.cc
    paths/esp_auth.cc paths/ipsec6_ctlinput.cc paths/ipsec_module_boot.cc
    paths/ah_icv.cc paths/ah_input.cc paths/ah_output.cc paths/ipsec_hdrsiz.cc paths/ipsec_policy.cc)
