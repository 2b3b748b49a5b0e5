// RetrieveStatistics: the UnifiedPOS statistics document. No counters are kept, so every value is
// empty; the Equipment block carries the serial number and firmware revision the printer reports.
#include <array>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/Utf.h"
#include "service/frame/PortConnection.h"
#include "protocol/Commands.h"
#include "service/printer/Media.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

constexpr std::array<std::u16string_view, 21> kStatisticNames = {
    u"BarcodePrintedCount",          u"FormInsertionCount",         u"HomeErrorCount",
    u"JournalCharacterPrintedCount", u"JournalLinePrintedCount",    u"MaximumTempReachedCount",
    u"NVRAMWriteCount",              u"PaperCutCount",              u"FailedPaperCutCount",
    u"PrinterFaultCount",            u"PrintSideChangeCount",       u"FailedPrintSideChangeCount",
    u"ReceiptCharacterPrintedCount", u"ReceiptCoverOpenCount",      u"ReceiptLineFeedCount",
    u"ReceiptLinePrintedCount",      u"SlipCharacterPrintedCount",  u"SlipCoverOpenCount",
    u"SlipLineFeedCount",            u"SlipLinePrintedCount",       u"StampFiredCount"};

void AppendParameter(std::u16string& doc, std::u16string_view name) {
  doc += u"<Parameter>\n<Name>";
  doc += name;
  doc += u"</Name>\n<Value></Value>\n</Parameter>\n";
}

}  // namespace

// An identification reply is framed: 5F, the text, 00. The frame's first byte is no part of the
// serial number or the firmware revision.
std::u16string WithoutReplyHeader(std::u16string reply) {
  if (!reply.empty() && reply[0] == u'_') reply.erase(0, 1);
  return reply;
}

// A printer reply as element text: the reply buffer is zero-filled, so the text ends at the first
// NUL; markup characters are escaped and characters XML cannot carry at all are left out, so an
// odd reply can never break the document.
std::u16string ReplyAsXmlText(std::u16string_view reply) {
  const size_t end = reply.find(u'\0');
  if (end != std::u16string_view::npos) reply = reply.substr(0, end);
  std::u16string out;
  for (char16_t c : reply) {
    switch (c) {
      case u'<': out += u"&lt;"; break;
      case u'>': out += u"&gt;"; break;
      case u'&': out += u"&amp;"; break;
      case u'"': out += u"&quot;"; break;
      case u'\'': out += u"&apos;"; break;
      default:
        if ((c < 0x20 && c != u'\t' && c != u'\n' && c != u'\r') || c == 0xFFFE || c == 0xFFFF) break;
        out.push_back(c);
    }
  }
  return out;
}

int32_t CThermalPOSPrinterFamily::RetrieveStatistics(std::u16string& statistics) {
  // The identification requests go out first, whatever the rest of the call answers. Only an
  // immediate write can bring its reply back here; a queued or collected request asks for no
  // capture, so that the flag cannot catch the answer to some other job written later.
  const bool immediate = TransactionMode == 0 && Number(PIDXPtr_AsyncMode) == 0;
  SetCaptureNextReply(immediate);
  SubmitOutput(cmd::kRequestSerialNumber, PTR_S_RECEIPT);
  SerialText = WithoutReplyHeader(LastReply());
  SetCaptureNextReply(immediate);
  SubmitOutput(cmd::kRequestFirmwareVersion, PTR_S_RECEIPT);
  FirmwareText = WithoutReplyHeader(LastReply());
  SetCaptureNextReply(false);

  std::u16string equipment = u"<Equipment>\n<UnifiedPOSVersion>1.13</UnifiedPOSVersion>\n"
                             u"<DeviceCategory UPOS=\"POSPrinter\" />\n<ModelName>QLXSeries</ModelName>\n"
                             u"<SerialNumber>";
  equipment += ReplyAsXmlText(SerialText);
  equipment += u"</SerialNumber>\n<FirmwareRevision>";
  equipment += ReplyAsXmlText(FirmwareText);
  equipment += u"</FirmwareRevision><Interface></Interface>\n</Equipment>";

  if (CapStatisticsReporting == 0) {
    ResultCode = OPOS_E_ILLEGAL;
    return OPOS_E_ILLEGAL;
  }

  std::u16string doc = StatisticsHeader;
  const std::u16string_view request = statistics;
  if (request.empty() || request == u"U_") {
    doc += u"<Event>\n";
    for (auto name : kStatisticNames) AppendParameter(doc, name);
    doc += u"</Event>\n";
  } else if (request == u"M_") {
    doc += u"<Event>\n<Parameter /></Event>";
  } else {
    doc += u"<Event>\n";
    size_t start = 0;
    for (;;) {
      size_t comma = request.find(u',', start);
      const size_t stop = comma == std::u16string_view::npos ? request.size() : comma;
      const std::u16string_view wanted = request.substr(start, stop - start);
      const std::u16string_view* match = nullptr;
      for (const auto& name : kStatisticNames)
        if (EqualsNoCase(wanted, name)) match = &name;
      if (!match) {
        ResultCode = OPOS_E_ILLEGAL;
        return OPOS_E_ILLEGAL;
      }
      AppendParameter(doc, *match);
      if (comma == std::u16string_view::npos) break;
      start = comma + 1;
    }
    doc += u"</Event>\n";
  }
  doc += equipment;
  doc += u"</UPOSStat>";
  statistics = std::move(doc);
  return OPOS_SUCCESS;
}

}  // namespace qlx::so
