// SPDX-License-Identifier: MIT
#pragma once

#include "protocol/Frames.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class QJsonObject;

// A device run's conversation as JSON lines: what the run is, then every
// report written and read and every failure, timed on the channel's clock.
//
// Version 2 (written): each line's "dt" is the microseconds since the line
// above (the writer's times are to 10 us), reports are base64 ("b64"), and a data frame that
// follows the one before it (the next address and index, the protocol's checksum) is a "data" line
// holding its block alone. Version 1 (read): "t" since the first open and "hex" reports, plain
// text.
namespace capture {

constexpr char kFormat[] = "updater-capture";
constexpr int kVersion = 2;
constexpr int kMaxReport = 64;

// The first line. The pair is named, never included.
struct Header {
    std::string program;     // "updater-cli 1.0"
    std::string pairVersion; // the version the pair installs
    std::string config;      // the pair's file names
    std::string image;
    int vid = 0; // the device's, as the channel opened it
    int pid = 0;
    std::string serial;
    std::string port;
    std::string path;
    std::string time; // UTC, when the run began
};

struct Event {
    enum class Kind {
        Open,        // a channel opened the device at text
        Write,       // a report written
        Read,        // a report read
        WriteFailed, // a write that failed, with its report
        Gone,        // a read found the device gone
        End,         // the capture was closed whole
    };
    Kind kind = Kind::Write;
    long long us = 0; // since the run's first open
    std::vector<unsigned char> bytes;
    std::string text;
};

struct Capture {
    int version = kVersion; // as read
    Header header;
    std::vector<Event> events;
};

// The lines the writer makes of capture, uncompressed, with the end line.
std::string Text(const Capture &capture);
std::string HeaderLine(const Header &header);

std::string Hex(const unsigned char *data, size_t length);

// One line made and one line read, for the writer and the reader alike.

bool HasBytes(Event::Kind kind);

// The data frames of a download follow each other: the writer gives such a
// frame by its block alone and the reader makes it again, so both keep the
// frame written last the same way.
class DataSequence {
public:
    void Reset() { m_bData = false; }
    void Written(const unsigned char *bytes, size_t length);
    // The frame that follows the last one with block.
    bool Next(const unsigned char *block, frames::Frame &frame) const;

private:
    bool m_bData = false;
    uint32_t m_address = 0;
    uint32_t m_index = 0;
};

// Makes the lines of one capture, in order: the one encoder.
class Encoder {
public:
    void Header(std::string &out, const capture::Header &header) const;
    void Event(std::string &out, long long us, Event::Kind kind, const unsigned char *bytes,
               size_t length, const std::string &text);

private:
    long long m_lastUs = 0;
    DataSequence m_sequence;
};

// The first line's object into capture's version and header, or false with
// what is wrong.
bool DecodeHeader(QJsonObject object, Capture &capture, std::string &error);

// Reads the events after the first line, a version's way.
class EventDecoder {
public:
    explicit EventDecoder(int version) : m_version(version) {}
    bool Read(QJsonObject object, Event &event, std::string &error);

private:
    bool Bytes(QJsonObject &object, Event &event, bool data, std::string &error);

    int m_version;
    long long m_lastUs = 0;
    DataSequence m_sequence;
};

} // namespace capture
