// SPDX-License-Identifier: MIT
#include "BinBuffer.h"

#include <cassert>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>

namespace {
// Holds a heap block of bytes with its length, fills it from a file or stream, and saves it back.
// Loading reads into a temporary buffer and swaps it in only on success, so a failed load leaves
// the object empty. Positioned reads and writes go through one range check. FILE handles opened
// for loading close through the unique_ptr alias, while saving closes by hand because the result
// of fclose matters there.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;
} // namespace

CBinBuffer::CBinBuffer() : m_pBuffer(nullptr), m_iBufferSize(0) {}

// A size of zero or less gives the empty state; the trailing parentheses zero-fill the block.
CBinBuffer::CBinBuffer(int size) : CBinBuffer() {
    if (size > 0) {
        m_pBuffer = new unsigned char[static_cast<size_t>(size)]();
        m_iBufferSize = size;
    }
}

CBinBuffer::CBinBuffer(unsigned char *data, int size) : CBinBuffer() {
    if (data != nullptr && size > 0) {
        m_pBuffer = new unsigned char[static_cast<size_t>(size)];
        memcpy(m_pBuffer, data, static_cast<size_t>(size));
        m_iBufferSize = size;
    }
}

// Copying an empty buffer gives an empty one, since the delegated constructor ignores null data
// and sizes below 1.
CBinBuffer::CBinBuffer(const CBinBuffer &other)
    : CBinBuffer(other.m_pBuffer, other.m_iBufferSize) {}

CBinBuffer::~CBinBuffer() {
    Clear();
}

void CBinBuffer::Clear() {
    delete[] m_pBuffer;
    m_pBuffer = nullptr;
    m_iBufferSize = 0;
}

CBinBuffer &CBinBuffer::operator=(const CBinBuffer &BinBuffer) {
    if (&BinBuffer == this)
        return *this;
    assert(BinBuffer.m_pBuffer != NULL);
    assert(BinBuffer.m_iBufferSize > 0);
    // Without assertions an empty source still leaves a valid (empty) buffer.
    CBinBuffer copy(BinBuffer);
    // The copy is allocated before this object changes, so a throwing new leaves it intact; after
    // the swap, copy's destructor frees the old bytes.
    std::swap(m_pBuffer, copy.m_pBuffer);
    std::swap(m_iBufferSize, copy.m_iBufferSize);
    return *this;
}

bool CBinBuffer::operator==(const CBinBuffer &other) const {
    if (&other == this)
        return true;
    // Two different empty buffers compare unequal, while an empty buffer still equals itself
    // through the check above.
    if (IsEmpty() || other.IsEmpty() || m_iBufferSize != other.m_iBufferSize)
        return false;
    return memcmp(m_pBuffer, other.m_pBuffer, static_cast<size_t>(m_iBufferSize)) == 0;
}

bool CBinBuffer::operator!=(const CBinBuffer &other) const {
    return !(*this == other);
}

bool CBinBuffer::Load(const std::string &path) {
    Clear();
    File file(fopen(path.c_str(), "rb"));
    if (!file)
        return false;
    return Read(file.get());
}

bool CBinBuffer::Read(FILE *stream) {
    Clear();
    long length = -1;
    if (fseek(stream, 0, SEEK_END) == 0)
        length = ftell(stream);
    // The rewind runs even when the length is unknown (-1). Zero length is refused, as is anything
    // above INT_MAX, because the size is kept in an int.
    if (fseek(stream, 0, SEEK_SET) != 0 || length <= 0 || length > INT_MAX)
        return false;
    // Zero-filled, so bytes a short read did not deliver are defined.
    CBinBuffer data(static_cast<int>(length));
    const size_t got = fread(data.m_pBuffer, 1, static_cast<size_t>(length), stream);
    (void)got;
    if (ferror(stream))
        return false;
    std::swap(m_pBuffer, data.m_pBuffer);
    std::swap(m_iBufferSize, data.m_iBufferSize);
    return true;
}

bool CBinBuffer::Save(const std::string &path) const {
    // Checked before fopen, because mode "wb" would truncate an existing file.
    if (IsEmpty())
        return false;
    FILE *file = fopen(path.c_str(), "wb");
    if (!file)
        return false;
    // A full disk shows only once the buffered bytes reach the file.
    const bool written = Write(file) && fflush(file) == 0;
    // fclose may change errno, so the value from the failed write or flush is kept and restored
    // below.
    const int saved = errno;
    const bool closed = fclose(file) == 0;
    if (!written)
        errno = saved;
    return written && closed;
}

bool CBinBuffer::Write(FILE *stream) const {
    const size_t size = IsEmpty() ? 0 : static_cast<size_t>(m_iBufferSize);
    const size_t put = size ? fwrite(m_pBuffer, 1, size, stream) : 0;
    return put == size && ferror(stream) == 0;
}

bool CBinBuffer::InRange(int pos, int count) const {
    // The sum is widened so that a large pos plus count cannot overflow int. In a 10-byte buffer,
    // pos 8 with count 2 passes (10 <= 10) and count 3 fails; pos 10 with count 0 passes.
    return !IsEmpty() && pos >= 0 && count >= 0 &&
           static_cast<long long>(pos) + count <= m_iBufferSize;
}

unsigned char CBinBuffer::Get(int pos) const {
    return InRange(pos, 1) ? m_pBuffer[pos] : 0;
}

bool CBinBuffer::Set(int pos, unsigned char value) {
    if (!InRange(pos, 1))
        return false;
    m_pBuffer[pos] = value;
    return true;
}

bool CBinBuffer::Read(int pos, unsigned char *dst, int count) const {
    if (!InRange(pos, count))
        return false;
    // With count 0, dst may be null, which memcpy does not allow even for zero bytes.
    if (count > 0)
        memcpy(dst, m_pBuffer + pos, static_cast<size_t>(count));
    return true;
}

bool CBinBuffer::Write(int pos, const unsigned char *src, int count) {
    if (!InRange(pos, count))
        return false;
    if (count > 0)
        memcpy(m_pBuffer + pos, src, static_cast<size_t>(count));
    return true;
}
