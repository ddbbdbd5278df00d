// SPDX-License-Identifier: MIT
#include "ConfigWriter.h"

#include "text/StrFmt.h"

#include <libxml/entities.h>
#include <libxml/xmlmemory.h>

namespace {

// Builds the XML text by formatting instead of through a document tree. Free text goes through
// Escaped, while numbers are written in the notation the loader scans for: a 0x prefix for ids,
// addresses and sizes, plain decimal for counts, verLen and the debug values.
std::string Escaped(const std::string &text) {
    // The result is a new allocation that xmlFree must release. Quotes are escaped too, which the
    // version needs as an attribute value: A&"B becomes A&amp;&quot;B.
    xmlChar *escaped =
        xmlEncodeSpecialChars(nullptr, reinterpret_cast<const xmlChar *>(text.c_str()));
    std::string out = escaped ? reinterpret_cast<const char *>(escaped) : "";
    xmlFree(escaped);
    return out;
}

} // namespace

std::string UpdaterConfigXml(const UpdaterConfig &c, const std::string &startupMessage) {
    std::string xml =
        StrFmt::Format("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                       "<UpdaterInfo version=\"%s\">\n"
                       "  <deviceName>%s</deviceName>\n"
                       "  <vid>0x%04x</vid>\n"
                       "  <pid>0x%04x</pid>\n"
                       "  <blockCount>%d</blockCount>\n"
                       "  <bin size=\"0x%x\">\n",
                       Escaped(c.m_strVersion).c_str(), Escaped(c.m_strDeviceName).c_str(),
                       c.m_iVid, c.m_iPid, c.m_iBlockCount, c.m_iBinSize);
    // An empty list gives a bin element without sections, which the loader refuses.
    for (const BinSection &s : c.m_vecSections)
        xml += StrFmt::Format("    <section binStartAddr=\"0x%x\" size=\"0x%x\" "
                              "mcuStartAddr=\"0x%x\" vidAddr=\"0x%x\" pidAddr=\"0x%x\" "
                              "verAddr=\"0x%x\" verLen=\"%d\" checksumAddr=\"0x%x\"/>\n",
                              s.binStartAddr, s.size, s.mcuStartAddr, s.vidAddr, s.pidAddr,
                              s.verAddr, s.verLen, s.checksumAddr);
    xml += "  </bin>\n";
    // The loader treats this element as optional, so an empty message writes none.
    if (!startupMessage.empty())
        xml += "  <startupMessage>" + Escaped(startupMessage) + "</startupMessage>\n";
    xml += StrFmt::Format("  <debug>\n"
                          "    <timeout>%d</timeout>\n"
                          "    <retryCount>%d</retryCount>\n"
                          "  </debug>\n"
                          "</UpdaterInfo>\n",
                          c.m_iTimeout, c.m_iRetryCount);
    return xml;
}
