// Card enrolment and maintenance: an RSA key pair generated on the card with a random label and a
// PKCS#10 request signed by it; the issued certificate stored next to its key; deleting expired
// and orphaned objects and one certificate by its id; reading the "BasicData" data object.
#include "token/p11_main_crypto.hpp"

#include <openssl/err.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace velk {

namespace {

    // Eighteen random bytes, turned into text by ByteToStr, label each key mkreq makes.
    constexpr std::size_t LABEL_RANDOM_BYTES = 18;
    // The check value mkreq returns is the last eight bytes of the key's value; store_certificate
    // appends eight MAC bytes, or eight zeros on card type 2.
    constexpr std::size_t CHECK_VALUE_SIZE = 8;
    // Limits handed to decodeBase64 for the imported certificate and for the MAC.
    constexpr std::size_t MAX_IMPORT_DER = 4096;
    constexpr std::size_t MAX_MAC_BYTES = 50;
    // The size of the zero-filled buffer inter_GetBasicData returns.
    constexpr std::size_t BASIC_DATA_SIZE = 255;
    // Vendor-defined answers of the enrolment token's store.
    constexpr unsigned long STORE_FULL_6608 = 0x80006608UL;
    // r is compared with these after a cast through unsigned int, so a negative int result can
    // equal them.
    constexpr unsigned long STORE_FULL_6620 = 0x80006620UL;

    int fail(int code, const char* text)
    {
        return failWithText(code, text);
    }

    // The card's lists may have changed under us: they are read again at the next listing.
    void dropCachedLists(PKCS11_TOKEN_ENTRY* token)
    {
        // Every caller that still needs a list enumerates again after this instead of reusing
        // entries from before it.
        pkcs11_destroy_keys(token);
        pkcs11_destroy_certs(token);
    }

    // PrintableString's set: letters, digits and the characters in EXTRA. Example: "Test User 1"
    // qualifies; "a_b" does not, for its '_', and becomes T61String.
    bool printableOnly(const char* text)
    {
        static const char EXTRA[] = " '()+,-./:=?";
        for (const char* p = text; *p != '\0'; ++p) {
            // The terminator is never tested, so strchr's match on EXTRA's own terminator cannot
            // let a zero byte pass.
            unsigned char c = static_cast<unsigned char>(*p);
            bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')
                || std::strchr(EXTRA, c) != nullptr;
            if (!ok)
                return false;
        }
        return true;
    }

    // The request's DER, or the message of the step that failed. The name's bytes are taken as
    // single-byte characters: PrintableString when every one allows it, else T61String.
    const char* makeRequest(EVP_PKEY* key, const char* commonName, std::vector<unsigned char>& der)
    {
        X509ReqPtr req(X509_REQ_new());
        if (!req)
            return msg::PKCS10_REQ_NEW;
        int type = printableOnly(commonName) ? V_ASN1_PRINTABLESTRING : V_ASN1_T61STRING;
        X509_NAME* name = X509_REQ_get_subject_name(req.get());
        // Version 0 is PKCS#10 v1. The name's length is given explicitly; -1 appends the entry at
        // the end and 0 opens a new RDN.
        if (X509_REQ_set_version(req.get(), 0) != 1 || X509_REQ_set_pubkey(req.get(), key) != 1
            || X509_NAME_add_entry_by_NID(name, NID_commonName, type,
                   reinterpret_cast<const unsigned char*>(commonName),
                   static_cast<int>(std::strlen(commonName)), -1, 0)
                != 1)
            return msg::PKCS10_REQ_NEW;
        // Signed with SHA-256 by the new key, so the request proves possession of it;
        // X509_REQ_sign returns the signature size, 0 or less on failure.
        if (X509_REQ_sign(req.get(), key, EVP_sha256()) <= 0)
            return msg::PKCS10_REQ_SIGN;
        // The first call only measures; the second writes at that size.
        int size = i2d_X509_REQ(req.get(), nullptr);
        if (size <= 0)
            return msg::PKCS10_REQ_SIGN;
        der.resize(static_cast<std::size_t>(size));
        unsigned char* p = der.data();
        i2d_X509_REQ(req.get(), &p);
        return nullptr;
    }

