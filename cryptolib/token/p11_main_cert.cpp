// Certificate selection on the card and the texts of a certificate: names, serial, dates in UTC+8,
// public key, subject directory attributes, fingerprint; and the card numbers in the token
// information.
#include "token/p11_main.hpp"

#include <openssl/asn1.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/sha.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

namespace velk {

namespace {

    // Eight hours in seconds (28800), added by dateTextUtc8 so that dates read as UTC+8 whatever
    // the host's zone.
    constexpr std::int64_t UTC8_OFFSET = 8 * 3600;

    // Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
    std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
    {
        // Years are counted from March, so January and February belong to the year before and a
        // leap day falls at the end of its year. Worked case: the epoch's own date gives y 1969,
        // era 4, yoe 369, doy 306, doe 135080, and 4 * 146097 + 135080 - 719468 = 0.
        y -= m <= 2;
        const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
        const unsigned yoe = static_cast<unsigned>(y - era * 400);
        const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
        const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
        return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
    }

    // The inverse of daysFromCivil, on the same March-based years: z 0 gives doe 135080, yoe 369,
    // doy 306, mp 10, so d 1, m 1 and y 369 + 1600 + 1 = 1970.
    void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d)
    {
        z += 719468;
        const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
        const unsigned doe = static_cast<unsigned>(z - era * 146097);
        const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
        const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
        const unsigned mp = (5 * doy + 2) / 153;
        d = doy - (153 * mp + 2) / 5 + 1;
        m = mp < 10 ? mp + 3 : mp - 9;
        y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    }

    // Reads n decimal digits at text[pos]; false when any is not a digit.
    bool digits(const char* text, std::size_t length, std::size_t pos, int n, int& value)
    {
        // Checks the bounds before reading any byte, so a short text fails rather than being read
        // past its end; on failure `value` may hold a partial number.
        if (pos + static_cast<std::size_t>(n) > length)
            return false;
        value = 0;
        for (int i = 0; i < n; ++i) {
            char c = text[pos + static_cast<std::size_t>(i)];
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + (c - '0');
        }
        return true;
    }

    // The length of a DER element at p[pos] (after its tag); false when it runs past the end.
    bool derLength(const unsigned char* p, std::size_t end, std::size_t& pos, std::size_t& length)
    {
        // Short form is one byte below 0x80; long form has the low seven bits count the length
        // bytes that follow. Worked case: 0x82 0x01 0x00 gives 256, with pos left on the first
        // content byte.
        if (pos >= end)
            return false;
        unsigned char first = p[pos++];
        if (first < 0x80) {
            length = first;
            return true;
        }
        std::size_t count = first & 0x7F;
        // A count of 0 (indefinite length) is refused, and so is a count wider than size_t, which
        // would shift bits out of `length`.
        if (count == 0 || count > sizeof(std::size_t) || pos + count > end)
            return false;
        length = 0;
        for (std::size_t i = 0; i < count; ++i)
            length = (length << 8) | p[pos++];
        return true;
    }

