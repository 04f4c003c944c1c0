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

/* The result code of the last exported function that set it (0 = success). */
VELK_EXPORT int VELK_GetErrorCode(void);

/* The message that goes with VELK_GetErrorCode; "" when there is none. */
VELK_EXPORT const char* VELK_GetErrorMsg(void);

/* Base64 (RFC 4648 alphabet, "=" padding). Both return 0, 16 when the destination is too small
 * (*dlen then holds the size needed) or 18 for invalid input. A null destination asks for the
 * size only.
 * base64_encode writes no line breaks and a terminating NUL; *dlen becomes the text length.
 * base64_decode skips CR LF and LF, writes no terminator; *dlen becomes the byte count. */
VELK_EXPORT int base64_encode(unsigned char* dst, size_t* dlen, const unsigned char* src,
    size_t slen);
VELK_EXPORT int base64_decode(unsigned char* dst, size_t* dlen, const unsigned char* src,
    size_t slen);


/* ---- IFX XML signature --------------------------------------------------------------------- */

/* libxml2's document record; callers of the step functions include <libxml/tree.h>. */
struct _xmlDoc;

/* Digest choice of the XML signature: non-zero = SHA-256 (initial), 0 = SHA-1. */
VELK_EXPORT extern int hash_type;

/* Phase one: adds an unsigned ds:Signature with one reference per Id of idList (comma-separated)
 * as the last child of the IFX element. 0, or -11 (not well-formed) ... -17. The document is then
 * read with retIFXSign1XML and the Base64 digest to sign with retSignatureInfoHash. */
VELK_EXPORT int IFXSign1(const char* ifxXml, const char* idList, const char* signatureId);

/* Phase two: writes the Base64 signature value and the signer's texts into the prepared
 * document; 0 or -11. The finished document is read with retIFXSign2XML. */
VELK_EXPORT int IFXSign2(const char* signedXml, const char* signatureValue,
    const char* issuerName, const char* serialNumber, const char* subjectName,
    const char* certificate);

/* The documents and digest of the last successful phases; null (or "") before the first. */
VELK_EXPORT const char* retIFXSign1XML(void);
VELK_EXPORT const char* retIFXSign2XML(void);
VELK_EXPORT const char* retSignatureInfoHash(void);

/* Steps of phase one. Documents returned are the caller's (xmlFreeDoc); out texts need room
 * for 256 bytes. Each returns 0 or -1 unless said otherwise. The two Append steps move the root
 * element of their second document into the first. */
VELK_EXPORT struct _xmlDoc* CreateSignatureDoc(const char* signatureId);
VELK_EXPORT struct _xmlDoc* CreateSignatureReferenceDoc(const char* id, const char* digest);
VELK_EXPORT int AppendSignatureReferenceNode(struct _xmlDoc* signatureDoc,
    struct _xmlDoc* referenceDoc);
VELK_EXPORT int AppendDocSignatureNode(struct _xmlDoc* ifxDoc, struct _xmlDoc* signatureDoc);
VELK_EXPORT int setSignatureNodeValue(struct _xmlDoc* doc, const char* elementName,
    const char* text);
VELK_EXPORT int CalcXMLHashbyId(struct _xmlDoc* doc, const char* id, char* out);
VELK_EXPORT int CalcSignatureInfoHash(struct _xmlDoc* doc, const char* signatureId, char* out);


/* ---- Token sessions, certificates and signatures ------------------------------------------- */


/* ---- Encryption, digests and enrolment ----------------------------------------------------- */


/* ---- PKCS#11 client layer ------------------------------------------------------------------ */


/* ---- Request and signed-data writers, RSA key formats -------------------------------------- */


#ifdef __cplusplus
}
#endif

#endif /* VELKCRYPTOLIB_H */
