kern_sources(PORTABLE key_sa.cc key_db.cc key_spd.cc key_handlers.cc key_spd_handlers.cc key_acquire.cc key_policy_sa.cc
    key_reply.cc key_random.cc key_debug.cc key_usrreq.cc key_msg.cc keychain.cc key_sysctl.cc key_hmac_sha1.cc key_aes_cmac.cc
    ipsec_pkcs.cc)