    // basicConstraints present and cA false: an end-entity certificate of a chain.
    bool isEndEntity(X509* cert)
    {
        // A certificate without basicConstraints is not counted as end-entity.
        BasicConstraintsPtr bc(static_cast<BASIC_CONSTRAINTS*>(
            X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)));
        return bc && !bc->ca;
    }

    // The certificate of the import: the DER itself, or from a PKCS#7 SignedData the first
    // end-entity certificate (the last one when none says so).
    X509Ptr importedCertificate(const std::string& der)
    {
        // First read as one certificate; p is reset below because d2i advances it.
        const auto* p = reinterpret_cast<const unsigned char*>(der.data());
        X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
        if (cert)
            return cert;
        p = reinterpret_cast<const unsigned char*>(der.data());
        Pkcs7Ptr p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
        if (!p7 || !PKCS7_type_is_signed(p7.get()) || p7->d.sign == nullptr)
            return nullptr;
        STACK_OF(X509)* certs = p7->d.sign->cert;
        X509* chosen = nullptr;
        // chosen is left at the last certificate when none is end-entity; with no certificates
        // sk_X509_num gives 0 or -1 and the result is null.
        for (int i = 0; i < sk_X509_num(certs); ++i) {
            chosen = sk_X509_value(certs, i);
            if (isEndEntity(chosen))
                break;
        }
        if (chosen == nullptr)
            return nullptr;
        // The certificate belongs to p7, which is freed on return: the extra reference keeps it
        // alive in the returned owner.
        X509_up_ref(chosen);
        return X509Ptr(chosen);
    }

    // Module sessions live in the slot; every object call below goes through it.
    struct Session
    {
        CK_FUNCTION_LIST* f;
        CK_SESSION_HANDLE handle;
    };

    // Opens the slot's session if needed; no call in this file closes it.
    bool sessionOf(PKCS11_TOKEN_ENTRY* token, Session& session)
    {
        PKCS11_SLOT_ENTRY* s = TOKEN2SLOT(token);
        if (pkcs11_ensure_session(s) != 0)
            return false;
        session = { CRYPTOKI(SLOT2CTX(s)), PRIVSLOT(s)->session };
        return true;
    }

    // Deletes the public-key objects that carry this modulus (the layer lists private keys only).
    void deletePublicKeys(PKCS11_TOKEN_ENTRY* token, const BIGNUM* modulus)
    {
        // Every public-key object is collected first and destroyed only after C_FindObjectsFinal
        // ends the search, so none is destroyed while a search is active.
        Session s {};
        if (modulus == nullptr || !sessionOf(token, s))
            return;
        CK_OBJECT_CLASS type = CKO_PUBLIC_KEY;
        CK_ATTRIBUTE templ[1] = { { CKA_CLASS, &type, sizeof(type) } };
        std::vector<CK_OBJECT_HANDLE> found;
        if (pkcs11_call(s.f->C_FindObjectsInit, s.handle, templ, CK_ULONG { 1 }) != CKR_OK)
            return;
        for (;;) {
            CK_OBJECT_HANDLE batch[16];
            CK_ULONG n = 0;
            // A call error, an empty batch or a count above the batch's size ends the collection.
            if (pkcs11_call(s.f->C_FindObjects, s.handle, batch, CK_ULONG { 16 }, &n) != CKR_OK
                || n == 0 || n > 16)
                break;
            found.insert(found.end(), batch, batch + n);
        }
        pkcs11_call(s.f->C_FindObjectsFinal, s.handle);
        for (CK_OBJECT_HANDLE object : found) {
            BIGNUM* n = nullptr;
            // Objects whose modulus cannot be read are kept.
            if (pkcs11_getattr_bn(token, object, CKA_MODULUS, &n) != 0)
                continue;
            BnPtr owned(n);
            if (BN_cmp(owned.get(), modulus) == 0)
                pkcs11_call(s.f->C_DestroyObject, s.handle, object);
        }
        // Failures here do not fail the caller: the queue is emptied and nothing is reported.
        ERR_clear_error();
    }

    // The private-key entries of the token, each object once (the listing names the "SIGN" keys
    // twice).
    std::vector<PKCS11_KEY_ENTRY*> listKeys(PKCS11_TOKEN_ENTRY* token, bool& ok)
    {
        PKCS11_KEY_ENTRY* keys = nullptr;
        unsigned int count = 0;
        std::vector<PKCS11_KEY_ENTRY*> out;
        ok = PKCS11_enumerate_keys(token, &keys, &count) == 0;
        // A card holds a handful of keys: a walk over what is kept is enough.
        for (unsigned int i = 0; ok && i < count; ++i) {
            // Entries are compared by object handle, and the first of each is kept.
            CK_OBJECT_HANDLE object = PRIVKEY(&keys[i])->object;
            if (std::none_of(out.begin(), out.end(),
                    [&](PKCS11_KEY_ENTRY* kept) { return PRIVKEY(kept)->object == object; }))
                out.push_back(&keys[i]);
        }
        return out;
    }

    BIGNUM* keyModulus(PKCS11_KEY_ENTRY* key)
    {
        BIGNUM* n = nullptr;
        return PKCS11_get_key_modulus(key, &n) == -1 ? n : nullptr;
    }

} // namespace

