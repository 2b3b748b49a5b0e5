// The thermal printer family's command language (escape codes, trailer, enable-time
// initialisation, cut, mark feed, DirectIO mode switching, character tables, the claim-time
// connection check) and the QLX 80 mm model on top of it.
#include <algorithm>
#include <chrono>
#include <thread>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/Utf.h"
#include "service/frame/Configuration.h"
#include "protocol/Commands.h"
#include "service/printer/POSPrinter.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

// Highest ESC|#uF and ESC|#rF dot count that produces a feed.
constexpr int32_t kMaxUnitFeed = 2400;
// Highest ESC|#lF line count that produces feeds: about 250 m of paper, more than any roll holds.
// Larger counts would make the driver build gigabytes of line feeds from one short sequence.
constexpr int32_t kMaxLineFeeds = 65535;

bool OptionOn(const std::optional<std::u16string>& text) { return text && EqualsNoCase(*text, u"001"); }

}  // namespace

// ==== CThermalPOSPrinterFamily ====

CThermalPOSPrinterFamily::CThermalPOSPrinterFamily() {
  DotsPerInch = 180.0f;
  CurrentFont = 0;
  StyleState.Reset();
  UseNVRAM = 1;
  MapResolution = 0;
  NVBytesUsed = 0;
  DirectIOEventNumber = 0;
}

CThermalPOSPrinterFamily::~CThermalPOSPrinterFamily() {
  if (State != OPOS_S_CLOSED) Close();
  BitmapList.clear();
}

int32_t CThermalPOSPrinterFamily::OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                                              com::IDispatch* controlDispatch) {
  const int32_t rc = CPOSPrinter1_13::OpenService(deviceClass, deviceName, controlDispatch);
  if (rc != OPOS_SUCCESS) return rc;
  static constexpr int32_t kOn[] = {
      PIDXPtr_CapCoverSensor,   PIDXPtr_CapRecBarCode,      PIDXPtr_CapRecBitmap,        PIDXPtr_CapRecBold,
      PIDXPtr_CapRecDhigh,      PIDXPtr_CapRecDwide,        PIDXPtr_CapRecDwideDhigh,    PIDXPtr_CapRecEmptySensor,
      PIDXPtr_CapRecLeft90,     PIDXPtr_CapRecNearEndSensor, PIDXPtr_CapRecPapercut,     PIDXPtr_CapRecPresent,
      PIDXPtr_CapRecRight90,    PIDXPtr_CapRecRotate180,    PIDXPtr_CapRecUnderline,     PIDXPtr_CapTransaction,
      PIDXPtr_CapMapCharacterSet};
  for (int32_t index : kOn) Capability(index) = 1;
  Capability(PIDXPtr_CapCharacterSet) = PTR_CCS_KANJI;
  Capability(PIDXPtr_CapRecColor) = PTR_COLOR_CUSTOM1;
  NVBytesUsed = 0;
  return OPOS_SUCCESS;
}

void CThermalPOSPrinterFamily::ReadConfiguration(std::u16string_view deviceClass, std::u16string_view deviceName) {
  CPOSPrinter1_13::ReadConfiguration(deviceClass, deviceName);
  auto read = [&](std::u16string_view name) { return ReadDeviceValue(name, deviceClass, deviceName); };
  // "BitmapMode", "PrinterLanguageModel", "PaperSensor" and "PaperModel" stay in the configuration
  // for the tools that write them; nothing the printer does depends on them, so they are not read.
  PrinterMode = 0;
  if (auto v = read(config::wname::PrinterMode)) PrinterMode = TextToLong(*v);
  RetryInterval = config::AbsentNumber(config::Value::RetryInterval);
  if (auto v = read(config::wname::RetryInterval)) RetryInterval = std::clamp(TextToLong(*v), 0, 60000);
  MapResolution = OptionOn(read(config::wname::MapResolution)) ? 1 : 0;
  const auto nvram = read(config::wname::UseNVRAM);
  UseNVRAM = (!nvram || OptionOn(nvram)) ? 1 : 0;
}

