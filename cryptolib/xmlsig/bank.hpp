#pragma once

// The IFX XML signature in two phases: IFXSign1 builds an enveloped ds:Signature with an empty
// value and hands out the digest of its SignedInfo; the client signs that digest; IFXSign2 writes
// the value and the signer's texts. The exported functions are declared in VELKCryptolib.h.

#include <cstddef>

namespace velk::xmlsig {

// Results of IFXSign1 and IFXSign2.
inline constexpr int NOT_WELL_FORMED = -11;
inline constexpr int SIGNATURE_NOT_BUILT = -12;
inline constexpr int REFERENCE_NOT_BUILT = -13;
inline constexpr int REFERENCE_NOT_DIGESTED = -14; // no element, several, or no canonical form
inline constexpr int NO_UNIQUE_SIGNED_INFO = -15;
inline constexpr int NO_UNIQUE_IFX = -16;
inline constexpr int SIGNED_INFO_NOT_DIGESTED = -17;

// Room for the Base64 digest texts that the step functions write.
inline constexpr std::size_t DIGEST_TEXT_SIZE = 256;

inline constexpr char DSIG_NAMESPACE[] = "http://www.w3.org/2000/09/xmldsig#";
inline constexpr char C14N_ALGORITHM[] = "http://www.w3.org/TR/2001/REC-xml-c14n-20010315";
inline constexpr char RSA_SHA256_ALGORITHM[] = "http://www.w3.org/2001/04/xmldsig-more#rsa-sha256";
inline constexpr char RSA_SHA1_ALGORITHM[] = "http://www.w3.org/2000/09/xmldsig#rsa-sha1";
inline constexpr char SHA256_ALGORITHM[] = "http://www.w3.org/2001/04/xmlenc#sha256";
inline constexpr char SHA1_ALGORITHM[] = "http://www.w3.org/2000/09/xmldsig#sha1";

// Puts the unit's results back to their load-time values (the tests use it between cases).
void resetBankState();

} // namespace velk::xmlsig
