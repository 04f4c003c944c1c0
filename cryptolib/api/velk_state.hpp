#pragma once

// Library-wide state of VELKCryptolib: the token mode, the result buffers that the exported getters
// hand out, the two levels of error state and the table of the library's codes and messages.
// Everything here exists once per process and is unguarded: the library serves one caller thread.

#include <cstddef>
#include <cstdint>

// The current certificate selection (a private-key object and a certificate object of the PKCS#11
// layer); the selection unit defines it.
struct CertSelection;

namespace velk {

// ---- Sizes -----------------------------------------------------------------------------------

inline constexpr std::size_t TEXT_BUFFER_SIZE = 1024;
inline constexpr std::size_t CERT_BUFFER_SIZE = 2048;
// The largest certificate the library parses, as DER bytes (what a token lists and a Base64
// parser decodes).
inline constexpr std::size_t MAX_CERT_DER = 4096;
// Room for any text drawn from one such certificate, so that none is ever cut: the hex of all its
// bytes with "00" in front, its Base64 (5464 characters) even with a line break every 64
// characters, any name, attribute or key within it.
inline constexpr std::size_t CERT_TEXT_SIZE = 2 * MAX_CERT_DER + 3;
inline constexpr std::size_t CHT_TEXT_SIZE = CERT_TEXT_SIZE;
inline constexpr std::size_t CHT_ENTRY_COUNT = 3;
inline constexpr std::size_t errorMsgLen = 4096;

// One subject directory attribute of the last parsed certificate: an object identifier in dotted
// form and its value.
struct CHT_DSA_st
{
    char type[CHT_TEXT_SIZE];
    char value[CHT_TEXT_SIZE];
};

// ---- Mode and token state --------------------------------------------------------------------

inline constexpr int TOKEN_TYPE_PKCS12 = 1;

extern int v_TokenType; // 1 = PKCS#12 file, anything else = PKCS#11 module (initial 2)
extern char v_pkcs11name[TEXT_BUFFER_SIZE]; // comma-separated module paths
extern int v_CardType; // 1 HiCOS, 2 VELK, 3 other, 4 eToken; 0 until a card status call
extern CertSelection* v_setectCert; // none, or the current selection
extern unsigned int CertCount;

// ---- Selected certificate --------------------------------------------------------------------

extern char base64Cert[CERT_TEXT_SIZE];
extern char retSubject[CERT_TEXT_SIZE];
extern char retIssuer[CERT_TEXT_SIZE];
extern char retSerial[CERT_TEXT_SIZE];
extern char retNotbefore[TEXT_BUFFER_SIZE];
extern char retNotafter[TEXT_BUFFER_SIZE];
extern char retPublicKey[CERT_TEXT_SIZE];
extern char commonName[CERT_TEXT_SIZE];
extern char retCertFinger[TEXT_BUFFER_SIZE];
extern int retVersion;

// ---- Verified or parsed certificate ----------------------------------------------------------

extern char VerifiedCertB64[CERT_TEXT_SIZE];
extern char VerifiedCertSerial[CERT_TEXT_SIZE];
extern char VerifiedCertSubject[CERT_TEXT_SIZE];
extern char VerifiedCertIssuer[CERT_TEXT_SIZE];
extern char VerifiedCertNotBefore[TEXT_BUFFER_SIZE];
extern char VerifiedCertNotAfter[TEXT_BUFFER_SIZE];
extern char VerifiedcommonName[CERT_TEXT_SIZE];
extern char VerifiedPublicKey[CERT_TEXT_SIZE];
extern int VerifiedVersion;
extern char* VerifiedContent; // Base64 of the signed content

// Three entries, allocated zero-filled when the token type is set.
extern CHT_DSA_st* cht_dsa;

// ---- Operation results held by pointer (null until the first success) ------------------------
// Each is allocated with malloc (as is cht_dsa, with calloc) and released when replaced.

extern char* PKCS7SignedData;
extern char* PKCS1SignedData;
extern char* CertEncryptedData;
extern char* HashedData;
extern char* SymEncryptedData;
extern char* SymDecryptedData;

// ---- Other fixed buffers ---------------------------------------------------------------------

extern char OutBase64CSR[CERT_BUFFER_SIZE];
extern char OutBase64MAC[200];
extern char VELKCardSN[256];
extern char VELKCardType[256];
extern char m_PfxPath[TEXT_BUFFER_SIZE];

// ---- Error state -----------------------------------------------------------------------------

// Operation level: written by every token operation.
extern std::int64_t ErrorCode;
extern char errorMsg[errorMsgLen];

// API level: what VELK_GetErrorCode and VELK_GetErrorMsg report; the exported functions copy the
// operation level into it.
namespace api {
    extern int ErrorCode;
    extern char ErrorMsg[TEXT_BUFFER_SIZE];
}

// Copies a whole text into a fixed buffer; false, with the buffer emptied, when it does not fit
// (nothing is ever cut). A null text gives "".
bool copyWhole(char* dst, std::size_t dstSize, const char* text);

template <std::size_t N> bool copyWhole(char (&dst)[N], const char* text)
{
    return copyWhole(dst, N, text);
}

// Copies text into a fixed buffer, cut to the buffer's size minus one; a null text gives "".
void copyCut(char* dst, std::size_t dstSize, const char* text);

template <std::size_t N> void copyCut(char (&dst)[N], const char* text)
{
    copyCut(dst, N, text);
}

// The last step of every exported call: the operation's message becomes the API message.
void copyErrorMsgToApi();

// Puts every variable back to its load-time value (the tests use it between cases). Texts held by
// pointer are released.
void resetLibraryState();

// ---- Codes -----------------------------------------------------------------------------------
// 0x80xx are token and file conditions, 0x90xx operation failures.

namespace code {
    inline constexpr int SUCCESS = 0;
    inline constexpr int NO_CARD_IN_PKCS12_MODE = 2;
    inline constexpr int BASE64_BUFFER_TOO_SMALL = 16;
    inline constexpr int BASE64_INVALID_CHARACTER = 18;
    inline constexpr int NO_PKCS11_DRIVER = 8001;

