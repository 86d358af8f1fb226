/*
 * The client library's one encoder, for the builders of its other
 * message families (C++ only).
 */
#pragma once

#include "idl/envelope_idl.h"

/* Encodes one request into buf in the given form (RTSC_TLV or RTSC_IDR);
 * its length, or -1 when buf is too small. */
int rtsc_encode_request(unsigned int form, kernel::rts_msg *env, kernel::rts_hdr *hdr,
    void *buf, int len);
