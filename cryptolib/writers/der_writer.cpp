// DER primitives on growable der_node buffers. Every append reserves exactly the size of its
// element and then fills it through a bounded cursor, so a size computed wrong shows as 0x300
// instead of a write past the buffer.
#include "writer_support.hpp"

#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mbedtls/bignum.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/x509.h>
#include <vector>

namespace velk::writers {
namespace {

    // Number of length bytes that DER needs for a content of n bytes.
    size_t lengthSize(size_t n)
    {
        // Lengths below 0x80 fit in one short-form byte; longer ones take a 0x80+k byte followed
        // by k big-endian bytes, so 200 needs 2 bytes (81 C8) and 300 needs 3 (82 01 2C).
        return n < 0x80 ? 1 : 1 + static_cast<size_t>(asn1_eval_octet(n));
    }

    // Size of a whole element with a one-byte tag. Callers pass contentSize(), so a BIT STRING
    // also counts its unused-bits byte.
    size_t tlvSize(size_t contentLen)
    {
        return 1 + lengthSize(contentLen) + contentLen;
    }

    // Fills the bytes that reserve() added to a node; finish() reports whether exactly those were
    // written.
    class Append
    {
    public:
        explicit Append(der_node* node)
            : node_(node)
        { }

        // A missing node answers the memory code before anything reads it.
        int reserve(size_t n)
        {
            if (!node_)
                return VELK_WRITE_ERR_MEMORY;
            // Bytes the node already held stay in place and the cursor starts right after them, so
            // every append adds to the end of what was there before.
            const size_t old = node_->data ? node_->length : 0;
            // realloc may move the buffer, so the cursor is taken only after it returns.
            if (int rc = x509write_realloc_node(node_, n))
                return rc;
            cursor_ = node_->data + old;
            return 0;
        }

        void put(unsigned char b)
        {
            // A null cursor (reserve failed or was never called) and a write past end are both
            // recorded instead of performed, and finish() then reports the size error.
            if (!cursor_ || cursor_ > node_->end) {
                overrun_ = true;
                return;
            }
            *cursor_++ = b;
        }

        void put(const unsigned char* bytes, size_t n)
        {
            for (size_t i = 0; i < n; ++i)
                put(bytes[i]);
        }

        void putLength(size_t n)
        {
            if (n < 0x80) {
                put(static_cast<unsigned char>(n));
                return;
            }
            // Example: n = 300 gives k = 2, written as 82 01 2C, with the most significant byte
            // first.
            const int k = asn1_eval_octet(n);
            put(static_cast<unsigned char>(0x80 + k));
            for (int i = k - 1; i >= 0; --i)
                put(static_cast<unsigned char>(n >> (8 * i)));
        }

        // Tag and length of an element whose content is n bytes, BIT STRING's unused-bits byte
        // included.
        void putHeader(int tag, size_t n)
        {
            put(static_cast<unsigned char>(tag));
            if (tag == TAG_BIT_STRING) {
                putLength(n + 1);
                put(0x00);
            } else {
                putLength(n);
            }
        }

        int finish()
        {
            // A cursor one past end means every reserved byte was written. Fewer writes leave it
            // short and more writes set overrun_; either case yields VELK_WRITE_ERR_SIZE.
            if (overrun_ || !cursor_ || cursor_ - 1 != node_->end)
                return VELK_WRITE_ERR_SIZE;
            node_->position = node_->end;
            return 0;
        }

    private:
        der_node* node_;
        unsigned char* cursor_ = nullptr;
        bool overrun_ = false;
    };

    // A BIT STRING's content gets one extra leading byte, the unused-bits count that putHeader
    // writes as 0.
    size_t contentSize(int tag, size_t n)
    {
        return tag == TAG_BIT_STRING ? n + 1 : n;
    }

    // Null entries and nodes without data are skipped both when sizing and when copying, so an
    // unused optional part adds nothing. Both loops must skip the same nodes or finish() fails.
    int appendNodeList(der_node* node, int tag, const der_node* const* nodes, size_t count)
    {
        size_t total = 0;
        for (size_t i = 0; i < count; ++i)
            if (nodes[i] && nodes[i]->data)
                total += nodes[i]->length;
        Append out(node);
        if (int rc = out.reserve(tlvSize(contentSize(tag, total))))
            return rc;
        out.putHeader(tag, total);
        for (size_t i = 0; i < count; ++i)
            if (nodes[i] && nodes[i]->data)
                out.put(nodes[i]->data, nodes[i]->length);
        return out.finish();
    }

    bool isLeapYear(int y)
    {
        // Gregorian rule: 2000 is a leap year, 1900 is not.
        return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    }