int32_t CThermalPOSPrinterFamily::ClaimDevice(int32_t timeout) { return Claim(timeout); }

int32_t CThermalPOSPrinterFamily::Claim(int32_t timeout) {
  int32_t rc = CUPOSCommon::Claim(timeout);
  if (rc != OPOS_SUCCESS) return rc;
  // A claim proves the printer can be reached: open the connection, apply the port settings,
  // and close it again until the device is enabled.
  PortFailure why = PortFailure::None;
  {
    std::lock_guard lock(portLock_);
    rc = OpenConnection(Connection, PortName, AccessMode, PhysicalDeviceID, DeviceName, &why);
    if (rc == OPOS_SUCCESS) {
      if (Connection.kind != PortKind::Tcp) rc = ConfigurePort();
      const int32_t closed = CloseConnection(Connection);
      if (rc == OPOS_SUCCESS) rc = closed;
    }
  }
  if (rc != OPOS_SUCCESS) {
    Release();
    ResultCodeExtended = static_cast<int32_t>(why);  // after the release, which clears it
    return Answer(ResultCode, rc);
  }
  return Answer(ResultCode, OPOS_SUCCESS);
}

int32_t CThermalPOSPrinterFamily::ClearOutput() {
  int32_t rc = CPOSPrinter1_13::ClearOutput();
  if (rc != OPOS_SUCCESS) return rc;
  // Empty the printer's own buffer too; it confirms with a fixed answer. The output thread runs
  // this too, so the connection is read under the port lock that enable and disable hold.
  PortConnection conn;
  {
    std::lock_guard lock(portLock_);
    conn = Connection;
  }
  rc = LockPort(conn);
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  rc = WriteBytes(reinterpret_cast<const uint8_t*>(cmd::kRealtimeClearBuffer.data()),
                  static_cast<uint32_t>(cmd::kRealtimeClearBuffer.size()), conn);
  if (rc == OPOS_SUCCESS) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    uint8_t reply[64];
    uint32_t length = sizeof reply;
    rc = OPOS_E_FAILURE;
    if (ReadBytes(conn, reply, length) == OPOS_SUCCESS && length > 0) {
      const BytesView got(reinterpret_cast<const char*>(reply), length);
      if (got.find(cmd::kRealtimeClearAnswer) != BytesView::npos) rc = OPOS_SUCCESS;
    }
  }
  UnlockPort(conn);
  return Answer(ResultCode, rc);
}

