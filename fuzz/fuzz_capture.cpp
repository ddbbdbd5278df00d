// SPDX-License-Identifier: MIT
// A capture as --show and --replay read it: any bytes, as they are and
// gzip-compressed. One that is read is written back the same, and replayed
// to its own host frames it never diverges; compressed, the text reads as
// it does plain. A short text repeated into a gzip stream of 512 MiB is
// refused at the limits without holding more than they allow: under
// -rss_limit_mb a reader that inflated it whole would be stopped.
#include "FuzzCheck.h"
#include "capture/Capture.h"
#include "sim/Replay.h"
#include "testkit/Gzip.h"

#include <string>

namespace {

bool Refusal(const std::string &error) {
    // A refusal names its line, the compression, or the limit it passed.
    return error.compare(0, 5, "line ") == 0 || error.compare(0, 11, "compressed:") == 0 ||
           error.compare(0, 12, "larger than ") == 0;
}

bool Same(const capture::Capture &a, const capture::Capture &b) {
    if (a.version != b.version || a.header.program != b.header.program ||
        a.header.path != b.header.path || a.header.vid != b.header.vid ||
        a.events.size() != b.events.size())
        return false;
    for (size_t i = 0; i < a.events.size(); ++i)
        if (a.events[i].bytes != b.events[i].bytes || a.events[i].text != b.events[i].text ||
            a.events[i].us != b.events[i].us || a.events[i].kind != b.events[i].kind)
            return false;
    return true;
}

void ReadsBack(const capture::Capture &capture) {
    const std::string again = capture::Text(capture);
    capture::Capture back;
    std::string error;
    FUZZ_REQUIRE(capture::Parse(again, back, error));
    FUZZ_REQUIRE(back.events.size() == capture.events.size());
    for (size_t i = 0; i < back.events.size(); ++i)
        FUZZ_REQUIRE(back.events[i].bytes == capture.events[i].bytes &&
                     back.events[i].text == capture.events[i].text &&
                     back.events[i].us == capture.events[i].us &&
                     back.events[i].kind == capture.events[i].kind);

    sim::CaptureReplay replay(capture);
    const sim::TimePoint now{};
    for (const capture::Event &e : capture.events) {
        if (e.kind == capture::Event::Kind::Open)
            replay.Opened(now);
        else if (e.kind == capture::Event::Kind::Write ||
                 e.kind == capture::Event::Kind::WriteFailed)
            replay.Receive(e.bytes.data(), int(e.bytes.size()), now);
    }
    FUZZ_REQUIRE(!replay.divergence());
    FUZZ_REQUIRE(replay.framesLeft() == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    capture::Capture plain;
    std::string plainError;
    const bool read = capture::Parse(text, plain, plainError);
    if (read)
        ReadsBack(plain);
    else
        FUZZ_REQUIRE(Refusal(plainError));

    // The same text inflated from a gzip stream, in pieces: the same capture
    // or the same refusal.
    const bool gzipped = size >= 2 && data[0] == 0x1F && data[1] == 0x8B;
    if (!gzipped) {
        capture::Capture inflated;
        std::string error;
        FUZZ_REQUIRE(capture::Parse(gzip_kit::Compressed(text), inflated, error) == read);
        FUZZ_REQUIRE(read ? Same(inflated, plain) : error == plainError);
    }

    // The text over and over as a stream of 512 MiB: read only as far as the
    // limits, whose smaller values here stand for the product's.
    if (size > 0 && size <= 64) {
        capture::Limits limits;
        limits.text = size_t(64) << 10;
        limits.events = 100;
        limits.line = size_t(4) << 10;
        capture::Capture bomb;
        capture::Cut cut;
        std::string error;
        FUZZ_REQUIRE(!capture::Parse(gzip_kit::Repeated(text, text, (size_t(512) << 20) / size - 1),
                                     bomb, error, &cut, limits));
        FUZZ_REQUIRE(Refusal(error));
        FUZZ_REQUIRE(bomb.events.size() <= limits.events);
    }
    return 0;
}