    int daysInMonth(int y, int m)
    {
        static constexpr int DAYS[] = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 };
        // DAYS is indexed by m - 1, so callers must have checked that m is in 1..12 first.
        return m == 2 && isLeapYear(y) ? 29 : DAYS[m - 1];
    }

} // namespace

int appendNodes(der_node* node, int tag, std::initializer_list<const der_node*> nodes)
{
    return appendNodeList(node, tag, nodes.begin(), nodes.size());
}

void resetNode(der_node* node)
{
    if (!node)
        return;
    // Contents are scrubbed before the buffer is freed. The node is then emptied, so it can be
    // refilled or reset again.
    if (node->data) {
        mbedtls_platform_zeroize(node->data, node->length);
        std::free(node->data);
    }
    *node = der_node {};
}

int setNodeBytes(der_node* node, const unsigned char* bytes, size_t n)
{
    resetNode(node);
    // Zero bytes leave the node empty with null data, because reserving zero would allocate
    // nothing for the cursor to point into.
    if (n == 0)
        return 0;
    Append out(node);
    if (int rc = out.reserve(n))
        return rc;
    out.put(bytes, n);
    return out.finish();
}

int appendAlgorithmIdentifier(der_node* node, const unsigned char* oid, size_t oidLen)
{
    // The content is the OID followed by NULL. For a 9-byte OID that is 30 0D, then 06 09 and the
    // OID, then 05 00, 15 bytes in all.
    return asn1_add_oid(node, oid, oidLen, TAG_SEQUENCE, TAG_NULL, nullptr, 0);
}

} // namespace velk::writers

using namespace velk::writers;