void CThermalPOSPrinterFamily::SetDeviceEnabled(int32_t enable) {
  const int32_t wasEnabled = DeviceEnabled;
  if (enable == 0 && wasEnabled) {
    SignalOutputEnabled(false);
    // The round in flight finishes first (within the write time-out): what it printed is
    // reported while the device is enabled, before the port closes under its answers.
    std::lock_guard round(roundLock_);
  }
  CUPOSCommon::SetDeviceEnabled(enable);
  if (enable == 0) {
    if (wasEnabled && !DeviceEnabled) {
      std::lock_guard lock(portLock_);  // the output thread reports through it
      StatusSubscription.reset();
      StatusObject.reset();
    }
    return;
  }
  if (wasEnabled || DeviceEnabled != 1 || ResultCode != OPOS_SUCCESS) return;
  // A TCP port gets no serial configuration, but its sends keep to the write time-out all the
  // same, so a printer that stops reading ends a write with 112 instead of hanging it.
  if (Connection.kind == PortKind::Tcp)
    SetPortTimeouts(Connection, ReadIntervalTimeout, ReadTotalMultiplier, ReadTotalConstant, WriteTotalMultiplier,
                    WriteTotalConstant);

  Bytes init(cmd::kInitialize);
  init += cmd::kEnableAutoStatusBack;
  if (PrinterMode != 0) init += cmd::kAlternativeModeEnable;
  // Written at once whatever AsyncMode and TransactionMode say: queued, the reset would reach
  // the printer after the jobs kept over a disable and report an OutputID nobody asked for;
  // collected, it would never be sent at all.
  const std::shared_ptr<PortReader> reader = ReaderOf(Connection);
  const uint64_t blocksBefore = reader ? reader->BlocksDelivered() : 0;
  // A block from this connection already says what the printer's status is; the block that
  // answers this request only repeats it, so the enable need not wait for it.
  const bool statusKnown = reader && reader->HasBlockFrom(PortConnectionNumber(Connection));
  if (reader) reader->OweBlock();
  // Not confirmed: the enable brings the printer's status, which decides the later sends.
  const int32_t rc = SendNow(init, PTR_S_RECEIPT, false, false);
  if (rc != OPOS_SUCCESS) {
    const int32_t extended = ResultCodeExtended;
    CUPOSCommon::SetDeviceEnabled(0);
    ResultCodeExtended = extended;
    ResultCode = rc;
    return;
  }
  Number(PIDXPtr_CharacterSet) = PTR_CS_ASCII;
  StyleState.Reset();
  CurrentFont = 0;
  // The printer answers the request for automatic status with a block at once. Without a status
  // from this connection the enable waits for it, so the status properties are the printer's
  // when it returns. A printer that sends nothing (automatic status not supported) costs this
  // wait once, and owes nothing after it. A drawer kick waits for the owed block itself.
  if (reader && !statusKnown && !reader->WaitBlockAfter(blocksBefore, PortReader::kStatusAnswerWait))
    reader->WaitOwedBlocks(std::chrono::milliseconds(0));
  StatusObject = std::make_unique<CThermalStatusObjectASBCommand>(*this, cmd::kEnableAutoStatusBack);
  // The port's reader hands every automatic status block to the status object; a block that
  // came before the subscription (the printer sends one as soon as it is asked to) counts too.
  CThermalStatusObjectASBCommand* status = StatusObject.get();
  AddStatusSubscription(
      Connection,
      [status](const uint8_t* block) { status->ParseStatus(BytesView(reinterpret_cast<const char*>(block), 4)); },
      StatusSubscription);
  uint8_t block[4];
  if (reader && reader->LastBlock(block))
    status->ParseStatus(BytesView(reinterpret_cast<const char*>(block), 4));
  ResultCode = rc;
  // Jobs kept over a disable go out after the initialisation.
  SignalOutputEnabled(true);
}

void CThermalPOSPrinterFamily::PrinterAnswering(bool answering) {
  std::lock_guard lock(portLock_);
  if (!StatusObject) return;
  if (answering) StatusObject->ReportOnline();
  else StatusObject->ReportCondition(StatusObject::kConditionOffOffline);  // it no longer answers
}

int32_t CThermalPOSPrinterFamily::CutPaper(int32_t) {
  int32_t rc = CommonPrecondition();
  if (rc == OPOS_SUCCESS) rc = SubmitOutput(cmd::kPartialCut, PTR_S_RECEIPT);
  return Answer(ResultCode, rc);
}

int32_t CThermalPOSPrinterFamily::MarkFeed(int32_t type) {
  int32_t rc = CommonPrecondition();
  if (rc == OPOS_SUCCESS)
    rc = type == PTR_MF_TO_CUTTER ? SubmitOutput(cmd::kMarkFeedToCutter, PTR_S_RECEIPT) : OPOS_E_ILLEGAL;
  return Answer(ResultCode, rc);
}