    // The string's raw bytes, with no change of character encoding; the length comes from the
    // ASN1_STRING, so embedded zero bytes are kept.
    std::string asn1Bytes(const ASN1_STRING* s)
    {
        return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(s)),
            static_cast<std::size_t>(ASN1_STRING_length(s)));
    }

    // False when an attribute text does not fit its entry.
    bool parseAttributes(X509* cert, CHT_DSA_st* area)
    {
        // A certificate without the extension is no failure: the entries just stay as the caller
        // cleared them. Only the first such extension is read.
        int index = X509_get_ext_by_NID(cert, NID_subject_directory_attributes, -1);
        if (index < 0)
            return true;
        const ASN1_OCTET_STRING* value = X509_EXTENSION_get_data(X509_get_ext(cert, index));
        return value == nullptr
            || parseExtSDA(ASN1_STRING_get0_data(value),
                static_cast<std::size_t>(ASN1_STRING_length(value)), area);
    }

    // The texts of a parsed certificate, each whole; `cardSerial` gives the serial in the card
    // path's form (the DER content octets, with "00" before a first byte of 0x80 or more). False
    // when one of them would not fit the buffers that hand it out (only a name made mostly of
    // unnamed attribute types can grow that far: every other text fits by the size of the
    // certificate).
    bool certificateTexts(X509* cert, ParsedCert& out, bool cardSerial)
    {
        // No entry of a name is left out, whatever room its bytes count for.
        constexpr std::size_t WHOLE_NAME = std::numeric_limits<std::size_t>::max();
        // OpenSSL's version number counts from zero, so a v3 certificate gives 2.
        out.version = static_cast<int>(X509_get_version(cert));
        out.issuer = X509_NAME_oneline1(X509_get_issuer_name(cert), WHOLE_NAME);
        out.subject = X509_NAME_oneline1(X509_get_subject_name(cert), WHOLE_NAME);

        // Only the first commonName of the subject is kept; without one the text stays empty.
        out.commonName.clear();
        const X509_NAME* subject = X509_get_subject_name(cert);
        int cn = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
        if (cn >= 0)
            out.commonName = asn1Bytes(X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, cn)));

        // Both dates go through seconds since the epoch, so a certificate time given with any zone
        // ends up as UTC+8 digits.
        out.notBefore = dateTextUtc8(getTimeFromASN1(X509_get0_notBefore(cert)));
        out.notAfter = dateTextUtc8(getTimeFromASN1(X509_get0_notAfter(cert)));

        // The public key is given as upper-case hex of its DER form from i2d_PublicKey; it stays
        // empty when there is no key or the encoding fails.
        out.publicKey.clear();
        if (EVP_PKEY* key = X509_get0_pubkey(cert)) {
            unsigned char* der = nullptr;
            int length = i2d_PublicKey(key, &der);
            OpenSslBytes owned(der);
            if (length > 0)
                out.publicKey = ByteToStr(der, static_cast<std::size_t>(length));
        }

        // The integer's bytes are its magnitude with no sign byte. Worked case: bytes 0x8A 0x01
        // give "008A01" for the card path and "8A01" otherwise.
        const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
        const unsigned char* bytes = ASN1_STRING_get0_data(serial);
        std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(serial));
        out.serial = cardSerial && length > 0 && bytes[0] >= 0x80 ? "00" : "";
        out.serial += ByteToStr(bytes, length);

        // The comparison uses >= so that each text still leaves room for its terminator in a
        // buffer of CERT_TEXT_SIZE. `base64` is whatever the caller placed there before this call.
        for (const std::string* text : { &out.base64, &out.subject, &out.issuer, &out.serial,
                 &out.publicKey, &out.commonName })
            if (text->size() >= CERT_TEXT_SIZE)
                return false;
        return true;
    }

    bool storeText(char* field, const std::string& text)
    {
        // A text of CHT_TEXT_SIZE or more characters is refused before anything is copied.
        return text.size() < CHT_TEXT_SIZE && copyWhole(field, CHT_TEXT_SIZE, text.c_str());
    }

} // namespace

// ---- Helpers ---------------------------------------------------------------------------------

char* base64Text(const unsigned char* data, std::size_t length)
{
    // The first call has no output buffer and only reports in `size` how many characters the
    // encoding needs.
    std::size_t size = 0;
    base64_encode(nullptr, &size, data, length);
    // One byte more than the encoding is zeroed by calloc, so the text is terminated without
    // writing it.
    MallocedText text(static_cast<char*>(std::calloc(size + 1, 1)));
    if (!text)
        return nullptr;
    // Empty input skips the second call and gives an empty text rather than null.
    std::size_t room = size + 1;
    if (length != 0
        && base64_encode(reinterpret_cast<unsigned char*>(text.get()), &room, data, length) != 0)
        return nullptr;
    return text.release();
}

bool decodeBase64(const char* text, std::string& out, std::size_t limit)
{
    // `out` is emptied first, so on every false return it holds nothing.
    out.clear();
    if (text == nullptr)
        return false;
    std::size_t length = std::strlen(text);
    std::size_t size = 0;
    int rc = base64_decode(nullptr, &size, reinterpret_cast<const unsigned char*>(text), length);
    // A size query that succeeds at once means there are no bytes to produce.
    if (rc == 0)
        return true; // nothing to decode
    // Any code other than "buffer too small" means the text is not Base64; the limit is checked
    // before memory is taken for the result.
    if (rc != code::BASE64_BUFFER_TOO_SMALL || size > limit)
        return false;
    out.resize(size);
    if (base64_decode(reinterpret_cast<unsigned char*>(out.data()), &size,
            reinterpret_cast<const unsigned char*>(text), length)
        != 0)
        return false;
    // The second call sets `size` to the bytes actually written, which can be fewer than the size
    // from the query.
    out.resize(size);
    return true;
}

