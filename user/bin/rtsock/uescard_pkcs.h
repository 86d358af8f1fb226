/*
 * The key daemon's public-key operations computed by the encryption-
 * services card (the "pkcs" phase of uescard).
 */
#pragma once

/* RSA sign and verify, DSA sign and verify, Diffie-Hellman generate and
 * compute on the card of device dev, through routing socket s; each
 * answer printed on one line. 0 when every request was taken and
 * answered, else the first error. */
int pkcs_phase(int s, const char *dev);
