#pragma once

#include <cstddef>
#include <memory>

namespace brisel3 {

// An owned byte buffer. The content is always followed by 4 zero bytes, so a buffer that holds
// text can be read as a terminated string. The content is wiped when it is released, since the
// buffers carry key material.
class cBytes
{
public:
    cBytes() = default;
    explicit cBytes(int n);
    cBytes(const unsigned char* bytes, int n);
    cBytes(const cBytes& other);
    cBytes& operator=(const cBytes& other);
    ~cBytes();

    // Releases the content; n <= 0 leaves an empty buffer and returns false, otherwise the
    // content becomes n zero bytes.
    bool bytesInit(int n);
    void bytesFree();
    // Zeroes the content and the 4 bytes after it.
    void bytesZero();
    // Appends n bytes; false (content unchanged) when there are none.
    bool bytesAppend(const unsigned char* bytes, int n);
    bool bytesAppend(const cBytes& other);
    // The content becomes the n bytes in reverse order.
    bool reverseBytes(const unsigned char* bytes, int n);
    // The content becomes the 2n upper-case hex digits of the bytes.
    bool convertToHex(const unsigned char* bytes, int n);
    // True when both have content of the same length and the same bytes.
    bool operator==(const cBytes& other) const;

    bool loadFromFile(const char* path);
    bool saveToFile(const char* path) const;

    unsigned char* bytesAddr() const { return data_.get(); }
    int bytesLength() const { return len_; }

private:
    static constexpr int EXTRA = 4;
    std::unique_ptr<unsigned char[]> data_;
    int len_ = 0;
};

} // namespace brisel3
