#pragma once
// The builders of the ls and lsq cookie headers, one per format, family
// and bundle encapsulation, which the dispatchers of ls_cookie.h pick.
// Each keeps its header in a template buffer of its own: in template
// mode (in place 0) *hdr points at it, valid until the builder's next
// template-mode call; in place the header goes in front of *mp.
// Results as ls_add_cookie_header's; on error the packet is freed.

#include "sys/types.h"

namespace kernel {

struct ifl;
struct mbuf;

using ls_cookie_builder = int (*)(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len);

[[nodiscard]] int if_pfe_ls_add_inet_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_inet_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_inet_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_inet6_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_inet6_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_inet6_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_iso_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_iso_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_iso_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_mpls_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_mpls_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_ls_add_mpls_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_inet_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_inet_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_inet_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_inet6_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_inet6_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_inet6_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_iso_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_iso_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_iso_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_mpls_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_mpls_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);
[[nodiscard]] int if_pfe_lsq_add_mpls_mfr_cookie_header(mbuf **mp, ifl *l, int in_place,
    const uint8_t **hdr, int *len);

// The builder of a format (LS_FMT_LS or LS_FMT_LSQ), family and
// encapsulation (28 MLPPP, 29 MLFR, 48 MFR), or null.
ls_cookie_builder ls_cookie_builder_of(uint8_t fmt, int af, uint8_t encaps);

} // namespace kernel