// ---- Key pair and request --------------------------------------------------------------------

int mkreq(int keyPurpose, int keySize, int generate, const char* commonName, char** request,
    char** checkValue)
{
    beginOperation();
    // Only 1024 and 2048 are accepted; the name must be 1 to 50 bytes, counted by strlen.
    if (keySize != 1024 && keySize != 2048)
        return fail(code::MISSING_INPUT, msg::PKCS10_KEY_SIZE);
    if (commonName == nullptr || commonName[0] == '\0'
        || std::strlen(commonName) > MAX_COMMON_NAME_BYTES)
        return fail(code::MISSING_INPUT, msg::PKCS10_CN);
    if (request == nullptr || checkValue == nullptr)
        return fail(code::MISSING_INPUT, msg::INPUT_PARA);
    if (slot == nullptr || slot->token == nullptr)
        return fail(code::NO_SLOT, msg::NO_SLOT_ERROR_CAPITAL);
    PKCS11_TOKEN_ENTRY* token = slot->token;

    unsigned char random[LABEL_RANDOM_BYTES];
    if (RAND_bytes(random, sizeof(random)) != 1)
        return fail(code::CERT_REQUEST, msg::RAND_BYTES);
    // The random label is the only link between the key generated below and the lookup after it.
    std::string label = ByteToStr(random, sizeof(random));
    // With generate 0 nothing is made, and the lookup by the fresh label then fails with
    // NO_PRIVATE_KEY.
    if (generate != 0) {
        // keyPurpose 1 maps to 1, any other value to 2.
        int r = PKCS11_generateRSAKey(
            token, static_cast<unsigned int>(keySize), label.c_str(), keyPurpose == 1 ? 1 : 2);
        if (r != 0) {
            char text[80];
            // The step's message gets the layer's result number; snprintf truncates to 79
            // characters.
            std::snprintf(text, sizeof(text), msg::PKCS10_GENERATE_KEY_FORMAT, r);
            return fail(code::CERT_REQUEST, text);
        }
        // The cached lists predate the new key and would hide it from the label lookup.
        dropCachedLists(token);
    }

    PKCS11_KEY_ENTRY* key = PKCS11_find_key_by_label(token, label.c_str(), 1);
    if (key == nullptr)
        return fail(code::NO_PRIVATE_KEY, msg::PKCS10_FIND_PRIVATE_KEY);
    EVP_PKEY* pkey = PKCS11_get_private_key(key);
    if (pkey == nullptr)
        return fail(code::NO_PRIVATE_KEY, msg::PKCS10_GET_PRIVATE_KEY);
    unsigned char* value = nullptr;
    std::size_t valueLength = 0;
    // Example: a value of 140 bytes gives the check value from bytes 132 to 139; fewer than 8
    // bytes fails. value is freed on both paths.
    if (PKCS11_get_key_value(key, &value, &valueLength) != 1 || valueLength < CHECK_VALUE_SIZE) {
        std::free(value);
        return fail(code::NO_PRIVATE_KEY, msg::PKCS10_GET_PUBLIC_KEY);
    }
    char* check = base64Text(value + valueLength - CHECK_VALUE_SIZE, CHECK_VALUE_SIZE);
    std::free(value);

    std::vector<unsigned char> der;
    if (const char* failed = makeRequest(pkey, commonName, der); failed != nullptr) {
        std::free(check);
        return fail(code::CERT_REQUEST, failed);
    }
    char* text = base64Text(der.data(), der.size());
    // check is tested only here, after makeRequest, so both texts are freed in one place; on any
    // failure neither output pointer is written.
    if (check == nullptr || text == nullptr) {
        std::free(check);
        std::free(text);
        return fail(code::CERT_REQUEST, msg::PKCS10_REQ_NEW);
    }
    *request = text;
    *checkValue = check;
    return 0;
}