// Two characters per byte, high nibble first: {0x0A, 0xF3} gives "0AF3"; a count of 0 gives "".
std::string ByteToStr(const unsigned char* bytes, std::size_t count)
{
    static const char HEX[] = "0123456789ABCDEF";
    std::string text(2 * count, '0');
    for (std::size_t i = 0; i < count; ++i) {
        text[2 * i] = HEX[bytes[i] >> 4];
        text[2 * i + 1] = HEX[bytes[i] & 0x0F];
    }
    return text;
}

// ---- Key usages ------------------------------------------------------------------------------

bool CheckisSign(X509* cert)
{
    // A certificate without a keyUsage extension is never taken as either usage.
    if (cert == nullptr || (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0)
        return false;
    std::uint32_t usage = X509_get_key_usage(cert);
    // digitalSignature is required, and a key that also has keyEncipherment counts only if
    // nonRepudiation is set too. Worked cases: digitalSignature alone passes; with keyEncipherment
    // it fails; with both of them and nonRepudiation it passes.
    return (usage & KU_DIGITAL_SIGNATURE) != 0
        && ((usage & KU_NON_REPUDIATION) != 0 || (usage & KU_KEY_ENCIPHERMENT) == 0);
}

bool CheckisKeyEncipherment(X509* cert)
{
    if (cert == nullptr || (X509_get_extension_flags(cert) & EXFLAG_KUSAGE) == 0)
        return false;
    std::uint32_t usage = X509_get_key_usage(cert);
    // Both keyEncipherment and dataEncipherment must be set; either one alone fails.
    return (usage & KU_KEY_ENCIPHERMENT) != 0 && (usage & KU_DATA_ENCIPHERMENT) != 0;
}

// ---- Times -----------------------------------------------------------------------------------

// The certificate date as seconds since the epoch (UTC), worked out from the date fields alone so
// that the host's zone plays no part.
std::int64_t getTimeFromASN1(const ASN1_TIME* time)
{
    // Every failure returns 0, the same value as the epoch itself; newestWithKey never picks a
    // certificate whose time is 0.
    if (time == nullptr)
        return 0;
    const char* text = reinterpret_cast<const char*>(ASN1_STRING_get0_data(time));
    const std::size_t length = static_cast<std::size_t>(ASN1_STRING_length(time));
    int year = 0;
    std::size_t pos = 0;
    if (ASN1_STRING_type(time) == V_ASN1_UTCTIME) {
        // Two-digit years below 50 are read as 20YY and the rest as 19YY. 11 is the length of
        // YYMMDDhhmmZ and 17 that of YYMMDDhhmmss with a four-digit offset.
        if (length < 11 || length > 17 || !digits(text, length, 0, 2, year))
            return 0;
        year += year < 50 ? 2000 : 1900;
        pos = 2;
    } else if (ASN1_STRING_type(time) == V_ASN1_GENERALIZEDTIME) {
        // 13 is the shortest GeneralizedTime, YYYYMMDDhhmmZ.
        if (length < 13 || !digits(text, length, 0, 4, year))
            return 0;
        pos = 4;
    } else {
        return 0;
    }
    int month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (!digits(text, length, pos, 2, month) || !digits(text, length, pos + 2, 2, day)
        || !digits(text, length, pos + 4, 2, hour) || !digits(text, length, pos + 6, 2, minute))
        return 0;
    pos += 8;
    // Seconds are optional: a zone mark right after the minutes leaves them at 0. A fraction after
    // the seconds is skipped and plays no part in the result.
    if (pos < length && text[pos] != 'Z' && text[pos] != '+' && text[pos] != '-') {
        if (!digits(text, length, pos, 2, second))
            return 0;
        pos += 2;
        if (pos < length && text[pos] == '.') {
            ++pos;
            while (pos < length && text[pos] >= '0' && text[pos] <= '9')
                ++pos;
        }
    }
    std::int64_t offset = 0;
    // The zone must end the text exactly: "Z", or a sign and four digits. Anything else after the
    // time fails.
    if (pos < length && text[pos] == 'Z' && pos + 1 == length) {
        offset = 0;
    } else if (pos < length && (text[pos] == '+' || text[pos] == '-') && pos + 5 == length) {
        int oh = 0, om = 0;
        if (!digits(text, length, pos + 1, 2, oh) || !digits(text, length, pos + 3, 2, om))
            return 0;
        // The offset is subtracted, so 08:00 at +0800 gives the same value as 00:00 at Z.
        offset = (oh * 3600 + om * 60) * (text[pos] == '+' ? 1 : -1);
    } else {
        return 0;
    }
    // Days are only checked against 31, so an impossible day such as the 31st of a 30-day month
    // rolls over into the next month.
    if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60)
        return 0;
    std::int64_t days
        = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
    return days * 86400 + hour * 3600 + minute * 60 + second - offset;
}

