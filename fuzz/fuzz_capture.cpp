// SPDX-License-Identifier: MIT
// A capture as --replay reads it: any text. One that is read is written back
// the same, and replayed to its own host frames it never diverges.
#include "FuzzCheck.h"
#include "capture/Capture.h"
#include "sim/Replay.h"

#include <string>

extern "C" int LLVMFuzzerTestOneInput(const unsigned char *data, size_t size) {
    if (size > 1 << 16)
        return 0;
    const std::string text(reinterpret_cast<const char *>(data), size);
    capture::Capture capture;
    std::string error;
    if (!capture::Parse(text, capture, error)) {
        // A refusal names its line, or says the compression is at fault.
        FUZZ_REQUIRE(error.compare(0, 5, "line ") == 0 || error.compare(0, 11, "compressed:") == 0);
        return 0;
    }
    const std::string again = capture::Text(capture);
    capture::Capture back;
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
    return 0;
}
