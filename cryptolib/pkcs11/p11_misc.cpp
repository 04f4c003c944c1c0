// Memory helpers of the PKCS#11 layer and the error texts it registers with OpenSSL.
#include "pkcs11/p11_internal.hpp"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

// Returns zero-filled memory from OpenSSL's allocator, to be released with OPENSSL_free. Callers
// here rely on the zero fill: a slot array whose unset pointers must read as null when a
// half-built entry is released, or a token state whose fields that are not set explicitly start at
// zero.
void* pkcs11_malloc(size_t size)
{
    void* p = OPENSSL_zalloc(size);
    return p;
}

// Turns a fixed-width PKCS#11 text field, which is padded with blanks and has no terminator, into
// a NUL-terminated copy without the trailing blanks. For a 32-byte field holding three letters and
// 29 blanks, the loop stops at size 3 and 4 bytes are allocated. An all-blank field gives a copy
// of length 0. Returns nullptr when allocation fails; the copy is freed with OPENSSL_free.
char* pkcs11_strdup(const char* field, size_t size)
{
    // Only trailing blanks are removed; leading and inner blanks stay as they are.
    while (size > 0 && field[size - 1] == ' ')
        --size;
    char* text = static_cast<char*>(OPENSSL_malloc(size + 1));
    if (text == nullptr)
        return nullptr;
    memcpy(text, field, size);
    text[size] = '\0';
    return text;
}

// Copies size bytes into memory from the C allocator, so the result is released with free rather
// than OPENSSL_free. A zero size still asks for one byte and reads nothing from data, so a
// successful call always returns a non-null pointer; nullptr means allocation failed.
void* memdup(const void* data, size_t size)
{
    void* copy = malloc(size > 0 ? size : 1);
    if (copy != nullptr && size > 0)
        memcpy(copy, data, size);
    return copy;
}

int test(int value)
{
    return value;
}