// ---- Import ----------------------------------------------------------------------------------

int store_certificate(const char* base64Certificate, const char* base64Mac)
{
    beginOperation();
    if (slot == nullptr || slot->token == nullptr)
        return fail(code::NO_SLOT, msg::NO_SLOT_ERROR);
    if (base64Certificate == nullptr)
        return fail(code::MISSING_INPUT, msg::NO_BASE64_X509);
    PKCS11_TOKEN_ENTRY* token = slot->token;

    std::string der;
    X509Ptr cert;
    // Base64 that fails, empty DER, or DER that is neither a certificate nor a SignedData all give
    // IMPORT_X509_CERT.
    if (decodeBase64(base64Certificate, der, MAX_IMPORT_DER) && !der.empty())
        cert = importedCertificate(der);
    if (!cert)
        return fail(code::CERT_ENUMERATE, msg::IMPORT_X509_CERT);
    // The stored value is the chosen certificate re-encoded, so from a chain only that one
    // certificate is stored.
    std::vector<unsigned char> value = derOf(cert.get(), i2d_X509);

    // Dropped first so the listing reflects the card now, not an earlier read.
    dropCachedLists(token);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(token, &certs, &count) != 0)
        return fail(code::CERT_ENUMERATE, msg::IMPORT_ENUMERATE_CERTS);

    // eToken cards keep one certificate per key: the new one replaces those with its key.
    if (v_CardType == 4) {
        for (unsigned int i = 0; i < count; ++i)
            if (PKCS11_findCert_by_X509Cert(token, certs[i].x509, cert.get()) == 0)
                pkcs11_Del_cert(token, &certs[i]);
        // The deletions changed the card, so the lists are dropped and their errors discarded
        // before the key lookup.
        dropCachedLists(token);
        ERR_clear_error();
    }

    // A certificate with no matching private key on the card is refused, and nothing is stored.
    PKCS11_KEY_ENTRY* key = PKCS11_find_by_X509Cert(token, cert.get(), 1);
    if (key == nullptr)
        return fail(code::NO_PRIVATE_KEY, msg::IMPORT_FIND_PRIVATE_KEY);
    // A null label becomes empty and is then passed as null; a null id gives an empty id.
    std::string label = key->label != nullptr ? key->label : "";
    std::vector<unsigned char> keyId(key->id, key->id + (key->id != nullptr ? key->id_len : 0));
    // PKCS#11 requires CKA_SUBJECT of every X.509 certificate object, so both stores carry it.
    std::vector<unsigned char> subject = derOf(X509_get_subject_name(cert.get()), i2d_X509_NAME);
    std::vector<unsigned char> issuer = derOf(X509_get_issuer_name(cert.get()), i2d_X509_NAME);

    int r = 0;
    char text[80];
    // The MAC path needs more than three characters. Example: "AQID" decodes to 01 02 03; padded
    // to 50 bytes, it appends 01 02 03 00 00 00 00 00 to the DER.
    if (base64Mac != nullptr && std::strlen(base64Mac) > 3) {
        std::string mac;
        if (!decodeBase64(base64Mac, mac, MAX_MAC_BYTES))
            return fail(code::MISSING_INPUT, msg::INPUT_PARA);
        mac.resize(MAX_MAC_BYTES, '\0');
        value.insert(value.end(), mac.begin(), mac.begin() + CHECK_VALUE_SIZE);
        // Here the certificate object gets the key's id; in the branch below it gets the label's
        // bytes as its id.
        r = PKCS11_store_certificate2(token, value.data(), value.size(),
            label.empty() ? nullptr : label.c_str(), keyId.data(), keyId.size(), subject.data(),
            subject.size(), issuer.data(), issuer.size());
        std::snprintf(text, sizeof(text), msg::IMPORT_STORE_FORMAT, r);
    } else {
        // Card type 2 gets eight zero bytes after the DER where the MAC path puts the MAC.
        if (v_CardType == 2)
            value.resize(value.size() + CHECK_VALUE_SIZE, 0);
        r = PKCS11_store_certificate2(token, value.data(), value.size(),
            label.empty() ? nullptr : label.c_str(),
            reinterpret_cast<const unsigned char*>(label.data()), label.size(), subject.data(),
            subject.size(), issuer.data(), issuer.size());
        std::snprintf(text, sizeof(text), msg::IMPORT_STORE2_FORMAT, r);
    }
    // The store's message with its result number is recorded on success as well.
    setErrMsg(text);
    ERR_clear_error();
    int result = 0;
    // Example: 0x80006608 as an int is -2147457528, and the cast back to unsigned gives 0x80006608
    // again. These two results return their own codes after the lists are dropped; any other
    // non-zero result returns CERT_IMPORT at once.
    if (static_cast<unsigned long>(static_cast<unsigned int>(r)) == STORE_FULL_6608)
        result = code::IMPORT_STORE_6608;
    else if (static_cast<unsigned long>(static_cast<unsigned int>(r)) == STORE_FULL_6620)
        result = code::IMPORT_STORE_6620;
    else if (r != 0) {
        ErrorCode = code::CERT_IMPORT;
        return code::CERT_IMPORT;
    }
    dropCachedLists(token);
    ErrorCode = result;
    return result;
}

