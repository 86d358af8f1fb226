// The builders of the ls and lsq cookie headers (ls_cookie_hdr.h).

#include "netwan/ls/ls_cookie_hdr.h"

#include "netwan/ls/ls_cookie.h"
#include "sys/systm.h"

namespace kernel {

namespace {

// The template buffers, one per builder, each of its header's length.
template <int AF, uint8_t ENCAPS>
uint8_t ls_ppp_cookie_hdr[6];		// ls MLPPP and MLFR
template <int AF>
uint8_t ls_mfr_cookie_hdr[8];		// ls MFR but ISO
uint8_t ls_iso_mfr_cookie_hdr[9];	// ls ISO on MFR
template <int AF, uint8_t ENCAPS>
uint8_t lsq_cookie[8];

template <uint8_t FMT, int AF, uint8_t ENCAPS>
constexpr uint8_t *
template_of()
{
	if constexpr (FMT == LS_FMT_LSQ)
		return lsq_cookie<AF, ENCAPS>;
	else if constexpr (ENCAPS != 48)
		return ls_ppp_cookie_hdr<AF, ENCAPS>;
	else if constexpr (AF == 7)
		return ls_iso_mfr_cookie_hdr;
	else
		return ls_mfr_cookie_hdr<AF>;
}

constexpr const char *WHO[2] = {"if_pfe_ls_add_cookie_header", "if_pfe_lsq_add_cookie_header"};

template <uint8_t FMT, int AF, uint8_t ENCAPS>
int
build(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr, int *len)
{
	uint8_t *t = template_of<FMT, AF, ENCAPS>();
	// A template with nowhere to go is refused by the shared path.
	const bool out = hdr != nullptr && len != nullptr;
	int n = 0;
	const int e = ls_cookie_add(WHO[FMT], FMT, mp, l, AF, ENCAPS, in_place,
	    in_place || !out ? nullptr : t, &n);
	if (e == 0 && !in_place) {
		*hdr = t;
		*len = n;
	}
	return e;
}

} // namespace

int
if_pfe_ls_add_inet_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 2, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_inet_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 2, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_inet_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 2, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_inet6_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 28, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_inet6_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 28, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_inet6_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 28, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_iso_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 7, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_iso_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 7, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_iso_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 7, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_mpls_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 37, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_mpls_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 37, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_ls_add_mpls_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LS, 37, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_inet_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 2, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_inet_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 2, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_inet_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 2, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_inet6_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 28, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_inet6_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 28, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_inet6_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 28, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_iso_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 7, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_iso_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 7, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_iso_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 7, 48>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_mpls_mlppp_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 37, 28>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_mpls_mlfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 37, 29>(mp, l, in_place, hdr, len);
}

int
if_pfe_lsq_add_mpls_mfr_cookie_header(mbuf **mp, ifl *l, int in_place, const uint8_t **hdr,
    int *len)
{
	return build<LS_FMT_LSQ, 37, 48>(mp, l, in_place, hdr, len);
}

namespace {

// By format, family (IPv4, IPv6, ISO, MPLS), encapsulation (MLPPP, MLFR, MFR).
constexpr ls_cookie_builder BUILDERS[2][4][3] = {
	{
		{if_pfe_ls_add_inet_mlppp_cookie_header, if_pfe_ls_add_inet_mlfr_cookie_header, if_pfe_ls_add_inet_mfr_cookie_header},
		{if_pfe_ls_add_inet6_mlppp_cookie_header, if_pfe_ls_add_inet6_mlfr_cookie_header, if_pfe_ls_add_inet6_mfr_cookie_header},
		{if_pfe_ls_add_iso_mlppp_cookie_header, if_pfe_ls_add_iso_mlfr_cookie_header, if_pfe_ls_add_iso_mfr_cookie_header},
		{if_pfe_ls_add_mpls_mlppp_cookie_header, if_pfe_ls_add_mpls_mlfr_cookie_header, if_pfe_ls_add_mpls_mfr_cookie_header},
	},
	{
		{if_pfe_lsq_add_inet_mlppp_cookie_header, if_pfe_lsq_add_inet_mlfr_cookie_header, if_pfe_lsq_add_inet_mfr_cookie_header},
		{if_pfe_lsq_add_inet6_mlppp_cookie_header, if_pfe_lsq_add_inet6_mlfr_cookie_header, if_pfe_lsq_add_inet6_mfr_cookie_header},
		{if_pfe_lsq_add_iso_mlppp_cookie_header, if_pfe_lsq_add_iso_mlfr_cookie_header, if_pfe_lsq_add_iso_mfr_cookie_header},
		{if_pfe_lsq_add_mpls_mlppp_cookie_header, if_pfe_lsq_add_mpls_mlfr_cookie_header, if_pfe_lsq_add_mpls_mfr_cookie_header},
	},
};

int
dispatch(uint8_t fmt, mbuf **mp, ifl *l, int af, uint8_t encaps, int in_place, uint8_t *hdr,
    int *len)
{
	ls_cookie_builder b = ls_cookie_builder_of(fmt, af, encaps);
	// Any other pair, or a template with nowhere to go, is refused by the
	// shared path: freed, logged, 22.
	if (b == nullptr || (!in_place && (hdr == nullptr || len == nullptr)))
		return ls_cookie_add(WHO[fmt], fmt, mp, l, af, encaps, in_place, hdr, len);
	const uint8_t *t = nullptr;
	int n = 0;
	const int e = b(mp, l, in_place, &t, &n);
	if (e == 0 && !in_place) {
		memcpy(hdr, t, size_t(n));
		*len = n;
	}
	return e;
}

} // namespace

ls_cookie_builder
ls_cookie_builder_of(uint8_t fmt, int af, uint8_t encaps)
{
	int f = -1, e = -1;
	switch (af) {
	case 2: f = 0; break;
	case 28: f = 1; break;
	case 7: f = 2; break;
	case 37: f = 3; break;
	}
	switch (encaps) {
	case 28: e = 0; break;
	case 29: e = 1; break;
	case 48: e = 2; break;
	}
	if (fmt > LS_FMT_LSQ || f < 0 || e < 0)
		return nullptr;
	return BUILDERS[fmt][f][e];
}

int
ls_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend, uint8_t *hdr, int *len)
{
	return dispatch(LS_FMT_LS, mp, l, af, encaps, prepend, hdr, len);
}

int
lsq_add_cookie_header(mbuf **mp, ifl *l, int af, uint8_t encaps, int prepend, uint8_t *hdr,
    int *len)
{
	return dispatch(LS_FMT_LSQ, mp, l, af, encaps, prepend, hdr, len);
}

} // namespace kernel
