/*
 * VELKCryptolib: the card library's exported interface.
 *
 * A flat C interface with process-wide state and no handles: one caller, one thread. Texts are
 * zero-terminated; results that the library returns stay owned by the library until the same
 * operation runs again, so callers copy them at once.
 */
#ifndef VELKCRYPTOLIB_H
#define VELKCRYPTOLIB_H

#include <stddef.h>

#if defined(VELKCRYPTOLIB_BUILD)
#define VELK_EXPORT __attribute__((visibility("default")))
#else
#define VELK_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Library state, error codes and Base64 ------------------------------------------------- */


/* ---- IFX XML signature --------------------------------------------------------------------- */


/* ---- Token sessions, certificates and signatures ------------------------------------------- */


/* ---- Encryption, digests and enrolment ----------------------------------------------------- */


/* ---- PKCS#11 client layer ------------------------------------------------------------------ */


/* ---- Request and signed-data writers, RSA key formats -------------------------------------- */


#ifdef __cplusplus
}
#endif

#endif /* VELKCRYPTOLIB_H */