extern "C" {

int asn1_eval_octet(size_t n)
{
    int k = 0;
    // Counts the significant bytes of n: 0 gives 0, 0xFF gives 1, 0x100 gives 2.
    while (n) {
        ++k;
        n >>= 8;
    }
    return k;
}

int x509write_realloc_node(der_node* node, size_t n)
{
    if (!node)
        return VELK_WRITE_ERR_MEMORY;
    if (n == 0)
        return 0;
    const size_t old = node->data ? node->length : 0;
    // Refuses a total size that would wrap around size_t.
    if (old > SIZE_MAX - n)
        return VELK_WRITE_ERR_MEMORY;
    auto* grown = static_cast<unsigned char*>(std::realloc(node->data, old + n));
    if (!grown)
        return VELK_WRITE_ERR_MEMORY;
    node->data = grown;
    node->length = old + n;
    // position marks the first new byte and end the last byte, inclusive, which is why one is
    // subtracted.
    node->position = grown + old;
    node->end = grown + node->length - 1;
    return 0;
}

void x509write_init_node(der_node* node)
{
    if (node)
        *node = der_node {};
}

void x509write_free_node(der_node* node)
{
    resetNode(node);
}

int asn1_add_len(size_t n, der_node* node)
{
    Append out(node);
    if (int rc = out.reserve(lengthSize(n)))
        return rc;
    out.putLength(n);
    return out.finish();
}

int asn1_add_obj(const unsigned char* value, size_t n, int tag, der_node* node)
{
    // A null value is accepted only with zero length, which writes just the tag and length.
    if (!value && n)
        return VELK_WRITE_ERR_SIZE;
    Append out(node);
    if (int rc = out.reserve(tlvSize(contentSize(tag, n))))
        return rc;
    out.putHeader(tag, n);
    if (n)
        out.put(value, n);
    return out.finish();
}

int asn1_add_int(int value, der_node* node)
{
    // Shortest two's-complement form: drop leading bytes that only repeat the sign.
    unsigned char bytes[4];
    const auto u = static_cast<uint32_t>(value);
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<unsigned char>(u >> (8 * (3 - i)));
    size_t start = 0;
    // Example: 128 is 00 00 00 80. The first 00 is dropped because the next byte's top bit is
    // clear; the second is kept because 80 has it set, giving 00 80. -1 shrinks to a single FF.
    while (start < 3
        && ((bytes[start] == 0x00 && !(bytes[start + 1] & 0x80))
            || (bytes[start] == 0xFF && (bytes[start + 1] & 0x80))))
        ++start;
    return asn1_add_obj(bytes + start, 4 - start, TAG_INTEGER, node);
}

int asn1_add_mpi(const mbedtls_mpi* number, int tag, der_node* node)
{
    if (!number)
        return VELK_WRITE_ERR_SIZE;
    // bits/8 + 1 bytes: one more than the magnitude needs whenever the top bit is set.
    const size_t n = mbedtls_mpi_bitlen(number) / 8 + 1;
    std::vector<unsigned char> bytes;
    try {
        bytes.resize(n);
    } catch (...) {
        return VELK_WRITE_ERR_MEMORY;
    }
    // The number is written big-endian and left-padded with zeros, so the extra byte is 00 and
    // keeps the INTEGER positive. 0xFF has bitlen 8, so n = 2 and the bytes are 00 FF; zero
    // becomes one 00 byte.
    int rc = mbedtls_mpi_write_binary(number, bytes.data(), n);
    if (rc == 0)
        rc = asn1_add_obj(bytes.data(), n, tag, node);
    // The copy of the number is scrubbed whether or not writing succeeded.
    mbedtls_platform_zeroize(bytes.data(), n);
    return rc;
}

int asn1_append_tag(der_node* node, int tag)
{
    if (!node)
        return VELK_WRITE_ERR_MEMORY;
    // The wrapper is built in a separate node, so a failure leaves the caller's node untouched.
    // Only on success is the old buffer freed and replaced.
    der_node wrapped {};
    const der_node* inner[] = { node };
    if (int rc = appendNodeList(&wrapped, tag, inner, 1)) {
        resetNode(&wrapped);
        return rc;
    }
    resetNode(node);
    *node = wrapped;
    return 0;
}

int asn1_append_nodes(der_node* node, int tag, int count, ...)
{
    if (count < 0)
        return VELK_WRITE_ERR_SIZE;
    std::vector<const der_node*> nodes;
    try {
        // Reserving before va_start means push_back below cannot throw, so va_end is never
        // skipped.
        nodes.reserve(static_cast<size_t>(count));
    } catch (...) {
        return VELK_WRITE_ERR_MEMORY;
    }
    va_list args;
    va_start(args, count);
    for (int i = 0; i < count; ++i)
        nodes.push_back(va_arg(args, const der_node*));
    va_end(args);
    return appendNodeList(node, tag, nodes.data(), nodes.size());
}

int asn1_add_oid(der_node* node, const unsigned char* oid, size_t oid_len, int tag, int value_tag,
    const unsigned char* value, size_t value_len)
{
    if ((!oid && oid_len) || (!value && value_len))
        return VELK_WRITE_ERR_SIZE;
    // Both inner elements are sized first because the outer length must be written before them.
    const size_t oidTlv = tlvSize(oid_len);
    const size_t valueTlv = tlvSize(contentSize(value_tag, value_len));
    Append out(node);
    if (int rc = out.reserve(tlvSize(oidTlv + valueTlv)))
        return rc;
    out.putHeader(tag, oidTlv + valueTlv);
    out.putHeader(TAG_OID, oid_len);
    if (oid_len)
        out.put(oid, oid_len);
    out.putHeader(value_tag, value_len);
    if (value_len)
        out.put(value, value_len);
    return out.finish();
}

int asn1_add_date_utc(const char* text, der_node* node)
{
    if (!node)
        return VELK_WRITE_ERR_MEMORY;
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    // Expects "YYYY-MM-DD HH:MM:SS". Short-circuiting checks month before daysInMonth runs, and
    // rejects 2023-02-29 but accepts 2024-02-29.
    if (!text
        || std::sscanf(text, "%d-%d-%d %d:%d:%d", &year, &month, &day, &hour, &minute, &second) != 6
        || year < 0 || year > 9999 || month < 1 || month > 12 || day < 1
        || day > daysInMonth(year, month) || hour < 0 || hour > 23 || minute < 0 || minute > 59
        || second < 0 || second > 59)
        return MBEDTLS_ERR_X509_INVALID_DATE;

    // UTCTime carries two year digits, read back as 1950..2049; other years need GeneralizedTime
    // or a reader would place them a century off.
    char out[32];
    int tag = TAG_UTC_TIME;
    // Example: "2024-05-01 12:30:00" gives UTCTime 240501123000Z; "2050-01-01 00:00:00" gives
    // GeneralizedTime 20500101000000Z.
    if (year >= 1950 && year <= 2049) {
        std::snprintf(out, sizeof out, "%02d%02d%02d%02d%02d%02dZ",
            year < 2000 ? year - 1900 : year - 2000, month, day, hour, minute, second);
    } else {
        tag = TAG_GENERALIZED_TIME;
        std::snprintf(
            out, sizeof out, "%04d%02d%02d%02d%02d%02dZ", year, month, day, hour, minute, second);
    }
    return asn1_add_obj(reinterpret_cast<const unsigned char*>(out), std::strlen(out), tag, node);
}

} // extern "C"