// ---- Maintenance -----------------------------------------------------------------------------

void interClearExpiedCert()
{
    beginOperation();
    if (loadcrypto != 1) {
        setError(code::NO_SLOT, msg::NO_INIT_CRYPTO);
        return;
    }
    if (slot == nullptr || slot->token == nullptr) {
        setError(code::NO_SLOT, msg::NO_SLOT);
        return;
    }
    PKCS11_TOKEN_ENTRY* token = slot->token;
    // Logged out, the card hides its private keys, and every certificate would look keyless.
    if (token->loginRequired && !PRIVSLOT(slot)->loggedIn) {
        setError(code::NO_PRIVATE_KEY, msg::NO_PRIVATE_KEY_OR_NO_LOGIN);
        return;
    }
    // The first pass deletes certificates with no key, and expired certificates together with
    // their key and public keys.
    dropCachedLists(token);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(token, &certs, &count) != 0) {
        fail(code::CERT_ENUMERATE, msg::SELECT_ENUMERATE_CERTS);
        return;
    }
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    for (unsigned int i = 0; i < count; ++i) {
        X509* x509 = certs[i].x509;
        // A certificate that did not parse, or whose key is not found, is deleted.
        PKCS11_KEY_ENTRY* key = x509 != nullptr ? PKCS11_find_by_X509Cert(token, x509, 1) : nullptr;
        if (key == nullptr) {
            pkcs11_Del_cert(token, &certs[i]);
            continue;
        }
        // Expired means notAfter strictly before now: a certificate whose notAfter is this very
        // second is kept.
        if (getTimeFromASN1(X509_get0_notAfter(x509)) < now) {
            // The modulus is read before the key is deleted, to find the public-key objects
            // afterwards.
            BnPtr modulus(keyModulus(key));
            pkcs11_Del_cert(token, &certs[i]);
            pkcs11_Del_key(token, key);
            deletePublicKeys(token, modulus.get());
        }
    }
    // Deletion failures are not reported; the queue is emptied.
    ERR_clear_error();

    // The second pass works on fresh lists that no longer hold what the first pass deleted.
    dropCachedLists(token);
    bool ok = false;
    std::vector<PKCS11_KEY_ENTRY*> keys = listKeys(token, ok);
    if (!ok || PKCS11_enumerate_certs(token, &certs, &count) != 0) {
        fail(code::CERT_ENUMERATE, msg::SELECT_ENUMERATE_CERTS);
        return;
    }
    // A key belongs to a certificate by its id or, for keys the card made without an id, by its
    // modulus: a certificate on the card never loses its key.
    for (PKCS11_KEY_ENTRY* key : keys) {
        // A key whose certificate the layer finds is kept without a modulus check.
        if (PKCS11_find_certificate(key) != nullptr)
            continue;
        BnPtr modulus(keyModulus(key));
        bool owned = false;
        // The search stops at the first certificate with an equal modulus; a key whose modulus
        // cannot be read is never owned and is deleted.
        for (unsigned int i = 0; !owned && modulus && i < count; ++i) {
            BnPtr certN(certs[i].x509 != nullptr
                    ? pkcs11_rsa_modulus(X509_get0_pubkey(certs[i].x509))
                    : nullptr);
            owned = certN && BN_cmp(certN.get(), modulus.get()) == 0;
        }
        if (!owned)
            pkcs11_Del_key(token, key);
    }
    dropCachedLists(token);
    ERR_clear_error();
}

