/*
 * libVELKLibPFX: the PFX library's exported interface.
 *
 * The library keeps one current file: the PKCS#12 file of the last successful LoadDerPfx. Every
 * other function answers about that file's certificate or signs with its key. Texts returned are
 * owned by the library and stay valid until the same function (or LoadDerPfx, or signclean) runs
 * again; callers copy them at once. One caller, one thread.
 */
#ifndef VELKLIBPFX_H
#define VELKLIBPFX_H

#if defined(VELKLIBPFX_BUILD)
#define VELKPFX_EXPORT __attribute__((visibility("default")))
#else
#define VELKPFX_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct x509_st X509;

/* Result codes (0 = success). */
#define VELKPFX_OK 0
#define VELKPFX_ERR_GENERAL 5001 /* the file could not be re-encoded or exported */
#define VELKPFX_ERR_MEMORY 5002 /* memory allocation failed */
#define VELKPFX_ERR_PARAM 5005 /* null pointer or negative length */
#define VELKPFX_ERR_NO_CERT 5010 /* the file holds no certificate for its key */
#define VELKPFX_ERR_SUBJECT 5014 /* the request's subject text is not a name */
#define VELKPFX_ERR_SIGN 5061 /* the signature could not be made */
#define VELKPFX_ERR_KEYGEN 5065 /* the request's key could not be generated */
#define VELKPFX_ERR_NOT_LOADED 5067 /* no file is loaded */
#define VELKPFX_ERR_NO_KEY 5204 /* the file holds no private key */
#define VELKPFX_ERR_FORMAT 5207 /* the bytes are not a PKCS#12 file */
#define VELKPFX_ERR_PASSWORD 5208 /* the password does not open the file */

/* ---- Loading and the current file ----------------------------------------------------------- */

/* Decodes `size` bytes of DER PKCS#12 with `password` (UTF-8); on success the file becomes the
 * current file. Files made with today's algorithms (AES, PBKDF2) and with the legacy ones (3DES,
 * RC2-40) both load. `flags` is reserved (pass 0). On failure the previous current file stays. */
VELKPFX_EXPORT int LoadDerPfx(const unsigned char* data, int size, const char* password, int flags);
/* Forgets the current file (its key is freed). */
VELKPFX_EXPORT void signclean(void);

/* ---- The current file's certificate -------------------------------------------------------- */

/* The certificate (owned by the library; valid until the next load or signclean), or NULL. */
VELKPFX_EXPORT X509* getX509Cert(void);
/* Base64 of the certificate's DER encoding, one line. "" without a file. */
VELKPFX_EXPORT const char* getX509Base64Cert(void);
/* Subject and issuer in one-line form: "/KEY=VALUE" per component in encoding order; a value byte
 * outside printable ASCII (and "\" itself) is written "\xHH". Values are UTF-8 before escaping. */
VELKPFX_EXPORT const char* getX509Subject(void);
VELKPFX_EXPORT const char* getX509Issuer(void);
/* Serial number in upper-case hexadecimal, two digits per byte (as `openssl x509 -serial`). */
VELKPFX_EXPORT const char* getX509Serial(void);
/* The subject's first common name, UTF-8 and unescaped; "" when it has none. */
VELKPFX_EXPORT const char* getX509CommonName(void);

/* ---- Signatures with the current file's key ------------------------------------------------- */

/* RSASSA-PKCS1-v1_5 with SHA-256 over the bytes; read the Base64 signature with getPKCS1Data. */
VELKPFX_EXPORT int PKCS1Sign(const unsigned char* data, int size);
/* CMS/PKCS#7 SignedData, content attached, SHA-256, the signer's certificate included; read the
 * Base64 DER with getPKCS7Data. */
VELKPFX_EXPORT int PKCS7Sign(const unsigned char* data, int size);
/* The last signature's Base64 text; "" after a failure. */
VELKPFX_EXPORT const char* getPKCS1Data(void);
VELKPFX_EXPORT const char* getPKCS7Data(void);

/* ---- Password change, export and certificate requests -------------------------------------- */

/* Re-encodes the current file under `newPassword` (UTF-8) with today's algorithms whatever the file
 * used: key and certificates in AES-256-CBC with PBKDF2 (HMAC-SHA-256), a SHA-256 MAC; the key,
 * the certificate, its friendly name and the chain are kept. The new bytes are read with getPfx
 * and getPfxSize; the file on disk is the caller's to write. The current file then opens with the
 * new password. */
VELKPFX_EXPORT int ChangePfxPwd(const char* newPassword);
/* The bytes of the last successful ChangePfxPwd (DER PKCS#12), or NULL; their count, or 0. */
VELKPFX_EXPORT const unsigned char* getPfx(void);
VELKPFX_EXPORT int getPfxSize(void);

/* Makes the export form of the current file, read with getMobileCert: PEM text of the private key
 * as encrypted PKCS#8 ("ENCRYPTED PRIVATE KEY": PBES2, AES-256-CBC, PBKDF2 with HMAC-SHA-256)
 * under the password that opened the file, then the certificate, then the chain certificates
 * ("CERTIFICATE"), lines ended by "\n". */
VELKPFX_EXPORT int ExportMobileFromPfx(void);
/* The last export's text; "" after a failure or before any export. */
VELKPFX_EXPORT const char* getMobileCert(void);

/* Generates a new RSA key of `bits` (2048, 3072 or 4096) and a PKCS#10 request for `subject`, a
 * name in the one-line form above ("/C=TW/O=.../CN=...", UTF-8, "\xHH" escapes allowed), signed
 * with the new key in SHA-256. The key stays in the library's memory only (never written anywhere)
 * until the next MakePKCS10 or the end of the process; the current file is not touched. Bad sizes
 * answer VELKPFX_ERR_PARAM, a subject that is not a name VELKPFX_ERR_SUBJECT. */
VELKPFX_EXPORT int MakePKCS10(const char* subject, int bits);
/* Base64 (one line) of the last request's DER; "" after a failure or before any request. */
VELKPFX_EXPORT const char* getBase64PKCS10(void);

#ifdef __cplusplus
}
#endif

#endif /* VELKLIBPFX_H */
