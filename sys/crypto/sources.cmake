kern_sources(PORTABLE sha256.cc rijndael.cc md5.cc sha1.cc sha512.cc rmd160.cc hash_alg.cc
    hmac.cc des.cc aes_cbcmac.cc blowfish.cc blowfish_init.cc cast128.cc cast128_sbox.cc)