std::string dateTextUtc8(std::int64_t value)
{
    std::int64_t local = value + UTC8_OFFSET;
    // Floor division, so a negative value still gives a day number and a time of day between 0 and
    // 86399.
    std::int64_t days = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    std::int64_t secs = local - days * 86400;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(days, year, month, day);
    char text[64];
    // Worked case: value 0 gives local 28800, days 0 and secs 28800, so the text ends in "080000".
    // A year beyond four digits makes the text longer than 14 characters.
    std::snprintf(text, sizeof(text), "%04lld%02u%02u%02lld%02lld%02lld",
        static_cast<long long>(year), month, day, static_cast<long long>(secs / 3600),
        static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
    return text;
}

// ---- Names and attributes --------------------------------------------------------------------

std::string X509_NAME_oneline1(const X509_NAME* name, std::size_t size)
{
    // A size of 0 gives an empty text; this check keeps the size - 1 below from wrapping.
    if (size == 0)
        return {};
    if (name == nullptr) {
        std::string text = "NO X509_NAME";
        // Without a name the text is a fixed message cut to size - 1 characters.
        if (text.size() > size - 1)
            text.resize(size - 1);
        return text;
    }
    std::string text;
    std::size_t total = 0;
    for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
        const ASN1_OBJECT* object = X509_NAME_ENTRY_get_object(entry);
        const ASN1_STRING* data = X509_NAME_ENTRY_get_data(entry);
        std::string key;
        int nid = OBJ_obj2nid(object);
        // A known object gets its short name; an unknown one gets its dotted numbers, cut to 79
        // characters by the buffer.
        const char* sn = nid != NID_undef ? OBJ_nid2sn(nid) : nullptr;
        if (sn != nullptr) {
            key = sn;
        } else {
            char dotted[80];
            OBJ_obj2txt(dotted, sizeof(dotted), object, 1);
            key = dotted;
        }
        std::string value = asn1Bytes(data);
        // The room counts '/', the key, '=' and 4 per byte outside printable ASCII, as an escaped
        // form would need, although the raw byte is what is appended.
        std::size_t room = 1 + key.size() + 1;
        for (unsigned char c : value)
            room += (c < ' ' || c > '~') ? 4 : 1;
        total += room;
        // The first entry that goes beyond the room ends the text, and no later entry is tried
        // even if it would fit. With size at its largest value this never happens.
        if (total > size - 1)
            break;
        text += '/';
        text += key;
        text += '=';
        text += value;
    }
    return text;
}