int32_t CThermalPOSPrinterFamily::DirectIO(int32_t command, int32_t& data, std::u16string& text) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if (command == 1000) {
    if (PrinterMode != 0) return Answer(ResultCode, OPOS_E_ILLEGAL);
    rc = SubmitOutput(cmd::kDirectIO1000, PTR_S_RECEIPT);
    if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
    PrinterMode = 1;
  } else if (command == 1001) {
    if (PrinterMode != 1) return Answer(ResultCode, OPOS_E_ILLEGAL);
    rc = SubmitOutput(cmd::kDirectIO1001, PTR_S_RECEIPT);
    if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  } else {
    return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  QueueEvent(std::make_unique<CDirectIOEvent>(DirectIOEventNumber++, data, text));
  return Answer(ResultCode, OPOS_SUCCESS);
}

void CThermalPOSPrinterFamily::SelectCharacterTable(int32_t value, uint8_t table) {
  Bytes command(cmd::kSelectCharacterTable);
  command.push_back(static_cast<char>(table));
  const int32_t rc = SubmitOutput(command, PTR_S_RECEIPT);
  if (rc == OPOS_SUCCESS) Number(PIDXPtr_CharacterSet) = value;
  ResultCode = rc;
}

void CThermalPOSPrinterFamily::SetCharacterSet(int32_t value) {
  const int32_t table = CharacterTable(value);
  if (table < 0) return;  // unsupported: nothing sent, nothing changed
  SelectCharacterTable(value, static_cast<uint8_t>(table));
}

int32_t CThermalPOSPrinterFamily::CharacterTable(int32_t characterSet) const {
  switch (characterSet) {
    case 437: return 0;
    case 1: return 1;
    case 850: return 2;
    case 860: return 3;
    case 863: return 4;
    case 865: return 5;
    case 852: return 6;
    case 866: return 7;
    case 857: return 8;
    case 1252: return 9;
    case PTR_CS_ASCII: return 0;
    // ANSI text is Windows-1252 text: table 0 would print other characters for its upper half.
    case PTR_CS_ANSI: return CharacterTable(1252);
    case 255: return 255;
    default: return -1;
  }
}

int32_t CThermalPOSPrinterFamily::BuildTrailer(Bytes& out) {
  if (StyleState.sizeWidth || StyleState.sizeHeight) out += cmd::kSizeReset;
  if (StyleState.alignment) out += cmd::kJustifyLeftCommand;
  if (StyleState.reverse) out += cmd::kReverseOff;
  if (StyleState.bold) out += cmd::kBoldOff;
  if (StyleState.underline) out += cmd::kUnderlineOff;
  StyleState.Reset();
  return OPOS_SUCCESS;
}