    inline constexpr int NO_CERT = 0x8001;
    inline constexpr int NO_PRIVATE_KEY = 0x8002;
    inline constexpr int NO_RECIPIENT_KEY = 0x8004;
    inline constexpr int DELETE_REFUSED = 0x800E;
    inline constexpr int CERT_ENCRYPT_INPUT = 0x8012;
    inline constexpr int NOT_PKCS7 = 0x8014;
    inline constexpr int CERT_LISTING = 0x8015;
    inline constexpr int RECIPIENT_NO_CERT = 0x8016;
    inline constexpr int RECIPIENT_NO_KEY_OBJECT = 0x8017;
    inline constexpr int DELETE_NO_CERT = 0x801A;
    inline constexpr int NO_INIT_LIBRARY = 0x8024;
    inline constexpr int RANDOM_FAILED = 0x8025;
    inline constexpr int INIT_PIN_NO_INPUT = 0x8026;
    inline constexpr int INIT_PIN_FAILED = 0x8027;
    inline constexpr int PKCS12_FILE = 0x8064;
    inline constexpr int PKCS12_PWD_NULL = 0x8065;
    inline constexpr int PKCS12_PARSE = 0x8066;
    inline constexpr int PKCS12_PIN = 0x8067;
    inline constexpr int PKCS12_NO_CERT = 0x806D;
    inline constexpr int PKCS12_SERIAL_MISMATCH = 0x806E;
    inline constexpr int PKCS12_NO_KEY = 0x806F;
    inline constexpr int PKCS12_UNWRAP = 0x8070;
    inline constexpr int PKCS12_UNWRAP_FORMAT = 0x8071;