std::string DERObjectIdentifier(const unsigned char* bytes, std::size_t length)
{
    std::string text;
    std::uint64_t value = 0;
    bool first = true;
    char number[32];
    for (std::size_t i = 0; i < length; ++i) {
        // A sub-identifier too large for 64 bits is not a name anyone issues; stop there.
        if (value > (UINT64_MAX >> 7))
            break;
        // Each byte gives seven bits, and a set high bit means more bytes follow. A last byte with
        // that bit set is never printed.
        value = (value << 7) | (bytes[i] & 0x7F);
        if (bytes[i] & 0x80)
            continue;
        if (first) {
            // The first number holds two arcs: below 40 the first arc is 0, below 80 it is 1,
            // otherwise 2 with the rest. Worked case: 2A 86 48 gives 42 → "1.2", then 6 * 128 + 72
            // → ".840".
            unsigned arc = value < 40 ? 0 : value < 80 ? 1 : 2;
            std::snprintf(number, sizeof(number), "%u.%llu", arc,
                static_cast<unsigned long long>(value - 40 * arc));
            first = false;
        } else {
            std::snprintf(number, sizeof(number), ".%llu", static_cast<unsigned long long>(value));
        }
        text += number;
        value = 0;
    }
    return text;
}

bool parseExtSDA(const unsigned char* bytes, std::size_t length, CHT_DSA_st* area)
{
    // With no bytes there is nothing to fill, which counts as success.
    if (bytes == nullptr)
        return true;
    std::size_t pos = 0;
    std::size_t entry = 0;
    bool valueNext = false;
    while (pos < length) {
        const unsigned char tag = bytes[pos];
        std::size_t content = pos + 1;
        std::size_t size = 0;
        // A length that cannot be read ends the walk with true, keeping the entries stored so far.
        if (!derLength(bytes, length, content, size))
            return true;
        // SEQUENCE and SET are not skipped but entered, so the walk reads every primitive inside
        // them in order. A SET marks its first primitive as the value of the current entry.
        if (tag == 0x30 || tag == 0x31) {
            // Go on into the constructed element's content.
            if (tag == 0x31)
                valueNext = true;
            pos = content;
            continue;
        }
        // A primitive whose content runs past the end also ends the walk with true.
        if (size > length - content)
            return true;
        // Only OBJECT IDENTIFIER, PrintableString and UTF8String are kept as texts; every other
        // primitive is skipped by its length.
        if (tag == 0x06 || tag == 0x13 || tag == 0x0C) {
            std::string text = tag == 0x06
                ? DERObjectIdentifier(bytes + content, size)
                : std::string(reinterpret_cast<const char*>(bytes + content), size);
            // Entries beyond CHT_ENTRY_COUNT are read but not stored. Worked case: SEQUENCE {
            // SEQUENCE { OID, SET { PrintableString } } } puts the dotted OID into entry 0's type,
            // the string into entry 0's value, and moves on to entry 1.
            if (area != nullptr && entry < CHT_ENTRY_COUNT) {
                if (valueNext) {
                    if (!storeText(area[entry].value, text))
                        return false;
                    ++entry;
                } else if (!storeText(area[entry].type, text)) {
                    return false;
                }
            }
        }
        pos = content + size;
        // The mark is cleared after each primitive, so only the first one after a SET is taken as
        // a value.
        valueNext = false;
    }
    return true;
}

// ---- Parsers ---------------------------------------------------------------------------------

int parserX509(PKCS11_CERT_ENTRY* cert, ParsedCert& out, CHT_DSA_st* area)
{
    // The certificate is encoded again from the parsed X509 for its Base64 text, and an encoding
    // longer than MAX_CERT_DER is refused.
    beginOperation();
    if (cert == nullptr || cert->x509 == nullptr) {
        setError(code::CERT_PARSE, msg::INPUT_BASE64_X509);
        return code::CERT_PARSE;
    }
    X509* x509 = cert->x509;
    unsigned char* der = nullptr;
    int length = i2d_X509(x509, &der);
    OpenSslBytes owned(der);
    if (length <= 0 || static_cast<std::size_t>(length) > MAX_CERT_DER) {
        setError(code::CERT_PARSE, msg::D2I_X509);
        return code::CERT_PARSE;
    }
    MallocedText text(base64Text(der, static_cast<std::size_t>(length)));
    owned.reset();
    // If the Base64 text could not be made, `base64` is left empty and the parse goes on.
    out.base64 = text ? text.get() : "";
    // The attributes are read first, so the caller's area can be partly filled even when a later
    // text is too long.
    if (!parseAttributes(x509, area) || !certificateTexts(x509, out, true)) {
        setError(code::CERT_PARSE, msg::CERT_TEXT_TOO_LONG);
        return code::CERT_PARSE;
    }
    return 0;
}

