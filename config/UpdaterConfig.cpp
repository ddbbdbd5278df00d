// SPDX-License-Identifier: MIT
#include "UpdaterConfig.h"

#include "text/StrFmt.h"
#include "text/StrSplit.h"

#include <libxml/parser.h>
#include <libxml/xmlmemory.h>
#include <libxml/xpath.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

namespace {

// Turns an XML file into an UpdaterConfig. LoadUpdaterConfig copies the file into a
// zero-terminated buffer, ParseUpdaterConfig builds the document and its XPath context, and
// ReadItems fetches item after item through ConfigReader. The first required item that is missing
// ends the reading, so after a false return config can be partly filled. Text that is present but
// malformed is no failure: the item then gets a fallback value. The small deleters let unique_ptr
// release the C objects on every return path.
struct FileCloser {
    void operator()(FILE *f) const { fclose(f); }
};
struct DocFree {
    void operator()(xmlDoc *d) const { xmlFreeDoc(d); }
};
struct ContextFree {
    void operator()(xmlXPathContext *c) const { xmlXPathFreeContext(c); }
};
struct ObjectFree {
    void operator()(xmlXPathObject *o) const { xmlXPathFreeObject(o); }
};
using XPathResult = std::unique_ptr<xmlXPathObject, ObjectFree>;

// The library-wide clean-up runs after the document and the context are gone
// and before the file buffer is released: declared before the two, inside the
// buffer owner's call.
struct LibraryCleanup {
    ~LibraryCleanup() {
        // These calls tear down state that libxml2 shares across the process, so no other thread
        // may be using the library when a parse ends.
        xmlCleanupCharEncodingHandlers();
        xmlCleanupParser();
        xmlMemoryDump();
    }
};

// Borrows the context without freeing it, so the context must outlive the reader. Results are
// released inside each call; callers get plain copies.
class ConfigReader {
public:
    explicit ConfigReader(xmlXPathContext *context) : m_pContext(context) {}

    // One node, exactly: its text goes to value.
    bool ReadSingle(const std::string &expression, std::string &value) {
        XPathResult result(Eval(expression));
        const xmlXPathObject *obj = result.get();
        // No match and several matches both fail. An element without text has no text() node, so
        // <vid></vid> counts as missing, and a comment in the middle of a text splits it into two
        // nodes, which is refused as well.
        if (obj == nullptr || obj->type != XPATH_NODESET || obj->nodesetval == nullptr ||
            obj->nodesetval->nodeNr != 1)
            return false;
        // xmlNodeGetContent returns a copy that the caller owns, so it is freed once value holds
        // the text.
        xmlChar *content = xmlNodeGetContent(obj->nodesetval->nodeTab[0]);
        value = content ? reinterpret_cast<const char *>(content) : "";
        xmlFree(content);
        return true;
    }

