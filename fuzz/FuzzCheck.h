// SPDX-License-Identifier: MIT
#pragma once

#include <cstdio>
#include <cstdlib>

// A broken rule ends the run as a crash, so the fuzzer keeps the input.
#define FUZZ_REQUIRE(condition)                                                                    \
    do {                                                                                           \
        if (!(condition)) {                                                                        \
            fprintf(stderr, "%s:%d: rule broken: %s\n", __FILE__, __LINE__, #condition);           \
            abort();                                                                               \
        }                                                                                          \
    } while (0)

// Reads the input front to back; past its end every value is 0.
class FuzzInput {
public:
    FuzzInput(const unsigned char *data, size_t size) : m_data(data), m_size(size) {}
    unsigned char Byte() { return m_at < m_size ? m_data[m_at++] : 0; }
    int Int16() {
        const int v = static_cast<short>(Byte() << 8 | Byte());
        return v;
    }
    bool Empty() const { return m_at >= m_size; }
    const unsigned char *Rest(size_t &size) {
        size = m_size - (m_at < m_size ? m_at : m_size);
        const unsigned char *rest = m_data + (m_size - size);
        m_at = m_size;
        return rest;
    }

private:
    const unsigned char *m_data;
    size_t m_size;
    size_t m_at = 0;
};
