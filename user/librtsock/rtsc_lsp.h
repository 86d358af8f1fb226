#ifndef RTSC_LSP_H
#define RTSC_LSP_H
/*
 * Static label-switched path steps through routing socket s, the words of
 * one step in argv[1..argc-1] (argv[0] unused), requests numbered from
 * *seq on; result lines start with who:
 *   family DEV UNIT        the MPLS family on the unit:
 *                          "WHO: family DEV UNIT error N"
 *   addr DEV,UNIT,A.B.C.D/LEN
 *                          the unit's IPv4 family and address, as the
 *                          interface daemon makes them
 *   push DEV UNIT GW LABELS PREFIX/LEN [FLAGS EXP]
 *                          a next hop that pushes LABELS (one to three,
 *                          L1[,L2[,L3]], the last outermost) toward the
 *                          neighbour GW (a.b.c.d) on the unit, asked for
 *                          by its gateway and label descriptor (its flags
 *                          byte and EXP byte when given), and an IPv4
 *                          route of table 0 through it:
 *                          "WHO: push LABELS nh INDEX type T error N",
 *                          then "WHO: route PREFIX/LEN error N"
 *   delete PREFIX/LEN      the route again: "WHO: delete PREFIX/LEN error N"
 * Returns 0 when the step was done, 1 when a request failed, 2 when the
 * words are no step ("WHO: refused WORD").
 */
int rtsc_lsp(int s, int argc, char **argv, unsigned int *seq, const char *who);
/* A next hop on unit ifl that pushes labels (n of them, one to three, the
 * last outermost) toward the IPv4 neighbour gw_text ("a.b.c.d"), made as
 * the push step makes it, with no route: 0 and its index and type, or the
 * error (22 for a bad neighbour or count). */
int rtsc_lsp_push_nh(int s, unsigned int ifl, const char *gw_text, const unsigned int *labels,
    int n, unsigned int *index, unsigned int *type, unsigned int *seq);

#endif