    inline constexpr int NO_TOKEN = 0x9000;
    inline constexpr int PKCS7_SIGN = 0x9001;
    inline constexpr int MODULE_INIT = 0x9002;
    inline constexpr int SLOT_LISTING = 0x9004;
    inline constexpr int TOKEN_CHOICE = 0x9005;
    inline constexpr int LOGIN = 0x9006;
    inline constexpr int LOGOUT = 0x9007;
    inline constexpr int CERT_SERIAL_LIST = 0x9008;
    inline constexpr int CERT_BY_ID = 0x9009;
    inline constexpr int SESSION_KEY_GENERATE = 0x900A;
    inline constexpr int SYM_ENCRYPT = 0x900B;
    inline constexpr int SYM_DECRYPT = 0x900C;
    inline constexpr int SESSION_KEY_WRAP = 0x900D;
    inline constexpr int SESSION_KEY_UNWRAP = 0x900E;
    inline constexpr int PKCS7_VERIFY = 0x900F;
    inline constexpr int CERT_PARSE = 0x9010;
    inline constexpr int PIN_LOCKED = 0x9020;
    inline constexpr int PIN_INCORRECT = 0x9021;
    inline constexpr int NO_SLOT = 0x9022;
    inline constexpr int CERT_ENUMERATE = 0x9023;
    inline constexpr int MISSING_INPUT = 0x9024;
    inline constexpr int PKCS1_SIGN = 0x9025;
    inline constexpr int CERT_REQUEST = 0x9030;
    inline constexpr int CERT_IMPORT = 0x9031;
    inline constexpr int VELK_PKI_CARD_NO = 0x9032;
    inline constexpr int TOKEN_SERIAL = 0x9033;
    inline constexpr int PIN_CHANGE = 0x9034;
    inline constexpr int IMPORT_STORE_6608 = 0x9052; // the token's store answered 0x80006608
    inline constexpr int IMPORT_STORE_6620 = 0x9053; // the token's store answered 0x80006620
}

// ---- Messages --------------------------------------------------------------------------------
// Fixed texts of the interface, grouped by the code that carries them. Rows whose message is the
// crypto library's error text have no entry here.

namespace msg {
    // 8001; %s is the first module path that cannot be loaded.
    inline constexpr char NO_PKCS11_DRIVER_FORMAT[] = "No %s Pkcs11 driver!";

    // 0x8001
    inline constexpr char NO_CERT[] = "No Cert!!";
    inline constexpr char NO_CERT_OR_NO_PRIVATE_KEY[] = "No Cert or No PriveateKey!!";

    // 0x8002
    inline constexpr char NO_PRIVATE_KEY_OR_NO_LOGIN[] = "No privateKey or No login!!";
    inline constexpr char NO_PRIVATE_KEY[] = "No privateKey!!";
    inline constexpr char IMPORT_FIND_PRIVATE_KEY[] = "ImportCert Find PrivateKey Error!!";
    inline constexpr char PKCS10_FIND_PRIVATE_KEY[] = "MakePkcs10 Find PrivateKey Error";
    inline constexpr char PKCS10_GET_PRIVATE_KEY[] = "MakePkcs10 Get Pkcs11PrivateKey Error";
    inline constexpr char PKCS10_GET_PUBLIC_KEY[] = "MakePkcs10 Get PublicKey Value Error";

    // 0x8012
    inline constexpr char D2I_X509[] = "openssl d2i_X509 error!!"; // also 0x900D, 0x9010
    inline constexpr char PKCS7_NEW_LOWER[] = "openssl PKCS7_new error!!";

    // 0x8064 to 0x806F
    inline constexpr char PKCS12_FILE[] = "PKCS12 File Error!";
    inline constexpr char PKCS12_FILE_PATH[] = "PKCS12 File Path Error!";
    inline constexpr char PKCS12_PWD_NULL[] = "PKCS12 PWD is NULL Error!";
    inline constexpr char PKCS12_PARSE[] = "PKCS12 Parse Error!";
    inline constexpr char PKCS12_PIN[] = "PKCS12 PINCode Error!";
    inline constexpr char PKCS12_NO_CERT[] = "No PKCS12 Cert!";
    inline constexpr char PKCS12_NO_CERT_2[] = "no pkcs12Cert_NoCert!!";
    inline constexpr char PKCS12_NO_KEY[] = "no pkcs12Cert_NoKey!!";

    // 0x9000
    inline constexpr char NO_TOKEN[] = "No Token!";

