#include "Exchange.h"

#include "../config/StrFmt.h"
#include "../hid/HIDDevice.h"

namespace messages {
const PhaseMessages kHandshake = {"Write start code fail(%d)",
                                  735,
                                  "Read start code reply fail(%d)",
                                  748,
                                  "Can't enter into upgrade mode(%d)",
                                  759,
                                  766,
                                  "Device is not in upgrade mode(%d)",
                                  818};
const PhaseMessages kErase = {"Write erase code fail(%d)",
                              888,
                              "Read erase code reply fail(%d)",
                              901,
                              "Can't erase mcu(%d)",
                              912,
                              919,
                              "Device Erase Flash Error(%d)",
                              950};
const PhaseMessages kData = {"Write data fail(%d)",
                             1025,
                             "Read data reply fail(%d)",
                             1038,
                             "Can't write data(%d)",
                             1049,
                             1056,
                             "Device Download Data Error(%d)",
                             1087};
const PhaseMessages kVersion = {"Write get version code fail(%d)",
                                1121,
                                "Read get version code reply fail(%d)",
                                1134,
                                "Can't get version(%d)",
                                1145,
                                1152,
                                "Write get version code fail(%d)",
                                1203};
const PhaseMessages kEnd = {"Write end code fail(%d)",
                            1229,
                            "Read end code reply fail(%d)",
                            1242,
                            "Can't enter into end mode(%d)",
                            1253,
                            1260,
                            "Write end code fail(%d)",
                            1291};
} // namespace messages

bool Exchange(const ExchangeContext &context, const frames::Frame &frame, frames::Command command,
              const PhaseMessages &messages, frames::Frame &reply) {
    IUpdateReport &report = context.report;
    auto log = [&report](const char *format, int site) {
        report.WriteLog(StrFmt::Format(format, site).c_str());
    };
    frames::Frame out = frame; // send takes a mutable buffer
    for (int attempt = 0; attempt < context.retryCount; ++attempt) {
        // Whatever is queued now answers an attempt that already timed out;
        // read as this attempt's reply it would be pinned on the wrong frame.
        context.device.discard(0);
        if (context.device.send(0, out.data(), frames::kFrameSize, context.timeoutMs) < 0) {
            log(messages.writeFailure, messages.writeFailureSite);
            continue;
        }
        reply.fill(0);
        if (context.device.receive(0, reply.data(), frames::kFrameSize, context.timeoutMs) < 0) {
            log(messages.readFailure, messages.readFailureSite);
            continue;
        }
        switch (frames::Classify(command, reply)) {
        case frames::Reply::Accepted:
            return true;
        case frames::Reply::Refused:
            log(messages.refusal, messages.refusalSite);
            break;
        case frames::Reply::Unrecognised:
            log("Unknow reply code(%d)", messages.unknownReplySite);
            break;
        }
    }
    report.ClearUpdating();
    const std::string final = StrFmt::Format(messages.final, messages.finalSite);
    report.WriteLog(final.c_str());
    report.ErrMsg(final);
    return false;
}