int DelCert(int kind)
{
    beginOperation();
    if (slot == nullptr || slot->token == nullptr) {
        queueReason(PKCS11_NO_TOKEN_AVAILABLE);
        return failWithQueuedError(code::NO_CERT);
    }
    PKCS11_TOKEN_ENTRY* token = slot->token;
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(token, &certs, &count) != 0)
        return failWithQueuedError(code::CERT_LISTING);
    PKCS11_CERT_ENTRY* found = nullptr;
    // The last certificate whose id starts with the byte kind is taken; certificates without an id
    // never match.
    for (unsigned int i = 0; i < count; ++i)
        if (certs[i].id != nullptr && certs[i].id_len > 0 && certs[i].id[0] == kind)
            found = &certs[i];
    if (found == nullptr) {
        queueReason(PKCS11_NO_CERT_AVAILABLE);
        return failWithQueuedError(code::DELETE_NO_CERT);
    }
    // Only a successful deletion drops the cached lists.
    if (pkcs11_Del_cert(token, found) != 0)
        return failWithQueuedError(code::DELETE_REFUSED);
    dropCachedLists(token);
    return 0;
}

char* inter_GetBasicData()
{
    beginOperation();
    // Zero-filled, so the text stays terminated where the data is shorter than the buffer; null is
    // returned only when this allocation fails.
    auto* text = static_cast<char*>(std::calloc(BASIC_DATA_SIZE, 1));
    if (text == nullptr)
        return nullptr;
    if (slot == nullptr || slot->token == nullptr) {
        queueReason(PKCS11_NO_TOKEN_AVAILABLE);
        failWithQueuedError(code::NO_CERT);
        // Without a token the empty buffer is still returned, with the error recorded; the caller
        // frees it in both cases.
        return text;
    }
    // The lookup's result is ignored and its errors cleared; the buffer is returned either way.
    PKCS11_find_Data_by_label(slot->token, "BasicData", reinterpret_cast<unsigned char*>(text));
    ERR_clear_error();
    return text;
}

} // namespace velk