    // 0x9001
    inline constexpr char CRYPTO_PKCS7_NEW[] = "Crypto Lib Error (PKCS7_new)!!";
    inline constexpr char CRYPTO_PKCS7_NEW_2[] = "Crypto Lib Error(PKCS7_new)!!";
    inline constexpr char CRYPTO_PKCS7_DATA_FINAL[] = "Crypto Lib Error(PKCS7_dataFinal)!!";
    inline constexpr char PKCS7_NEW[] = "openssl PKCS7_new Error!!";
    inline constexpr char PKCS7_SET_TYPE[] = "openssl PKCS7_set_type Error!!";
    inline constexpr char PKCS7_ADD_SIGNATURE[] = "openssl PKCS7_add_signature Error!!";
    inline constexpr char PKCS7_ADD_CERTIFICATE[] = "openssl PKCS7_add_certificate Error!!";
    inline constexpr char PKCS7_DATA_INIT[] = "openssl PKCS7_dataInit Error!!";
    inline constexpr char BIO_WRITE[] = "openssl BIO_write Error!!";
    inline constexpr char BIO_FLUSH[] = "openssl BIO_flush Error!!";
    inline constexpr char PKCS7_DATA_FINAL[] = "openssl PKCS7_dataFinal Error!!";
    // the enumerating variant of PKCS#7 signing
    inline constexpr char NO_SIGNDATA[] = "no signdata!!"; // also 0x9024
    inline constexpr char NO_SIGNDATA_SIZE[] = "no signdataSize!!"; // also 0x9024
    inline constexpr char NO_CERT_LOWER[] = "no cert!!"; // also 0x9009
    inline constexpr char NO_SIGN_KEY_USAGE[] = "no Sign KeyUsage!!";
    inline constexpr char NO_PRIVATE_KEY_OR_NO_LOGIN_LOWER[] = "no privateKey or no login!!";
    inline constexpr char NO_PRIVATE_KEY_LOWER[] = "no privateKey!!";

    // 0x9002
    inline constexpr char NO_PKCS11_DRIVER_LOWER[] = "no pkcs11 driver!!";
    inline constexpr char CTX_NEW[] = "create PKCS11_CTX_new Error!!";
    inline constexpr char CTX_LOAD[] = "create PKCS11_CTX_load Error!!";

    // 0x9004, 0x9005
    inline constexpr char PARA_P[] = "para p error!!";
    inline constexpr char NO_LOAD_CTX[] = "no load CTX!!"; // also 0x9034
    inline constexpr char NO_TOKEN_LOWER[] = "no token!!";
    inline constexpr char NO_PARA_SLOT_DATA[] = "no para slot data!!";
    inline constexpr char NO_LOAD_SLOTS[] = "no load slots!!";

    // 0x900A to 0x900C
    inline constexpr char RAND_BYTES[] = "openssl RAND_bytes error!!";
    inline constexpr char ENCRYPT_INIT[] = "openssl EVP_EncryptInit_ex error!!";
    inline constexpr char ENCRYPT_UPDATE[] = "openssl EVP_EncryptUpdate error!!";
    inline constexpr char ENCRYPT_FINAL[] = "openssl EVP_EncryptFinal_ex error!!";
    inline constexpr char DECRYPT_INIT[] = "openssl EVP_DecryptInit_ex error!!";
    inline constexpr char DECRYPT_UPDATE[] = "openssl EVP_DecryptUpdate error!!";
    inline constexpr char DECRYPT_FINAL[] = "openssl EVP_DecryptFinal_ex error!!";

    // 0x900D
    inline constexpr char NO_BASE64_X509_ERROR[] = "no base64X509 error!!";
    inline constexpr char NO_KEY_ENCIPHERMENT[] = "no KeyEncipherment KeyUsage!!";
    inline constexpr char X509_GET_PUBKEY[] = "openssl X509_get_pubkey error!!";
    inline constexpr char PKEY_ENCRYPT[] = "openssl EVP_PKEY_encrypt error!!";

    // 0x900E
    inline constexpr char NO_INPUT_DATA[] = "no input data error!!";
    inline constexpr char NO_SLOT_ERROR_LOWER[] = "no slot error!!";
    inline constexpr char NUMERATE_CERTS[] = "numerate_certs error!!";
    inline constexpr char NO_PRIVATE_KEY_ERROR[] = "no privateKey error!!";

    // 0x900F
    inline constexpr char D2I_CA_CERT[] = "d2i_X509 ucax509Cert error!!";
    inline constexpr char D2I_PKCS7[] = "openssl d2i_PKCS7 error!!";
    inline constexpr char GET_SIGNER_INFO[] = "openssl PKCS7_get_signer_info error!!";
    inline constexpr char SIGNER_INFO_NUM[] = "openssl sk_PKCS7_SIGNER_INFO_num error!!";
    inline constexpr char PKCS7_DATA_DECODE[] = "openssl PKCS7_dataDecode error!!";
    inline constexpr char VERIFY[] = "verify error!!";

