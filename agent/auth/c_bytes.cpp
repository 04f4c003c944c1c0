/*
 * Manages a heap byte buffer that holds len_ content bytes followed by EXTRA zero bytes, and wipes
 * the whole allocation with OPENSSL_cleanse before releasing it. The constructors, assignment,
 * reverseBytes and loadFromFile set content through bytesInit, which first frees the old buffer
 * and then allocates a zero-filled one. bytesAppend and convertToHex build a fresh cBytes and swap
 * it in, so the old content is wiped when the temporary dies. A buffer with no content has a null
 * pointer and length 0.
 */
#include "c_bytes.hpp"

#include <cstdio>
#include <cstring>
#include <openssl/crypto.h>

namespace brisel3 {

namespace {

    // Deleter that lets a File handle close its stream on the early returns of loadFromFile and
    // saveToFile.
    struct FileCloser
    {
        void operator()(FILE* f) const { std::fclose(f); }
    };
    using File = std::unique_ptr<FILE, FileCloser>;

} // namespace

cBytes::cBytes(int n)
{
    bytesInit(n);
}

cBytes::cBytes(const unsigned char* bytes, int n)
{
    // When bytes is null the buffer still gets n zero bytes; with n <= 0 nothing is copied and the
    // buffer stays empty.
    if (bytesInit(n) && bytes)
        std::memcpy(data_.get(), bytes, n);
}

// Delegates to operator=; data_ starts null and len_ at 0, so the bytesFree inside bytesInit has
// nothing to wipe.
cBytes::cBytes(const cBytes& other)
{
    *this = other;
}

cBytes& cBytes::operator=(const cBytes& other)
{
    if (this == &other)
        return *this;
    // A source with no content empties this buffer rather than leaving the old bytes in place.
    if (!other.data_) {
        bytesFree();
        return *this;
    }
    // bytesInit frees and wipes the current content before it allocates, so without the
    // self-assignment check above the source bytes would be gone before the copy.
    if (bytesInit(other.len_))
        std::memcpy(data_.get(), other.data_.get(), other.len_);
    return *this;
}

cBytes::~cBytes()
{
    bytesFree();
}

bool cBytes::bytesInit(int n)
{
    bytesFree();
    // Callers rely on this false to skip their memcpy, so cBytes(bytes, 0) ends up empty.
    if (n <= 0)
        return false;
    // The EXTRA bytes after the content are what lets GenAuthenCode read hex results as C strings.
    data_ = std::make_unique<unsigned char[]>(static_cast<size_t>(n) + EXTRA); // zero-filled
    len_ = n;
    return true;
}

void cBytes::bytesFree()
{
    // The wipe also covers the EXTRA bytes, so the whole allocation is cleansed.
    if (data_)
        OPENSSL_cleanse(data_.get(), static_cast<size_t>(len_) + EXTRA);
    data_.reset();
    len_ = 0;
}

void cBytes::bytesZero()
{
    if (data_)
        std::memset(data_.get(), 0, static_cast<size_t>(len_) + EXTRA);
}

bool cBytes::bytesAppend(const unsigned char* bytes, int n)
{
    if (!bytes || n <= 0)
        return false;
    // The joined content is built in a temporary; after the swaps the old allocation belongs to
    // joined. Example: 3 bytes plus 2 bytes gives a 5-byte buffer.
    cBytes joined(len_ + n);
    if (len_ > 0)
        std::memcpy(joined.data_.get(), data_.get(), len_);
    std::memcpy(joined.data_.get() + len_, bytes, n);
    std::swap(data_, joined.data_);
    std::swap(len_, joined.len_);
    return true; // `joined` wipes the old content on its way out
}

bool cBytes::bytesAppend(const cBytes& other)
{
    // A self-append works from a separate copy, so the source bytes do not depend on this buffer's
    // storage while it is rebuilt.
    if (&other == this) {
        cBytes copy(other);
        return bytesAppend(copy.data_.get(), copy.len_);
    }
    return bytesAppend(other.data_.get(), other.len_);
}

bool cBytes::reverseBytes(const unsigned char* bytes, int n)
{
    // bytesInit runs first, so a null source leaves n zero bytes and returns false.
    if (!bytesInit(n) || !bytes)
        return false;
    for (int i = 0; i < n; ++i)
        data_[i] = bytes[n - 1 - i];
    return true;
}

bool cBytes::convertToHex(const unsigned char* bytes, int n)
{
    if (!bytes || n <= 0)
        return false;
    static constexpr char DIGITS[] = "0123456789ABCDEF";
    cBytes hex(2 * n);
    for (int i = 0; i < n; ++i) {
        // High nibble first: the byte 0x3A becomes '3' then 'A'.
        hex.data_[2 * i] = DIGITS[bytes[i] >> 4];
        hex.data_[2 * i + 1] = DIGITS[bytes[i] & 0x0F];
    }
    // The new content is built before the swap, so the input may point into this buffer's own
    // content.
    std::swap(data_, hex.data_);
    std::swap(len_, hex.len_);
    return true;
}

bool cBytes::operator==(const cBytes& other) const
{
    // Two empty buffers compare unequal, because both data_ pointers must be non-null.
    return other.data_ && len_ == other.len_ && data_
        && std::memcmp(data_.get(), other.data_.get(), len_) == 0;
}

bool cBytes::loadFromFile(const char* path)
{
    // The old content is released first, so every false return leaves an empty buffer.
    bytesFree();
    if (!path || !*path)
        return false;
    File f(std::fopen(path, "rb"));
    if (!f || std::fseek(f.get(), 0, SEEK_END) != 0)
        return false;
    long size = std::ftell(f.get());
    // Refuses a zero size, an ftell failure (-1), and any size too large for an int length once
    // EXTRA is added.
    if (size <= 0 || size > 0x7FFFFFF0L || std::fseek(f.get(), 0, SEEK_SET) != 0)
        return false;
    if (!bytesInit(static_cast<int>(size)))
        return false;
    if (std::fread(data_.get(), 1, len_, f.get()) != static_cast<size_t>(len_)) {
        bytesFree();
        return false;
    }
    return true;
}

bool cBytes::saveToFile(const char* path) const
{
    if (!data_ || !path || !*path)
        return false;
    // "w+b" truncates an existing file.
    File f(std::fopen(path, "w+b"));
    if (!f)
        return false;
    bool written = std::fwrite(data_.get(), 1, len_, f.get()) == static_cast<size_t>(len_);
    // fclose is checked as well, since buffered bytes may only reach the file when the stream
    // closes; release hands the stream over so the deleter does not close it a second time.
    return std::fclose(f.release()) == 0 && written;
}

} // namespace brisel3
