/*
 * Drives a configured printer through the OPOS control object and puts the findings into words.
 * WithPrinter owns the sequence of open, claim, enable, work, disable, release and close;
 * TestConnection and PrintTestPage only supply the work. The steps add lines to one PrinterCheck,
 * whose ok starts false, turns true once the printer is enabled and can be taken back by Identify
 * or Failed.
 */
#include "registrar/PrinterCheck.h"

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "opos/PosPrinter.h"
#include "platform/common/DeviceValues.h"
#include "platform/common/PortFailure.h"
#include "platform/common/Utf.h"
#include "registrar/PortSettings.h"
#include "registrar/RegistryAccess.h"

namespace qlx::registrar {

namespace {

// Long enough for a printer held a moment by another program, short enough for a window.
constexpr int32_t kClaimTimeoutMs = 1000;

// The text of <tag>…</tag> in a statistics document; "" when absent.
std::string Element(const std::string& xml, const std::string& tag) {
  // A plain text search, not an XML parser: the first match counts, and an opening tag with
  // attributes is not found.
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  const size_t from = xml.find(open);
  if (from == std::string::npos) return {};
  const size_t start = from + open.size(), end = xml.find(close, start);
  return end == std::string::npos ? std::string() : xml.substr(start, end - start);
}

// One failed step: what failed, its result code, and the reason the port gave with what to check.
void Failed(PrinterCheck& check, const std::string& step, int32_t code, int32_t extended, const std::string& place) {
  check.ok = false;
  check.lines.push_back(step + " failed (result " + std::to_string(code) + ").");
  // The extended code is taken as a PortFailure. When that has no text, three result codes get the
  // general advice and the rest only the line above.
  const std::string why = PortFailureText(static_cast<PortFailure>(extended), place);
  if (!why.empty()) {
    check.lines.push_back(why);
  } else if (code == opos::OPOS_E_NOHARDWARE || code == opos::OPOS_E_FAILURE || code == opos::OPOS_E_TIMEOUT) {
    check.lines.push_back("Check that the printer is on and connected to " + place + ", and that no other program holds it.");
  }
}

// Runs `work` on the printer opened, claimed and enabled as an application does, then lets it go.
template <class Work>
PrinterCheck WithPrinter(const std::string& deviceName, Work work) {
  PrinterCheck check;
  const std::string place = PrinterPlace(deviceName);
  opos::PosPrinter printer;
  int32_t rc = printer.Open(FromUtf8(deviceName));
  if (rc != opos::OPOS_SUCCESS) {
    check.lines.push_back("Open failed (result " + std::to_string(rc) + "): " + printer.OpenErrorText());
    return check;
  }
  rc = printer.ClaimDevice(kClaimTimeoutMs);
  if (rc != opos::OPOS_SUCCESS) {
    Failed(check, "Claim", rc, printer.ResultCodeExtended(), place);
    if (rc == opos::OPOS_E_CLAIMED) check.lines.push_back("Another program holds the printer; close it and try again.");
  } else {
    rc = printer.SetDeviceEnabled(true);
    if (rc != opos::OPOS_SUCCESS) {
      Failed(check, "Connecting to " + place, rc, printer.ResultCodeExtended(), place);
    } else {
      // Set before work runs, so that work can take it back.
      check.ok = true;
      check.lines.push_back(deviceName + " at " + place + " answers.");
      work(printer, check, place);
      printer.SetDeviceEnabled(false);
    }
    // Undone in reverse order; a printer that was claimed but could not be enabled is still
    // released.
    printer.ReleaseDevice();
  }
  printer.Close();
  return check;
}

// Who the printer says it is, and its cover and paper.
void Identify(opos::PosPrinter& printer, PrinterCheck& check) {
  // The text is both request and answer: it goes in as "U_" and comes back as the XML document. If
  // the call fails, the identity line is left out and ok stays as it is.
  std::u16string statistics = u"U_";
  if (printer.RetrieveStatistics(statistics) == opos::OPOS_SUCCESS) {
    const std::string xml = ToUtf8(statistics);
    const std::string serial = Element(xml, "SerialNumber"), firmware = Element(xml, "FirmwareRevision");
    check.lines.push_back("Model " + Element(xml, "ModelName") + ", serial number " +
                          (serial.empty() ? "not reported" : serial) + ", firmware " +
                          (firmware.empty() ? "not reported" : firmware) + ".");
  }
  const bool cover = printer.CoverOpen(), paperOut = printer.RecEmpty();
  check.lines.push_back(std::string(cover ? "The cover is OPEN" : "The cover is closed") +
                        (paperOut ? ", the paper is OUT." : ", the paper is in."));
  // Either state turns ok false, though the printer answered. With both, only the cover advice is
  // given.
  if (cover || paperOut) {
    check.ok = false;
    check.lines.push_back(cover ? "Close the cover before printing." : "Load paper before printing.");
  }
}

}  // namespace

std::string PrinterCheck::Text() const {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
  return text;
}

std::string PrinterPlace(const std::string& deviceName) {
  const std::string key = PrinterKey(deviceName);
  const std::string port = ReadRegText(config::name::Port, key);
  if (EqualsNoCase(port, config::kTcpIpPort))
    return ReadRegText(config::name::PrinterIPAddress, key) + ":" + ReadRegText(config::name::PortNumber, key);
  // Anything from a colon on is cut, so "COM3:" is looked up as "COM3"; without a colon the whole
  // text is used.
  const std::string device = DeviceForComName(port.substr(0, port.find(':')));
  return device.empty() ? port : device;
}

PrinterCheck TestConnection(const std::string& deviceName) {
  return WithPrinter(deviceName, [](opos::PosPrinter& printer, PrinterCheck& check, const std::string&) {
    Identify(printer, check);
  });
}

PrinterCheck PrintTestPage(const std::string& deviceName) {
  return WithPrinter(deviceName, [&](opos::PosPrinter& printer, PrinterCheck& check, const std::string& place) {
    Identify(printer, check);
    // An open cover or missing paper ends the job here; WithPrinter still disables and releases
    // the printer.
    if (!check.ok) return;
    // Windows-1252 text as written, which shows the character table works too.
    printer.SetCharacterSet(opos::PTR_CS_ANSI);
    // The sequences after \x1B are OPOS print commands: |cA centres and |bC sets bold.
    const std::u16string page = u"\x1B|cA\x1B|bCQLX test page\n\x1B|cA" + FromUtf8(deviceName) + u"\nPort: " +
                                FromUtf8(place) +
                                u"\nPrinted by the Registrar\n"
                                u"Gr\u00FC\u00DFe \u20AC5 \u00E0\u00E9\u00EE\u00F5\u00FC\n\n";
    int32_t rc = printer.PrintNormal(opos::PTR_S_RECEIPT, page);
    // The cut is tried only after the text was accepted, and rc then carries whichever step
    // failed. 90 is a percentage, so a little paper stays uncut.
    if (rc == opos::OPOS_SUCCESS) rc = printer.CutPaper(90);
    if (rc != opos::OPOS_SUCCESS) {
      Failed(check, "Printing", rc, printer.ResultCodeExtended(), place);
      return;
    }
    check.lines.push_back("The test page was sent; it ends with a cut.");
  });
}

}  // namespace qlx::registrar