    // For expressions that yield a number, such as count(); one that yields nodes is refused, not
    // converted.
    bool ReadNumber(const std::string &expression, double &value) {
        XPathResult result(Eval(expression));
        if (!result || result->type != XPATH_NUMBER)
            return false;
        value = result->floatval;
        return true;
    }

private:
    xmlXPathObject *Eval(const std::string &expression) {
        return xmlXPathEvalExpression(reinterpret_cast<const xmlChar *>(expression.c_str()),
                                      m_pContext);
    }
    xmlXPathContext *m_pContext;
};

// Text without the expected form leaves target as it was.
void ScanHex(const std::string &text, int &target) {
    // %x needs an unsigned target, so 0xffffffff ends up as -1. The prefix is required and must
    // come first: "0x1f" gives 31, while "1f" or a leading space leaves target alone.
    unsigned int value = 0;
    if (sscanf(text.c_str(), "0x%x", &value) == 1)
        target = static_cast<int>(value);
}

void ScanDec(const std::string &text, int &target) {
    // Unlike the hex form, %d skips leading white space; in both, whatever follows the digits is
    // ignored, so "12 blocks" gives 12.
    int value = 0;
    if (sscanf(text.c_str(), "%d", &value) == 1)
        target = value;
}

// Stream extraction: 0 when nothing reads, the nearest limit on overflow.
int ExtractInt(const std::string &text) {
    // For example "2500" gives 2500, "abc" gives 0 and "99999999999" gives INT_MAX. The callers
    // then raise a low result to their minimum, so unreadable text ends as that minimum.
    std::istringstream in(text);
    int value = 0;
    in >> value;
    return value;
}

// The format must take exactly three ints: the value found, the minimum and the value set. A
// timeout of 500 logs "timeout 500, less then 1000, timeout set to 1000".
void RaiseToMinimum(int &value, int minimum, const char *format, const LogFn &log) {
    if (value >= minimum)
        return;
    // Logged before the assignment, while value still holds what the file said.
    log(StrFmt::Format(format, value, minimum, minimum).c_str());
    value = minimum;
}

// One attribute of a section: the XPath suffix, its notation, the member it fills and the message
// for when it is missing. The message takes one %d, the section's number counted from 1.
struct SectionField {
    const char *suffix;
    bool hex;
    int32_t BinSection::*field;
    const char *error;
};

// The order decides which missing attribute is reported first. verLen alone is decimal, matching
// what UpdaterConfigXml writes.
const SectionField kSectionFields[] = {
    {"/@binStartAddr", true, &BinSection::binStartAddr,
     "Error : Can't read section %d binStartAddr"},
    {"/@size", true, &BinSection::size, "Error : Can't read section %d size"},
    {"/@mcuStartAddr", true, &BinSection::mcuStartAddr,
     "Error : Can't read section %d mcuStartAddr"},
    {"/@vidAddr", true, &BinSection::vidAddr, "Error : Can't read section %d vidAddr"},
    {"/@verLen", false, &BinSection::verLen, "Error : Can't read section %d verLen"},
    {"/@pidAddr", true, &BinSection::pidAddr, "Error : Can't read section %d PidAddr"},
    {"/@verAddr", true, &BinSection::verAddr, "Error : Can't read section %d VerAddr"},
    {"/@checksumAddr", true, &BinSection::checksumAddr,
     "Error : Can't read section %d CheksumAddr"},
};

bool ReadItems(ConfigReader &reader, UpdaterConfig &config, const LogFn &log) {
    std::string text;
    // Logs and yields false, so that each check can leave in a single return.
    auto fail = [&log](const char *line) {
        log(line);
        return false;
    };

    if (!reader.ReadSingle("//UpdaterInfo/@version", config.m_strVersion))
        return fail("Error : Can't read config version");
    if (!reader.ReadSingle("//UpdaterInfo/deviceName/text()", config.m_strDeviceName))
        return fail("Error : Can't read decive name");

    // Set beforehand so that text ScanHex cannot read leaves -1, not a value from an earlier load;
    // the pid and the block count work the same way.
    config.m_iVid = -1;
    if (!reader.ReadSingle("//UpdaterInfo/vid/text()", text))
        return fail("Error : Can't read vid");
    ScanHex(text, config.m_iVid);

    config.m_iPid = -1;
    if (!reader.ReadSingle("//UpdaterInfo/pid/text()", text))
        return fail("Error : Can't read pid");
    ScanHex(text, config.m_iPid);

    config.m_iBlockCount = -1;
    if (!reader.ReadSingle("//UpdaterInfo/blockCount/text()", text))
        return fail("Error : Can't read blockCount");
    ScanDec(text, config.m_iBlockCount);

    if (!reader.ReadSingle("//UpdaterInfo/bin/@size", text))
        return fail("Error : Can't read file size field address");
    ScanHex(text, config.m_iBinSize);

    double counted = 0;
    if (!reader.ReadNumber("count(//UpdaterInfo/bin/section)", counted))
        return fail("Error : Can't count bin section");
    // A node count is never negative and never near INT_MAX for a file we
    // could read, but keep the conversion defined whatever XPath returns.
    const int sectionCount = counted >= 1 && counted < INT_MAX ? static_cast<int>(counted) : 0;
    if (sectionCount == 0)
        return fail("Error : No hava any bin section");

    // Keeps a second load into the same config from appending to the first one's sections.
    config.m_vecSections.clear();
    // XPath positions start at 1 and count within the parent. Two bin elements with one section
    // each count as 2, but section[1] then matches two nodes, and ReadSingle refuses the file.
    for (int i = 1; i <= sectionCount; ++i) {
        const std::string path = StrFmt::Format("//UpdaterInfo/bin/section[%d]", i);
        BinSection section;
        for (const SectionField &f : kSectionFields) {
            if (!reader.ReadSingle(path + f.suffix, text)) {
                log(StrFmt::Format(f.error, i).c_str());
                return false;
            }
            // Starts from the member's default of 0, which malformed text therefore leaves in
            // place.
            int value = section.*f.field;
            f.hex ? ScanHex(text, value) : ScanDec(text, value);
            section.*f.field = value;
        }
        config.m_vecSections.push_back(section);
    }

    if (!reader.ReadSingle("//UpdaterInfo/debug/timeout/text()", text))
        return fail("Error : Can't read debug timeout");
    config.m_iTimeout = ExtractInt(text);
    RaiseToMinimum(config.m_iTimeout, 1000, "timeout %d, less then %d, timeout set to %d", log);

    if (!reader.ReadSingle("//UpdaterInfo/debug/retryCount/text()", text))
        return fail("Error : Can't read debug retryCount");
    config.m_iRetryCount = ExtractInt(text);
    RaiseToMinimum(config.m_iRetryCount, 2, "retryCount %d, less then %d, retryCount set to %d",
                   log);

    // The one optional item: without it the load still succeeds. It is split because LogFn takes
    // one line per call.
    if (reader.ReadSingle("//UpdaterInfo/startupMessage/text()", text)) {
        for (const std::string &line : StrSplit::Split(text, "\n"))
            log(line.c_str());
    }
    return true;
}

} // namespace