int32_t CThermalPOSPrinterFamily::BuildEscapeCommand(int32_t code, int32_t number, bool negation, bool validateOnly,
                                                     Bytes& out) {
  // Codes with no command on this printer answer the same whether validating or not.
  switch (code) {
    case 3: case 4: case 5: case 6: case 7: case 14: case 15: case 24: case 25: case 26:
      return OPOS_E_ILLEGAL;
    case 17:
      return OPOS_E_FAILURE;
    case 11:
      if (number > FontLimit) return OPOS_E_FAILURE;
      break;
    default:
      if (code < 1 || code > 29) return OPOS_E_FAILURE;
      break;
  }
  if (validateOnly) return OPOS_SUCCESS;

  auto setSize = [&](uint8_t size) {
    out += cmd::kCharacterSizePrefix;
    out.push_back(static_cast<char>(size));
    out += cmd::kCharacterSizePadding;
    StyleState.sizeWidth = size & 0xF0;
    StyleState.sizeHeight = size & 0x0F;
    StyleState.doubleWide = (size & 0xF0) != 0;
  };

  switch (code) {
    case 1:
      out += cmd::kCutPrefix;
      out.push_back(number == 100 ? cmd::kCutFull : cmd::kCutPartial);
      break;
    case 2:
      out += cmd::kFeedAndCut;
      break;
    case 8:
      if (number <= kMaxLineFeeds) out.append(static_cast<size_t>(number == 0 ? 1 : number), cmd::LF);
      break;
    case 9:
    case 10:
      if (number <= kMaxUnitFeed) {
        out += code == 9 ? cmd::kFeedUnitsPrefix : cmd::kReverseFeedUnitsPrefix;
        const uint8_t n = static_cast<uint8_t>(number & 0xFF);
        out.push_back(static_cast<char>(n == 0 ? 1 : n));
      }
      break;
    case 11:
      out += cmd::kSelectFont;
      out.push_back(number == 2 ? cmd::kFontB : cmd::kFontA);
      CurrentFont = number;
      break;
    case 12:
      out += negation ? cmd::kBoldOff : cmd::kBoldOn;
      StyleState.bold = !negation;
      break;
    case 13:
      out += negation ? cmd::kUnderlineOff : cmd::kUnderlineOn;
      StyleState.underline = !negation;
      break;
    case 16:
      out += negation ? cmd::kReverseOff : cmd::kReverseOn;
      StyleState.reverse = !negation;
      break;
    case 18: setSize(cmd::kSizeNormal); break;
    case 19: setSize(cmd::kSizeDoubleWidth); break;
    case 20: setSize(cmd::kSizeDoubleHeight); break;
    case 21: setSize(cmd::kSizeDoubleBoth); break;
    case 22:
    case 23: {
      // Horizontal and vertical scale; no translator emits them.
      if (number > 8) return OPOS_E_ILLEGAL;
      const uint8_t scale = static_cast<uint8_t>(number == 0 ? 0 : number - 1);
      out += cmd::kCharacterSizePrefix;
      out.push_back(static_cast<char>(code == 22 ? scale << 4 : scale));
      break;
    }
    case 27:
    case 28:
      out += cmd::kJustifyPrefix;
      out.push_back(code == 27 ? cmd::kJustifyCentre : cmd::kJustifyRight);
      StyleState.alignment = true;
      break;
    case 29:
      return BuildTrailer(out);
    default:
      break;
  }
  return OPOS_SUCCESS;
}

// ==== CQLX80POSPrinter ====

CQLX80POSPrinter::CQLX80POSPrinter() {
  FontLimit = 8;
  PhysicalDeviceID = u"QLXSeries";
}

CQLX80POSPrinter::~CQLX80POSPrinter() {
  // Stop the output thread while this object is whole: it calls the device's virtual operations.
  if (State != OPOS_S_CLOSED) Close();
}

int32_t CQLX80POSPrinter::OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                                      com::IDispatch* controlDispatch) {
  const int32_t rc = CThermalPOSPrinterFamily::OpenService(deviceClass, deviceName, controlDispatch);
  if (rc != OPOS_SUCCESS) return rc;
  FontLimit = 3;
  // Every value SetCharacterSet takes, so an application can find a table for its text.
  SetStringProperty(PIDXPtr_CharacterSetList, kCharacterSetList);
  SetStringProperty(PIDXPtr_RecLineCharsList, u"42,56");
  SetStringProperty(PIDXPtr_FontTypefaceList, u" Font 0,  Font 1, Font 2");
  SetStringProperty(PIDXPtr_RecBarCodeRotationList, u"0,R90,L90,180");
  SetStringProperty(PIDXPtr_RecBitmapRotationList, u"0,R90,L90,180");
  CapStatisticsReporting = 1;
  CapUpdateStatistics = 1;
  CapCompareFirmwareVersion = 0;
  if (PortKindOf(PortName) == PortKind::Serial) {
    CapPowerReporting = OPOS_PR_NONE;
    PowerState = OPOS_PS_UNKNOWN;
  }
  return OPOS_SUCCESS;
}

int32_t CQLX80POSPrinter::CharacterTable(int32_t characterSet) const {
  // This model shows these three pages with its own table 19.
  if (characterSet == 18 || characterSet == 858 || characterSet == 864) return 19;
  return CThermalPOSPrinterFamily::CharacterTable(characterSet);
}

}  // namespace qlx::so