namespace {

// Pairs a function code from the layer's header with the name recorded as the function of an error
// entry.
struct FunctionName
{
    int code;
    const char* name;
};

// Function codes and their names; OpenSSL 3 no longer packs a function code into the error number,
// so the name travels as the entry's function field instead.
constexpr FunctionName FUNCTION_NAMES[] = {
    { PKCS11_F_PKCS11_CTX_LOAD, "PKCS11_CTX_load" },
    { PKCS11_F_PKCS11_ENUM_SLOTS, "PKCS11_enum_slots" },
    { PKCS11_F_PKCS11_CHECK_TOKEN, "PKCS11_check_token" },
    { PKCS11_F_PKCS11_OPEN_SESSION, "PKCS11_open_session" },
    { PKCS11_F_PKCS11_LOGIN, "PKCS11_login" },
    { PKCS11_F_PKCS11_ENUM_KEYS, "PKCS11_enum_keys" },
    { PKCS11_F_PKCS11_GET_KEY, "PKCS11_get_key" },
    { PKCS11_F_PKCS11_RSA_DECRYPT, "PKCS11_rsa_decrypt" },
    { PKCS11_F_PKCS11_RSA_ENCRYPT, "PKCS11_rsa_encrypt" },
    { PKCS11_F_PKCS11_RSA_SIGN, "PKCS11_rsa_sign" },
    { PKCS11_F_PKCS11_RSA_VERIFY, "PKCS11_rsa_verify" },
    { PKCS11_F_PKCS11_ENUM_CERTS, "PKCS11_enum_certs" },
    { PKCS11_F_PKCS11_INIT_TOKEN, "PKCS11_init_token" },
    { PKCS11_F_PKCS11_INIT_PIN, "PKCS11_init_pin" },
    { PKCS11_F_PKCS11_LOGOUT, "PKCS11_logout" },
    { PKCS11_F_PKCS11_STORE_PRIVATE_KEY, "PKCS11_store_private_key" },
    { PKCS11_F_PKCS11_GENERATE_KEY, "PKCS11_generate_key" },
    { PKCS11_F_PKCS11_STORE_PUBLIC_KEY, "PKCS11_store_public_key" },
    { PKCS11_F_PKCS11_STORE_CERTIFICATE, "PKCS11_store_certificate" },
    { PKCS11_F_PKCS11_CHANGE_PIN, "PKCS11_change_pin" },
    { PKCS11_F_PKCS11_GETATTR, "PKCS11_get_attribute" },
};

// Builds a reason entry with the library and function parts left at 0. ERR_load_strings ORs the
// library code into each entry's key when the table is loaded under ERR_LIB_PKCS11, so the reason
// entries need not repeat it.
#define PKCS11_REASON(r, text)                                                                     \
    {                                                                                              \
        ERR_PACK(0, 0, (r)), text                                                                  \
    }

// Names the library itself; its key carries only the library code. The {0, nullptr} entry ends the
// table.
ERR_STRING_DATA PKCS11_str_library[] = {
    { ERR_PACK(ERR_LIB_PKCS11, 0, 0), "PKCS11 library" },
    { 0, nullptr },
};

// Reason texts for the layer's own codes and for CK_RV values, which pkcs11_error passes on as
// reasons. Entries are matched by their packed key, and loading stops at the first entry whose key
// is 0.
ERR_STRING_DATA PKCS11_str_reasons[] = {
    PKCS11_REASON(PKCS11_LOAD_MODULE_ERROR, "Unable to load PKCS#11 module"),
    PKCS11_REASON(PKCS11_MODULE_LOADED_ERROR, "Already loaded module for PKCS11 context"),
    PKCS11_REASON(PKCS11_SYMBOL_NOT_FOUND_ERROR, "Symbol not found in PKCS#11 module"),
    PKCS11_REASON(PKCS11_NOT_SUPPORTED, "Not supported"),
    PKCS11_REASON(PKCS11_NO_SESSION, "No session open"),
    PKCS11_REASON(PKCS11_NO_TOKEN_AVAILABLE, "no token available"),
    PKCS11_REASON(PKCS11_X509_REQ_NEW_ERROR, "X509_REQ_NEW Error"),
    PKCS11_REASON(PKCS11_NO_CERT_AVAILABLE, "no cert available"),
    PKCS11_REASON(PKCS11_NO_TOKEN_AVAILABLE2, "no token available"),
    PKCS11_REASON(PKCS11_NO_ENUM_SLOTS, "no enum slots"),
    PKCS11_REASON(PKCS11_NO_INIT_LIBRARY, "No init library"),
    PKCS11_REASON(PKCS11_X509_CERT_INVALID, "x509 cert invalid."),
    PKCS11_REASON(CKR_CANCEL, "Cancel"),
    PKCS11_REASON(CKR_HOST_MEMORY, "Host memory error"),
    PKCS11_REASON(CKR_SLOT_ID_INVALID, "Invalid slot ID"),
    PKCS11_REASON(CKR_GENERAL_ERROR, "General Error"),
    PKCS11_REASON(CKR_FUNCTION_FAILED, "Function failed"),
    PKCS11_REASON(CKR_ARGUMENTS_BAD, "Invalid arguments"),
    PKCS11_REASON(CKR_NO_EVENT, "No event"),
    PKCS11_REASON(CKR_NEED_TO_CREATE_THREADS, "Need to create threads"),
    PKCS11_REASON(CKR_CANT_LOCK, "Cannott lock"),
    PKCS11_REASON(CKR_ATTRIBUTE_READ_ONLY, "Attribute read only"),
    PKCS11_REASON(CKR_ATTRIBUTE_SENSITIVE, "Attribute sensitive"),
    PKCS11_REASON(CKR_ATTRIBUTE_TYPE_INVALID, "Attribute type invalid"),
    PKCS11_REASON(CKR_ATTRIBUTE_VALUE_INVALID, "Attribute value invalid"),
    PKCS11_REASON(CKR_DATA_INVALID, "Data invalid"),
    PKCS11_REASON(CKR_DATA_LEN_RANGE, "Data len range"),
    PKCS11_REASON(CKR_DEVICE_ERROR, "Device error"),
    PKCS11_REASON(CKR_DEVICE_MEMORY, "Device memory"),
    PKCS11_REASON(CKR_DEVICE_REMOVED, "Device removed"),
    PKCS11_REASON(CKR_ENCRYPTED_DATA_INVALID, "Encrypted data invalid"),
    PKCS11_REASON(CKR_ENCRYPTED_DATA_LEN_RANGE, "Encrypted data len range"),
    PKCS11_REASON(CKR_FUNCTION_CANCELED, "Function canceled"),
    PKCS11_REASON(CKR_FUNCTION_NOT_PARALLEL, "Function not parallel"),
    PKCS11_REASON(CKR_FUNCTION_NOT_SUPPORTED, "Function not supported"),
    PKCS11_REASON(CKR_KEY_HANDLE_INVALID, "Key handle invalid"),
    PKCS11_REASON(CKR_KEY_SIZE_RANGE, "Key size range"),
    PKCS11_REASON(CKR_KEY_TYPE_INCONSISTENT, "Key type inconsistent"),
    PKCS11_REASON(CKR_KEY_NOT_NEEDED, "Key not needed"),
    PKCS11_REASON(CKR_KEY_CHANGED, "Key changed"),
    PKCS11_REASON(CKR_KEY_NEEDED, "Key needed"),
    PKCS11_REASON(CKR_KEY_INDIGESTIBLE, "Key indigestible"),
    PKCS11_REASON(CKR_KEY_FUNCTION_NOT_PERMITTED, "Key function not permitted"),
    PKCS11_REASON(CKR_KEY_NOT_WRAPPABLE, "Key not wrappable"),
    PKCS11_REASON(CKR_KEY_UNEXTRACTABLE, "Key unextractable"),
    PKCS11_REASON(CKR_MECHANISM_INVALID, "Mechanism invalid"),
    PKCS11_REASON(CKR_MECHANISM_PARAM_INVALID, "Mechanism param invalid"),
    PKCS11_REASON(CKR_OBJECT_HANDLE_INVALID, "Object handle invalid"),
    PKCS11_REASON(CKR_OPERATION_ACTIVE, "Operation active"),
    PKCS11_REASON(CKR_OPERATION_NOT_INITIALIZED, "Operation not initialized"),
    PKCS11_REASON(CKR_PIN_INCORRECT, "PIN incorrect"),
    PKCS11_REASON(CKR_PIN_INVALID, "PIN invalid"),
    PKCS11_REASON(CKR_PIN_LEN_RANGE, "Invalid PIN length"),
    PKCS11_REASON(CKR_PIN_EXPIRED, "PIN expired"),
    PKCS11_REASON(CKR_PIN_LOCKED, "PIN locked"),
    PKCS11_REASON(CKR_SESSION_CLOSED, "Session closed"),
    PKCS11_REASON(CKR_SESSION_COUNT, "Session count"),
    PKCS11_REASON(CKR_SESSION_HANDLE_INVALID, "Session handle invalid"),
    PKCS11_REASON(CKR_SESSION_PARALLEL_NOT_SUPPORTED, "Session parallel not supported"),
    PKCS11_REASON(CKR_SESSION_READ_ONLY, "Session read only"),
    PKCS11_REASON(CKR_SESSION_EXISTS, "Session exists"),
    PKCS11_REASON(CKR_SESSION_READ_ONLY_EXISTS, "Read-only session exists"),
    PKCS11_REASON(CKR_SESSION_READ_WRITE_SO_EXISTS, "Read/write SO session exists"),
    PKCS11_REASON(CKR_SIGNATURE_INVALID, "Signature invalid"),
    PKCS11_REASON(CKR_SIGNATURE_LEN_RANGE, "Signature len range"),
    PKCS11_REASON(CKR_TEMPLATE_INCOMPLETE, "Incomplete template"),
    PKCS11_REASON(CKR_TEMPLATE_INCONSISTENT, "Inconsistent template"),
    PKCS11_REASON(CKR_TOKEN_NOT_PRESENT, "No PKCS#11 token present"),
    PKCS11_REASON(CKR_TOKEN_NOT_RECOGNIZED, "PKCS#11 token not recognized"),
    PKCS11_REASON(CKR_TOKEN_WRITE_PROTECTED, "Token write protected"),
    PKCS11_REASON(CKR_UNWRAPPING_KEY_HANDLE_INVALID, "Unwrapping key handle invalid"),
    PKCS11_REASON(CKR_UNWRAPPING_KEY_SIZE_RANGE, "Unwrapping key size range"),
    PKCS11_REASON(CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT, "Unwrapping key type inconsistent"),
    PKCS11_REASON(CKR_USER_ALREADY_LOGGED_IN, "User already logged in"),
    PKCS11_REASON(CKR_USER_NOT_LOGGED_IN, "User not logged in"),
    PKCS11_REASON(CKR_USER_PIN_NOT_INITIALIZED, "User pin not initialized"),
    PKCS11_REASON(CKR_USER_TYPE_INVALID, "User type invalid"),
    PKCS11_REASON(CKR_USER_ANOTHER_ALREADY_LOGGED_IN, "User another is already logged in"),
    PKCS11_REASON(CKR_USER_TOO_MANY_TYPES, "User too many types"),
    PKCS11_REASON(CKR_WRAPPED_KEY_INVALID, "Wrapped key invalid"),
    PKCS11_REASON(CKR_WRAPPED_KEY_LEN_RANGE, "Wrapped key len range"),
    PKCS11_REASON(CKR_WRAPPING_KEY_HANDLE_INVALID, "Wrapping key handle invalid"),
    PKCS11_REASON(CKR_WRAPPING_KEY_SIZE_RANGE, "Wrapping key size range"),
    PKCS11_REASON(CKR_WRAPPING_KEY_TYPE_INCONSISTENT, "Wrapping key type inconsistent"),
    PKCS11_REASON(CKR_RANDOM_SEED_NOT_SUPPORTED, "Random seed not supported"),
    PKCS11_REASON(CKR_RANDOM_NO_RNG, "Random no rng"),
    PKCS11_REASON(CKR_DOMAIN_PARAMS_INVALID, "Domain params invalid"),
    PKCS11_REASON(CKR_BUFFER_TOO_SMALL, "Buffer too small"),
    PKCS11_REASON(CKR_SAVED_STATE_INVALID, "Saved state invalid"),
    PKCS11_REASON(CKR_INFORMATION_SENSITIVE, "Information sensitive"),
    PKCS11_REASON(CKR_STATE_UNSAVEABLE, "State unsaveable"),
    PKCS11_REASON(CKR_CRYPTOKI_NOT_INITIALIZED, "Cryptoki not initialized"),
    PKCS11_REASON(CKR_CRYPTOKI_ALREADY_INITIALIZED, "Cryptoki already initialized"),
    PKCS11_REASON(CKR_MUTEX_BAD, "Mutex bad"),
    PKCS11_REASON(CKR_MUTEX_NOT_LOCKED, "Mutex not locked"),
    // CKR_VENDOR_DEFINED (0x80000000) has no entry: its reason field packs to 0, which is the key
    // of the library's own name, and registering it would rename the library.
    { 0, nullptr },
};

// Set before the tables are loaded, so later calls return without loading them again.
bool stringsLoaded = false;

// Searches FUNCTION_NAMES linearly for the name recorded with an error. A code with no entry
// yields a string literal rather than nullptr, so ERR_set_debug always gets a valid pointer.
const char* functionName(int code)
{
    for (const auto& f : FUNCTION_NAMES) {
        if (f.code == code)
            return f.name;
    }
    return "";
}

} // namespace

// Registers the library name and the reason texts with OpenSSL's error tables, so errors from this
// layer print as text instead of bare numbers.
void ERR_load_PKCS11_strings(void)
{
    if (stringsLoaded)
        return;
    stringsLoaded = true;
    // The library entry is loaded under library 0 because its key already holds ERR_LIB_PKCS11.
    // The reasons are loaded under ERR_LIB_PKCS11 so that each key gains the library code.
    ERR_load_strings(0, PKCS11_str_library);
    ERR_load_strings(ERR_LIB_PKCS11, PKCS11_str_reasons);
}

// Records one error on OpenSSL's per-thread error queue. The file, line and function name go to
// the debug fields, and the library and reason make up the error number. The function code is only
// used to look up a name and does not enter the error number.
void pkcs11_error(int function, unsigned long reason, const char* file, int line)
{
    // ERR_new must come first: it opens the record that ERR_set_debug and ERR_set_error then fill
    // in.
    ERR_new();
    ERR_set_debug(file, line, functionName(function));
    // The packing keeps the low 23 bits of the reason, so a module's CK_RV stays readable in the
    // low 12 bits of the error number.
    ERR_set_error(ERR_LIB_PKCS11, static_cast<int>(reason & ERR_REASON_MASK), nullptr);
}