bool LoadUpdaterConfig(const std::string &path, UpdaterConfig &config, const LogFn &log) {
    // Declared outside the block so that the text outlives the file, which is closed before
    // parsing begins.
    std::unique_ptr<char[]> buffer;
    long length = 0;
    {
        std::unique_ptr<FILE, FileCloser> file(fopen(path.c_str(), "rb"));
        if (!file)
            return false;
        if (fseek(file.get(), 0, SEEK_END) == 0)
            length = ftell(file.get());
        // Measuring left the position at the end, where fread would get nothing.
        fseek(file.get(), 0, SEEK_SET);
        // Whatever cannot be measured or handed to the parser (it takes an
        // int) reads as an empty text, which does not parse.
        if (length < 0 || length >= INT_MAX)
            length = 0;
        // The trailing parentheses zero the whole array, and the extra byte keeps a terminator
        // even after a full read.
        buffer.reset(new char[static_cast<size_t>(length) + 1]());
        // A short read leaves zeros, which end the text for the parser.
        const size_t got = fread(buffer.get(), 1, static_cast<size_t>(length), file.get());
        (void)got;
    }

    return ParseUpdaterConfig(buffer.get(), static_cast<int>(length), config, log);
}

bool ParseUpdaterConfig(const char *text, int length, UpdaterConfig &config, const LogFn &log) {
    LibraryCleanup cleanup;
    // A null result covers an empty text as well as malformed XML.
    std::unique_ptr<xmlDoc, DocFree> doc(xmlReadMemory(text, length, nullptr, nullptr, 0));
    if (!doc) {
        log("Can't parser config");
        return false;
    }
    // The context refers to the document, so it is declared after it and destroyed before it.
    std::unique_ptr<xmlXPathContext, ContextFree> context(xmlXPathNewContext(doc.get()));
    if (!context) {
        log("Can't parser config");
        return false;
    }
    ConfigReader reader(context.get());
    return ReadItems(reader, config, log);
}
