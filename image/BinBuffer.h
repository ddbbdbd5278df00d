// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <string>

// An owned block of bytes with its length. Empty means m_pBuffer is null and
// m_iBufferSize is 0; storage is never shared between buffers.
class CBinBuffer {
public:
    CBinBuffer();
    explicit CBinBuffer(int size);
    CBinBuffer(unsigned char *data, int size);
    CBinBuffer(const CBinBuffer &other);
    virtual ~CBinBuffer();

    void Clear();

    // Precondition: BinBuffer is not empty.
    CBinBuffer &operator=(const CBinBuffer &BinBuffer);
    bool operator==(const CBinBuffer &other) const;
    bool operator!=(const CBinBuffer &other) const;

    bool Load(const std::string &path);
    // Reads the whole stream from its start into an empty buffer.
    bool Read(FILE *stream);
    // True only when every byte was written, flushed and the file closed;
    // on failure errno tells why.
    bool Save(const std::string &path) const;
    // True when every byte was handed to the stream without error; it does
    // not flush, so a full disk may show only at the caller's flush or close.
    bool Write(FILE *stream) const;

    // Out-of-range access is refused: Get gives 0, the others false.
    unsigned char Get(int pos) const;
    bool Set(int pos, unsigned char value);
    bool Read(int pos, unsigned char *dst, int count) const;
    bool Write(int pos, const unsigned char *src, int count);

    bool IsEmpty() const { return m_pBuffer == nullptr || m_iBufferSize <= 0; }

    unsigned char *m_pBuffer;
    int m_iBufferSize;

private:
    bool InRange(int pos, int count) const;
};