// Unlike parserX509, this parse does not set `base64`, and the serial has no "00" before a high
// first byte.
int parserX59(const char* base64Cert, ParsedCert& out, CHT_DSA_st* area)
{
    beginOperation();
    if (base64Cert == nullptr || *base64Cert == '\0') {
        setError(code::CERT_PARSE, msg::INPUT_BASE64_X509);
        return code::CERT_PARSE;
    }
    std::string der;
    X509Ptr cert;
    if (decodeBase64(base64Cert, der, MAX_CERT_DER)) {
        const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
        cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
    }
    if (!cert) {
        // The queued errors of a failed decode are dropped; the operation reports its own message
        // instead.
        ERR_clear_error();
        setError(code::CERT_PARSE, msg::D2I_X509);
        return code::CERT_PARSE;
    }
    if (!parseAttributes(cert.get(), area) || !certificateTexts(cert.get(), out, false)) {
        setError(code::CERT_PARSE, msg::CERT_TEXT_TOO_LONG);
        return code::CERT_PARSE;
    }
    return 0;
}

// The fingerprint is the SHA-1 of the DER bytes, given as Base64: 20 bytes make 28 characters.
int CertFinger(const char* base64Cert, std::string& out)
{
    beginOperation();
    std::string der;
    if (base64Cert == nullptr || !decodeBase64(base64Cert, der, MAX_CERT_DER)) {
        setError(code::CERT_PARSE, msg::INPUT_BASE64_X509);
        return code::CERT_PARSE;
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(der.data()), der.size(), digest);
    MallocedText text(base64Text(digest, sizeof(digest)));
    // If the Base64 text could not be made, the result is an empty fingerprint and the code is
    // still 0.
    out = text ? text.get() : "";
    return 0;
}

void clearCertAttributes()
{
    // The whole array of CHT_ENTRY_COUNT entries is zeroed, so entries left unfilled by the next
    // parse read as empty.
    if (cht_dsa != nullptr)
        std::memset(cht_dsa, 0, sizeof(CHT_DSA_st) * CHT_ENTRY_COUNT);
}

int selectPkcs12Cert(SelectedCert& out)
{
    char* given = nullptr;
    // The text from getpkcs12Cert is held by `text` from here on, so it is freed on every return
    // below.
    int rc = getpkcs12Cert(&given);
    MallocedText text(given);
    if (rc != 0)
        return rc;
    clearCertAttributes();
    rc = parserX59(text.get(), out.cert, cht_dsa);
    if (rc != 0)
        return rc;
    // `parsed` is set before the fingerprint is taken, so the texts are kept even when only the
    // fingerprint fails.
    out.cert.base64 = text.get();
    out.parsed = true;
    return CertFinger(text.get(), out.finger);
}

int selectCardCert(int usage, SelectedCert& out)
{
    // The existing selection is reused when there is one; otherwise one is made, and it is then
    // filled by interSelectCert.
    CertSelection* selection = v_setectCert != nullptr ? v_setectCert : newSelection();
    int rc = interSelectCert(usage, &CertCount, selection);
    // When interSelectCert returns 0 it has set both references, so in practice this returns a
    // failure code with `parsed` still false.
    if (rc != 0 || selection->key == nullptr || selection->cert == nullptr)
        return rc;
    clearCertAttributes();
    rc = parserX509(selection->cert, out.cert, cht_dsa);
    if (rc != 0)
        return rc;
    out.parsed = true;
    return CertFinger(out.cert.base64.c_str(), out.finger);
}

// ---- Selection -------------------------------------------------------------------------------