    // 0x9010
    inline constexpr char INPUT_BASE64_X509[] = "input base64X509 data error!!";
    // A text of the certificate too long for the buffer that hands it out.
    inline constexpr char CERT_TEXT_TOO_LONG[] = "certificate text too long error!!";

    // 0x9020, 0x9021
    inline constexpr char PIN_LOCKED[] = "PINCode Lock!!";
    inline constexpr char PIN_INCORRECT[] = "PINCode Error!!";

    // 0x9022
    inline constexpr char NO_INIT_CRYPTO[] = "No init crypto!!"; // also 0x9001, 0x900D, 0x900E
    inline constexpr char NO_SLOT[] = "no slot!!"; // also 0x9001, 0x9008, 0x9009
    inline constexpr char NO_SLOT_ERROR[] = "no slot Error!!";
    inline constexpr char NO_SLOT_ERROR_CAPITAL[] = "No Slot Error!!";

    // 0x9023
    inline constexpr char SELECT_ENUMERATE_CERTS[] = "SelectCert enumerate_certs Error!!";
    inline constexpr char IMPORT_X509_CERT[] = "importCert X509Cert Error!!";
    inline constexpr char IMPORT_ENUMERATE_CERTS[] = "importCert enumerate_certs Error!!";

    // 0x9024
    inline constexpr char NO_HASH_DATA[] = "no hash data!!";
    inline constexpr char NO_HASH_DATA_SIZE[] = "no hash data Size!!";
    inline constexpr char NO_ENCRYPT_DATA[] = "no encrypt data!!";
    inline constexpr char NO_DECRYPT_DATA[] = "no decrypt data!!";
    inline constexpr char NO_PARA[] = "no para!!";
    inline constexpr char NO_PARA_LOGIN_PWD[] = "no para login pwd!!";
    inline constexpr char INPUT_PARA[] = "input para error!!";
    inline constexpr char INPUT_SRC_DATA[] = "input src data error!!";
    inline constexpr char INPUT_BASE64_P7_SIGNDATA[] = "input base64p7signdata error!!";
    inline constexpr char NO_BASE64_X509[] = "no base64X509 Error!!";
    inline constexpr char PKCS10_KEY_SIZE[] = "MakePkcs10 KeySize Error!!";
    inline constexpr char PKCS10_CN[] = "MakePkcs10 CN Error!!";

    // 0x9025
    inline constexpr char SIGN_FINAL[] = "openssl EVP_SignFinal Error!!";
    inline constexpr char PKCS1_SIGN[] = "PKCS1Sign openssl PKCS11_sign Error!!";

    // 0x9030; %d is the layer's result
    inline constexpr char PKCS10_GENERATE_KEY_FORMAT[]
        = "MakePkcs10 PKCS11_generateRSAKey Error=%d";
    inline constexpr char PKCS10_REQ_NEW[] = "MakePkcs10 X509_REQ_new Error";
    inline constexpr char PKCS10_REQ_SIGN[] = "MakePkcs10 X509_REQ_sign Error";

    // 0x9031; %d is the layer's result
    inline constexpr char IMPORT_STORE_FORMAT[] = "ImportCert PKCS11_store_certificate Error=%d";
    inline constexpr char IMPORT_STORE2_FORMAT[] = "ImportCert PKCS11_store_certificate2 Error=%d";

    // 0x9032, 0x9033
    inline constexpr char VELK_PKI_NO_SLOT[] = "GetVELKPKICardNo no slot Error!!";
    inline constexpr char VELK_PKI_TOKEN_INFO[] = "GetVELKPKICardNo C_GetTokenInfo Error!!";
    inline constexpr char PKI_NO_SLOT[] = "GetPKICardNo no slot!!";
    inline constexpr char PKI_TOKEN_INFO[] = "GetPKICardNo C_GetTokenInfo Error!!";

    // 0x9034, the unchecked variant of the PIN change
    inline constexpr char NO_OLD_PIN[] = "no oldpin!!";
    inline constexpr char NO_NEW_PIN[] = "no newpin!!";
    inline constexpr char PIN_ERROR_LOWER[] = "pin error!!";
    inline constexpr char PIN_LOCK_LOWER[] = "pin lock!!";
}

} // namespace velk