PKCS11_CERT_ENTRY* newestWithKey(PKCS11_TOKEN_ENTRY* token, PKCS11_CERT_ENTRY* certs,
    unsigned int count, int usage, bool* anyOfUsage)
{
    // anyOfUsage is set as soon as one certificate passes the usage test, before its key is looked
    // up.
    if (anyOfUsage != nullptr)
        *anyOfUsage = false;
    PKCS11_CERT_ENTRY* best = nullptr;
    std::int64_t bestTime = 0;
    for (unsigned int i = 0; i < count; ++i) {
        X509* x509 = certs[i].x509;
        // Only usage 1 (signing) and 2 (encipherment) match anything; any other value picks no
        // certificate.
        bool ofUsage = x509 != nullptr
            && ((usage == 1 && CheckisSign(x509)) || (usage == 2 && CheckisKeyEncipherment(x509)));
        if (!ofUsage)
            continue;
        if (anyOfUsage != nullptr)
            *anyOfUsage = true;
        if (PKCS11_find_by_X509Cert(token, x509, 1) == nullptr)
            continue;
        std::int64_t t = getTimeFromASN1(X509_get0_notBefore(x509));
        // Strictly greater, so the first of equal times is kept, and a time of 0 from an
        // unreadable date never wins.
        if (t > bestTime) {
            best = &certs[i];
            bestTime = t;
        }
    }
    // Looking for keys of certificates that have none leaves entries in the queue.
    ERR_clear_error();
    return best;
}

int interSelectCert(int usage, unsigned int* count, CertSelection* selection)
{
    beginOperation();
    // The selection is emptied first, so every failure leaves both references null.
    if (selection != nullptr)
        *selection = CertSelection {};
    // loadcrypto must be exactly 1, meaning the OpenSSL registration has run.
    if (loadcrypto != 1) {
        setError(code::NO_SLOT, msg::NO_INIT_CRYPTO);
        return code::NO_SLOT;
    }
    if (slot == nullptr || slot->token == nullptr) {
        setError(code::NO_SLOT, msg::NO_SLOT);
        return code::NO_SLOT;
    }
    PKCS11_TOKEN_ENTRY* token = slot->token;
    // Read the card afresh: another program may have changed it since the last listing.
    pkcs11_destroy_keys(token);
    pkcs11_destroy_certs(token);
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int listed = 0;
    if (PKCS11_enumerate_certs(token, &certs, &listed) != 0) {
        ERR_clear_error();
        setError(code::CERT_ENUMERATE, msg::SELECT_ENUMERATE_CERTS);
        return code::CERT_ENUMERATE;
    }
    // The count is set once the listing succeeds, even when no certificate is then chosen.
    if (count != nullptr)
        *count = listed;
    PKCS11_CERT_ENTRY* best = newestWithKey(token, certs, listed, usage, nullptr);
    if (best == nullptr) {
        setError(code::NO_CERT, msg::NO_CERT);
        return code::NO_CERT;
    }
    // The key is looked up again for the chosen certificate. A key object without a private key
    // counts as a failure of its own.
    PKCS11_KEY_ENTRY* key = PKCS11_find_by_X509Cert(token, best->x509, 1);
    if (key == nullptr) {
        setError(code::NO_PRIVATE_KEY, msg::NO_PRIVATE_KEY_OR_NO_LOGIN);
        return code::NO_PRIVATE_KEY;
    }
    if (PKCS11_get_private_key(key) == nullptr) {
        setError(code::NO_PRIVATE_KEY, msg::NO_PRIVATE_KEY);
        return code::NO_PRIVATE_KEY;
    }
    if (selection != nullptr) {
        selection->key = key;
        selection->cert = best;
    }
    return 0;
}

int getCert(int kind, char** out)
{
    beginOperation();
    if (slot == nullptr || slot->token == nullptr) {
        setError(code::CERT_BY_ID, msg::NO_SLOT);
        return code::CERT_BY_ID;
    }
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0)
        return failWithQueuedError(code::CERT_BY_ID);
    PKCS11_CERT_ENTRY* found = nullptr;
    // A kind outside 1 to 4 stops the loop at once, so it is reported as no certificate. Without a
    // break, the last matching entry wins.
    for (unsigned int i = 0; kind >= 1 && kind <= 4 && i < count; ++i)
        if (certs[i].id != nullptr && certs[i].id_len > 0 && certs[i].id[0] == kind
            && certs[i].x509 != nullptr)
            found = &certs[i];
    unsigned char* der = nullptr;
    int length = found != nullptr ? i2d_X509(found->x509, &der) : 0;
    OpenSslBytes owned(der);
    if (length <= 0) {
        setError(code::CERT_BY_ID, msg::NO_CERT_LOWER);
        return code::CERT_BY_ID;
    }
    *out = base64Text(der, static_cast<std::size_t>(length));
    return 0;
}

int getCardCertSerial(char* text, std::size_t size)
{
    beginOperation();
    if (text == nullptr || size == 0) {
        setError(code::MISSING_INPUT, msg::NO_PARA);
        return code::MISSING_INPUT;
    }
    if (slot == nullptr || slot->token == nullptr) {
        setError(code::CERT_SERIAL_LIST, msg::NO_SLOT);
        return code::CERT_SERIAL_LIST;
    }
    PKCS11_CERT_ENTRY* certs = nullptr;
    unsigned int count = 0;
    if (PKCS11_enumerate_certs(slot->token, &certs, &count) != 0)
        return failWithQueuedError(code::CERT_SERIAL_LIST);
    // The caller's buffer bounds the list: a serial that does not fit is left out whole.
    std::size_t used = strnlen(text, size - 1);
    for (unsigned int i = 0; i < count; ++i) {
        if (certs[i].x509 == nullptr)
            continue;
        const ASN1_INTEGER* serial = X509_get0_serialNumber(certs[i].x509);
        std::string entry = ByteToStr(
            ASN1_STRING_get0_data(serial), static_cast<std::size_t>(ASN1_STRING_length(serial)));
        entry += '@';
        if (used + entry.size() >= size)
            break;
        std::memcpy(text + used, entry.data(), entry.size());
        used += entry.size();
    }
    text[used] = '\0';
    return 0;
}

// ---- Card numbers ----------------------------------------------------------------------------

namespace {

    bool tokenInfo(CK_TOKEN_INFO& info)
    {
        // The module's function list must be present as well as the context and slot.
        if (ctx == nullptr || slot == nullptr || CRYPTOKI(ctx) == nullptr)
            return false;
        // The structure is zeroed first, so fields the module does not fill read as zero bytes.
        std::memset(&info, 0, sizeof(info));
        return pkcs11_call(CRYPTOKI(ctx)->C_GetTokenInfo, PKCS11_get_slotid_from_slot(slot), &info)
            == CKR_OK;
    }

    void copyField(char* out, std::size_t size, const unsigned char* field, std::size_t length)
    {
        // PKCS#11 token-information fields are padded with blanks and have no terminator, so the
        // copy is cut to size - 1 bytes and terminated here. Trailing blanks are kept.
        std::size_t n = std::min(length, size - 1);
        std::memcpy(out, field, n);
        out[n] = '\0';
    }

} // namespace

int GetVELKPKICardNo(char* cardNumber, std::size_t numberSize, char* cardType, std::size_t typeSize)
{
    beginOperation();
    if (ctx == nullptr || slot == nullptr) {
        setError(code::VELK_PKI_CARD_NO, msg::VELK_PKI_NO_SLOT);
        return code::VELK_PKI_CARD_NO;
    }
    CK_TOKEN_INFO info;
    if (!tokenInfo(info)) {
        setError(code::VELK_PKI_CARD_NO, msg::VELK_PKI_TOKEN_INFO);
        return code::VELK_PKI_CARD_NO;
    }
    // The number comes from the manufacturerID field and the type from the label field.
    copyField(cardNumber, numberSize, info.manufacturerID, sizeof(info.manufacturerID));
    copyField(cardType, typeSize, info.label, sizeof(info.label));
    return 0;
}

int GetCHTGPKICardNo(char (&out)[20])
{
    beginOperation();
    // Cleared first, so the text is empty on every failure.
    std::memset(out, 0, sizeof(out));
    if (ctx == nullptr || slot == nullptr) {
        setError(code::TOKEN_SERIAL, msg::PKI_NO_SLOT);
        return code::TOKEN_SERIAL;
    }
    CK_TOKEN_INFO info;
    if (!tokenInfo(info)) {
        setError(code::TOKEN_SERIAL, msg::PKI_TOKEN_INFO);
        return code::TOKEN_SERIAL;
    }
    // The 16-byte serialNumber field always fits the 20 bytes together with its terminator.
    copyField(out, sizeof(out), info.serialNumber, sizeof(info.serialNumber));
    return 0;
}

} // namespace velk
