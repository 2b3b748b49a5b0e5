// The UnifiedPOS 1.13 printer: property store, property access and setters, map units and the
// output path shared by every printing method.
#include "service/printer/POSPrinter.h"

#include <cmath>
#include <limits>
#include <new>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/Utf.h"
#include "protocol/Commands.h"

namespace qlx::so {

using namespace qlx::opos;

namespace {

bool ReceiptOrSlip(int32_t station) { return station == PTR_S_RECEIPT || station == PTR_S_SLIP; }

// Works only while the printer-specific codes form one unbroken range; SendNow uses it to decide
// which results belong in ResultCodeExtended.
bool IsPrinterErrorCode(int32_t rc) { return rc >= OPOS_EPTR_COVER_OPEN && rc <= OPOS_EPTR_SLP_HEAD_CLEANING; }

// Which state a setter needs: none (read-only, passed to the common device), any open state, or
// open, claimed and enabled.
enum class SetGate { ReadOnly, Open, Enabled };

// SetPropertyNumber asks this first. An index given Open or Enabled here also needs a case in that
// method's switch, or its writes are dropped without a result; an index left out here goes to the
// common device.
SetGate GateOf(int32_t index) {
  switch (index) {
    case PIDXPtr_AsyncMode:
    case PIDXPtr_FlagWhenIdle:
    case PIDXPtr_MapMode:
    case PIDXPtr_RotateSpecial:
    case PIDXPtr_CartridgeNotify:
    case PIDXPtr_MapCharacterSet:
      return SetGate::Open;
    case PIDXPtr_CharacterSet:
    case PIDXPtr_RecLetterQuality:
    case PIDXPtr_RecLineChars:
    case PIDXPtr_RecLineHeight:
    case PIDXPtr_RecLineSpacing:
    case PIDXPtr_RecCurrentCartridge:
    case PIDXPtr_PageModeHorizontalPosition:
    case PIDXPtr_PageModePrintDirection:
    case PIDXPtr_PageModeStation:
    case PIDXPtr_PageModeVerticalPosition:
      return SetGate::Enabled;
    default:
      return SetGate::ReadOnly;
  }
}

// The first two numbers of a comma-separated list ("42,56"); 0 where one is missing.
void FirstTwoNumbers(std::u16string_view list, int32_t& a, int32_t& b) {
  // For "42,56" the first pass finds the comma at 2, reads "42" and moves pos to 3; the second
  // finds no comma, reads "56" and stops. For "42" alone the loop ends after one pass and b stays
  // 0.
  int32_t values[2] = {0, 0};
  size_t pos = 0;
  // pos may equal the length, as after "42,": substr then gives an empty part, which reads as 0.
  for (int i = 0; i < 2 && pos <= list.size(); ++i) {
    const size_t comma = list.find(u',', pos);
    const std::u16string_view part = list.substr(pos, comma == std::u16string_view::npos ? list.npos : comma - pos);
    int64_t v = 0;
    size_t k = 0;
    while (k < part.size() && part[k] == u' ') ++k;
    // Reading stops at the first non-digit, and no digit is added once v has reached 100000000. At
    // most 999999999 can result, which fits the int32_t cast below.
    for (; k < part.size() && part[k] >= u'0' && part[k] <= u'9' && v < 100000000; ++k) v = v * 10 + (part[k] - u'0');
    values[i] = static_cast<int32_t>(v);
    if (comma == std::u16string_view::npos) break;
    pos = comma + 1;
  }
  a = values[0];
  b = values[1];
}

}  // namespace

CPOSPrinter1_13::CPOSPrinter1_13() = default;

// Destroying a std::thread that is still joinable ends the process, so an open printer has to pass
// through Close, which joins the output thread.
CPOSPrinter1_13::~CPOSPrinter1_13() {
  // The base destructor cannot reach this class's Close; close here while the object is whole.
  if (State != OPOS_S_CLOSED) Close();
}

// The order decides which error a caller sees: closed before not claimed, not claimed before
// disabled. ResultCodeExtended is cleared even when the check fails, so no extended code of an
// earlier call remains. ResultCode is left to the callers, which hand the result to Answer.
int32_t CPOSPrinter1_13::CommonPrecondition() {
  ResultCodeExtended = 0;
  if (State == OPOS_S_CLOSED) return OPOS_E_CLOSED;
  if (!Claimed) return OPOS_E_NOTCLAIMED;
  if (!DeviceEnabled) return OPOS_E_DISABLED;
  return OPOS_SUCCESS;
}

// ---- property store ----

std::u16string CPOSPrinter1_13::StringProperty(int32_t index) {
  // The copy returned is made while the lock is held, so a setter on another thread cannot change
  // the text during the copy. The index is not checked here; it must lie within the kStringCount
  // entries from kStringBase.
  std::lock_guard lock(stringLock_);
  return strings_[static_cast<size_t>(index - kStringBase)];
}

void CPOSPrinter1_13::SetStringProperty(int32_t index, std::u16string_view value) {
  std::lock_guard lock(stringLock_);
  strings_[static_cast<size_t>(index - kStringBase)] = std::u16string(value);
}

// Numbers and capabilities sit in two separate arrays, each with its own index range; whatever
// lies outside both is answered by the common device. No state is checked, so reading works in
// whatever state the device is.
int32_t CPOSPrinter1_13::GetPropertyNumber(int32_t index) {
  if (index >= kNumberBase && index < kNumberBase + kNumberCount) return Number(index);
  if (index >= kCapabilityBase && index < kCapabilityBase + kCapabilityCount) return Capability(index);
  return CUPOSCommon::GetPropertyNumber(index);
}

std::u16string CPOSPrinter1_13::GetPropertyString(int32_t index) {
  if (index >= kStringBase && index < kStringBase + kStringCount) return StringProperty(index);
  return CUPOSCommon::GetPropertyString(index);
}

// Runs in three steps: GateOf names the state the property needs, the state is checked, then the
// switch hands the value to the setter, which validates it and sets ResultCode.
void CPOSPrinter1_13::SetPropertyNumber(int32_t index, int32_t value) {
  const SetGate gate = GateOf(index);
  if (gate == SetGate::ReadOnly) {
    CUPOSCommon::SetPropertyNumber(index, value);
    return;
  }
  // Cleared before the state checks, so even a silently refused write resets the extended code.
  ResultCodeExtended = 0;
  // Refusals by state are silent: nothing changes and ResultCode keeps its value.
  if (State == OPOS_S_CLOSED) return;
  if (gate == SetGate::Enabled && (!Claimed || !DeviceEnabled)) return;
  switch (index) {
    case PIDXPtr_AsyncMode: SetAsyncMode(value); break;
    case PIDXPtr_CharacterSet: SetCharacterSet(value); break;
    case PIDXPtr_FlagWhenIdle: SetFlagWhenIdle(value); break;
    case PIDXPtr_MapMode: SetMapMode(value); break;
    case PIDXPtr_RecLetterQuality: SetRecLetterQuality(value); break;
    case PIDXPtr_RecLineChars: SetRecLineChars(value); break;
    case PIDXPtr_RecLineHeight: SetRecLineHeight(value); break;
    case PIDXPtr_RecLineSpacing: SetRecLineSpacing(value); break;
    case PIDXPtr_RotateSpecial: SetRotateSpecial(value); break;
    case PIDXPtr_CartridgeNotify: SetCartridgeNotify(value); break;
    case PIDXPtr_RecCurrentCartridge: SetRecCurrentCartridge(value); break;
    case PIDXPtr_MapCharacterSet: SetMapCharacterSet(value); break;
    case PIDXPtr_PageModeHorizontalPosition: SetPageModeHorizontalPosition(value); break;
    case PIDXPtr_PageModePrintDirection: SetPageModePrintDirection(value); break;
    case PIDXPtr_PageModeStation: SetPageModeStation(value); break;
    case PIDXPtr_PageModeVerticalPosition: SetPageModeVerticalPosition(value); break;
    default: break;
  }
}

// PageModePrintArea needs the same open, claimed and enabled state as the Enabled group in GateOf,
// and a refusal by state is silent here too.
void CPOSPrinter1_13::SetPropertyString(int32_t index, std::u16string_view text) {
  if (index != PIDXPtr_PageModePrintArea) return;  // every other string is read-only; ignored
  ResultCodeExtended = 0;
  if (State == OPOS_S_CLOSED || !Claimed || !DeviceEnabled) return;
  SetPageModePrintArea(text);
}

// ---- life cycle ----

int32_t CPOSPrinter1_13::OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                                     com::IDispatch* controlDispatch) {
  const int32_t rc = CUPOSCommon::OpenService(deviceClass, deviceName, controlDispatch);
  if (rc != OPOS_SUCCESS) return rc;

  // The events must exist before the output thread starts at the end of this method; Close frees
  // them only after that thread has been joined.
  outputThreadExited_ = std::make_unique<sync::Event>(false);
  stopOutputThread_ = std::make_unique<sync::Event>(false);
  dataQueued_ = std::make_unique<sync::Event>(false);
  outputEnabled_ = std::make_unique<sync::Event>(false);
  outputDisabled_ = std::make_unique<sync::Event>(true);
  outputClosing_ = 0;

  // Clears whatever an earlier open left behind. Capabilities stay 0 here, so SetMapCharacterSet,
  // for one, refuses until CapMapCharacterSet has been set to 1.
  for (auto& n : numbers_) n = 0;
  for (auto& c : caps_) c = 0;
  {
    std::lock_guard lock(stringLock_);
    for (auto& s : strings_) s.clear();
  }
  Number(PIDXPtr_AsyncMode) = 0;
  Number(PIDXPtr_CharacterSet) = PTR_CS_ASCII;
  Number(PIDXPtr_MapMode) = PTR_MM_DOTS;
  // The sizes below are in dots, matching the PTR_MM_DOTS set above; SetMapMode converts from the
  // stored mode, so the two must agree. The 24 dot height is that of font A in SetRecLineChars.
  Number(PIDXPtr_RecLineChars) = 42;
  Number(PIDXPtr_RecLineHeight) = 24;
  Number(PIDXPtr_RecLineSpacing) = 30;
  Number(PIDXPtr_RecLinesToPaperCut) = 5;
  Number(PIDXPtr_RecLineWidth) = 512;
  Number(PIDXPtr_RecNearEnd) = 1;
  Number(PIDXPtr_RecSidewaysMaxChars) = 76;
  Number(PIDXPtr_RecSidewaysMaxLines) = 17;
  Number(PIDXPtr_ErrorLevel) = PTR_EL_NONE;
  Number(PIDXPtr_RotateSpecial) = PTR_RP_NORMAL;
  Number(PIDXPtr_JrnCartridgeState) = PTR_CART_UNKNOWN;
  Number(PIDXPtr_RecCartridgeState) = PTR_CART_UNKNOWN;
  Number(PIDXPtr_RecCurrentCartridge) = PTR_COLOR_CUSTOM1;
  Number(PIDXPtr_SlpCartridgeState) = PTR_CART_UNKNOWN;
  Number(PIDXPtr_MapCharacterSet) = 1;

  SetStringProperty(PIDXPtr_PageModePrintArea, u"0,0,0,0");

  TransactionMode = 0;
  PageModeActive = 0;
  PageBuffer.clear();
  // Started last, so the new thread finds the events, the property defaults and the cleared
  // transaction state in place.
  outputThread_ = std::thread([this] { OutputThreadMain(); });
  return OPOS_SUCCESS;
}

// Stops the output thread, closes the common device, then drops queued data and frees the events.
// The joinable test lets a repeated call skip the first step, as a thread can be joined only once.
int32_t CPOSPrinter1_13::Close() {
  // The output thread goes first: it may be waiting on the error-response event that the
  // common Close frees.
  if (State != OPOS_S_CLOSED && outputThread_.joinable()) {
    // The flag is raised before the event is signalled, so a thread woken by the event already
    // finds it set.
    outputClosing_ = 1;
    stopOutputThread_->Set();
    outputThreadExited_->Wait();
    outputThread_.join();
  }
  const int32_t rc = CUPOSCommon::Close();
  if (rc != OPOS_SUCCESS) return rc;
  {
    // scoped_lock takes both mutexes without risk of deadlock, whatever order another thread takes
    // them in.
    std::scoped_lock lock(queueLock_, transactionLock_);
    OutputQueue.clear();
    TransactionBuffer.clear();
  }
  // Nothing may wait on these any more, which the join above ensures for the output thread.
  // SubmitOutput and SubmitOutputParts take an empty dataQueued_ as the sign of a closed printer.
  outputThreadExited_.reset();
  stopOutputThread_.reset();
  dataQueued_.reset();
  outputEnabled_.reset();
  outputDisabled_.reset();
  TopLogo.clear();
  BottomLogo.clear();
  return rc;
}

// Needs the claim but not DeviceEnabled, so waiting output can be discarded while the device is
// disabled. It also ends a running transaction: later output is sent or queued again instead of
// being collected.
int32_t CPOSPrinter1_13::ClearOutput() {
  ResultCodeExtended = 0;
  int32_t rc = OPOS_SUCCESS;
  if (State == OPOS_S_CLOSED) {
    rc = OPOS_E_CLOSED;
  } else if (!Claimed) {
    rc = OPOS_E_NOTCLAIMED;
  } else {
    std::scoped_lock lock(queueLock_, transactionLock_);
    OutputQueue.clear();
    TransactionBuffer.clear();
    TransactionMode = 0;
    // Counted under the same locks as the clearing, so code holding either lock sees both the
    // emptied list and the new count, or neither.
    ++outputClears_;
  }
  return Answer(ResultCode, rc);
}

int32_t CPOSPrinter1_13::DirectIO(int32_t command, int32_t& data, std::u16string& text) {
  return CUPOSCommon::DirectIO(command, data, text);
}

// Keeps the cover and paper properties in step with the status events. CheckOutputReady reads
// CoverOpen and RecEmpty, so an event handled here decides whether the next output is refused.
int32_t CPOSPrinter1_13::QueueStatusUpdate(int32_t status) {
  const int32_t accepted = CUPOSCommon::QueueStatusUpdate(status);
  // Only a status the common device answers with 1 changes the properties; for other answers they
  // keep their values.
  if (accepted != 1) return accepted;
  switch (status) {
    case PTR_SUE_COVER_OPEN: Number(PIDXPtr_CoverOpen) = 1; break;
    case PTR_SUE_COVER_OK: Number(PIDXPtr_CoverOpen) = 0; break;
    case PTR_SUE_REC_EMPTY: Number(PIDXPtr_RecEmpty) = 1; break;
    case PTR_SUE_REC_NEAREMPTY: Number(PIDXPtr_RecNearEnd) = 1; break;
    // Paper OK ends both conditions at once, as there is no separate event here for leaving
    // near-end.
    case PTR_SUE_REC_PAPEROK:
      Number(PIDXPtr_RecEmpty) = 0;
      Number(PIDXPtr_RecNearEnd) = 0;
      break;
    default: break;
  }
  return accepted;
}

// ---- map units ----

int32_t CPOSPrinter1_13::ConvertMapUnits(int32_t sourceMode, int32_t targetMode, int32_t value) const {
  // Each mode becomes its number of units per inch, so one ratio serves all pairs of modes. An
  // unknown source counts as 1 unit per inch, while an unknown target gives 0 and so makes the
  // result 0.
  auto unitsPerInch = [this](int32_t mode, double otherwise) {
    switch (mode) {
      case PTR_MM_DOTS: return static_cast<double>(DotsPerInch);
      case PTR_MM_TWIPS: return 1440.0;
      case PTR_MM_ENGLISH: return 1000.0;
      case PTR_MM_METRIC: return 2540.0;
      default: return otherwise;
    }
  };
  const double source = unitsPerInch(sourceMode, 1.0);
  const double target = unitsPerInch(targetMode, 0.0);
  // With DotsPerInch at 180, 24 dots become 24 * (1440 / 180) = 192 twips. Fractions are cut
  // toward zero, so a round trip can lose a unit: 17 dots give 239 metric units (239.9 cut), and
  // those give back 16 dots (16.9 cut).
  const double result = std::trunc(static_cast<double>(value) * (target / source));
  // Large values in a fine mode could leave the 32-bit range; keep them at its ends.
  if (result >= static_cast<double>(std::numeric_limits<int32_t>::max())) return std::numeric_limits<int32_t>::max();
  if (result <= static_cast<double>(std::numeric_limits<int32_t>::min())) return std::numeric_limits<int32_t>::min();
  // Converting a double outside the int32_t range is undefined in C++, so the cast must stay
  // behind the two range checks.
  return static_cast<int32_t>(result);
}

// ---- setters ----

void CPOSPrinter1_13::SetAsyncMode(int32_t value) {
  Number(PIDXPtr_AsyncMode) = value != 0 ? 1 : 0;
  ResultCode = OPOS_SUCCESS;
}

void CPOSPrinter1_13::SetCartridgeNotify(int32_t) { ResultCode = OPOS_E_NOSERVICE; }

void CPOSPrinter1_13::SetCharacterSet(int32_t) { ResultCode = OPOS_E_NOSERVICE; }

void CPOSPrinter1_13::SetFlagWhenIdle(int32_t value) {
  Number(PIDXPtr_FlagWhenIdle) = value != 0 ? 1 : 0;
  ResultCode = OPOS_SUCCESS;
}

// The range test relies on the four map modes being consecutive numbers from PTR_MM_DOTS to
// PTR_MM_METRIC. Setting the current mode again succeeds without touching the sizes, which avoids
// needless rounding.
void CPOSPrinter1_13::SetMapMode(int32_t value) {
  if (value < PTR_MM_DOTS || value > PTR_MM_METRIC) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  const int32_t old = Number(PIDXPtr_MapMode);
  if (value != old) {
    // Line widths, heights and spacings of the three stations are lengths and follow the unit;
    // RecLineChars is a count and must not be in this list.
    static constexpr int32_t kMetric[] = {PIDXPtr_RecLineWidth, PIDXPtr_RecLineHeight, PIDXPtr_RecLineSpacing,
                                          PIDXPtr_JrnLineWidth, PIDXPtr_JrnLineHeight, PIDXPtr_JrnLineSpacing,
                                          PIDXPtr_SlpLineWidth, PIDXPtr_SlpLineHeight, PIDXPtr_SlpLineSpacing};
    for (int32_t index : kMetric) {
      const int32_t converted = ConvertMapUnits(old, value, Number(index));
      // A result of 0 is not stored. Journal and slip sizes that are 0 from OpenService therefore
      // simply stay 0.
      if (converted != 0) Number(index) = converted;
    }
  }
  Number(PIDXPtr_MapMode) = value;
  ResultCode = OPOS_SUCCESS;
}

// Stored without a check; PageModePrint later tests whether the station is receipt or slip.
void CPOSPrinter1_13::SetPageModeStation(int32_t value) {
  Number(PIDXPtr_PageModeStation) = value;
  ResultCode = OPOS_SUCCESS;
}

void CPOSPrinter1_13::SetPageModePrintDirection(int32_t value) {
  Number(PIDXPtr_PageModePrintDirection) = value;
  ResultCode = OPOS_SUCCESS;
}

void CPOSPrinter1_13::SetPageModeHorizontalPosition(int32_t value) {
  Number(PIDXPtr_PageModeHorizontalPosition) = value;
  ResultCode = OPOS_SUCCESS;
}

void CPOSPrinter1_13::SetPageModeVerticalPosition(int32_t value) {
  Number(PIDXPtr_PageModeVerticalPosition) = value;
  ResultCode = OPOS_SUCCESS;
}

// The text is kept as given, neither parsed nor checked for its four numbers.
void CPOSPrinter1_13::SetPageModePrintArea(std::u16string_view value) {
  SetStringProperty(PIDXPtr_PageModePrintArea, value);
  ResultCode = OPOS_SUCCESS;
}

// Refused unless the capability is exactly 1; otherwise any non-zero value is stored as 1, so
// readers can compare with 1.
void CPOSPrinter1_13::SetMapCharacterSet(int32_t value) {
  if (Capability(PIDXPtr_CapMapCharacterSet) != 1) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  Number(PIDXPtr_MapCharacterSet) = value != 0 ? 1 : 0;
  ResultCode = OPOS_SUCCESS;
}

// Refused for any value, and the stored property is left as it was.
void CPOSPrinter1_13::SetRecLetterQuality(int32_t) { ResultCode = OPOS_E_ILLEGAL; }

// Picks the font from the number of characters per line and sends only the font command, not the
// number itself. With a list of "42,56", 1 to 42 choose font A, 43 to 56 choose font B, and
// anything else is illegal. While RecLineCharsList is empty both limits are 0 and no value is
// accepted.
void CPOSPrinter1_13::SetRecLineChars(int32_t value) {
  int32_t fontA = 0, fontB = 0;
  FirstTwoNumbers(StringProperty(PIDXPtr_RecLineCharsList), fontA, fontB);
  int32_t charWidth, lineHeight;
  char fontByte;
  if (value >= 1 && value <= fontA) {
    charWidth = 12, lineHeight = 24, fontByte = cmd::kFontA;
  } else if (value > fontA && value <= fontB) {
    // If the list has just one number, fontB is 0 and this range is empty, so only font A can be
    // chosen.
    charWidth = 9, lineHeight = 17, fontByte = cmd::kFontB;
  } else {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  Bytes command(cmd::kSelectFont);
  command.push_back(fontByte);
  const int32_t rc = SubmitOutput(command, PTR_S_RECEIPT);
  // The properties change only when the output was accepted, so a refused command leaves them
  // describing the former font. In a transaction or in async mode, accepted means collected or
  // queued, not yet printed.
  if (rc == OPOS_SUCCESS) {
    const int32_t mode = Number(PIDXPtr_MapMode);
    // The width is worked out in dots first, then converted: 42 characters give 42 * 12 = 504
    // dots, and 56 in font B give 56 * 9 = 504 as well.
    Number(PIDXPtr_RecLineWidth) = ConvertMapUnits(PTR_MM_DOTS, mode, value * charWidth);
    Number(PIDXPtr_RecLineChars) = value;
    Number(PIDXPtr_RecLineHeight) = ConvertMapUnits(PTR_MM_DOTS, mode, lineHeight);
    CurrentFont = fontByte;
  }
  ResultCode = rc;
}

void CPOSPrinter1_13::SetRecLineHeight(int32_t value) {
  const int32_t font = CurrentFont;
  if ((font == 0 && value == 24) || (font == 1 && value == 17)) {
    Number(PIDXPtr_RecLineHeight) = value;
    ResultCode = OPOS_SUCCESS;
  } else {
    ResultCode = OPOS_E_ILLEGAL;
  }
}

// The value comes in the current map mode but the printer is told dots. With DotsPerInch at 180 in
// twips mode, 240 becomes 240 * (180 / 1440) = 30 dots.
void CPOSPrinter1_13::SetRecLineSpacing(int32_t value) {
  if (value <= 0) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  const int32_t dots = ConvertMapUnits(Number(PIDXPtr_MapMode), PTR_MM_DOTS, value);
  // The command carries one byte: a larger spacing would print as its low byte while the
  // property claimed the whole value.
  if (dots > 0xFF) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  Bytes command(cmd::kSetLineSpacing);
  command.push_back(static_cast<char>(static_cast<uint32_t>(dots) & 0xFF));
  const int32_t rc = SubmitOutput(command, PTR_S_RECEIPT);
  // Keeps the caller's own number rather than converting the dots back, so reading the property
  // returns exactly what was set, free of truncation.
  if (rc == OPOS_SUCCESS) Number(PIDXPtr_RecLineSpacing) = value;
  ResultCode = rc;
}

void CPOSPrinter1_13::SetRecCurrentCartridge(int32_t) { ResultCode = OPOS_E_ILLEGAL; }

void CPOSPrinter1_13::SetRotateSpecial(int32_t value) {
  if (value != PTR_RP_NORMAL) {
    ResultCode = OPOS_E_ILLEGAL;
    return;
  }
  Number(PIDXPtr_RotateSpecial) = value;
  ResultCode = OPOS_SUCCESS;
}

// ---- output ----

int32_t CPOSPrinter1_13::CheckOutputReady(int32_t station) const {
  // This and the paper code are printer-specific; a caller that passes them on must turn them into
  // OPOS_E_EXTENDED, as SendNow does.
  if (Number(PIDXPtr_CoverOpen) == 1) return OPOS_EPTR_COVER_OPEN;
  if (station == PTR_S_RECEIPT && Number(PIDXPtr_RecEmpty) == 1) return OPOS_EPTR_REC_EMPTY;
  const int32_t power = PowerState;
  if (power == OPOS_PS_OFF) return OPOS_E_NOHARDWARE;
  if (power == OPOS_PS_OFFLINE || power == OPOS_PS_OFF_OFFLINE) return OPOS_E_OFFLINE;
  return OPOS_SUCCESS;
}

int32_t CPOSPrinter1_13::WriteJob(const CAsyncPrintData& job) { return WriteData(job.Data); }

int32_t CPOSPrinter1_13::WriteData(BytesView bytes) {
  // The device's port lock keeps a disable from emptying the connection under the write.
  std::lock_guard lock(portLock_);
  return WriteBytes(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()), Connection);
}

// Output takes one of three routes: a transaction collects it, synchronous mode writes it at once,
// async mode queues it for the output thread. The transaction test comes first, so it overrides
// AsyncMode, and the device state is not checked until the data is really sent.
int32_t CPOSPrinter1_13::SubmitOutput(BytesView bytes, int32_t station) {
  if (TransactionMode == 1) {
    if (station == PTR_S_RECEIPT) {
      try {
        // Built before the lock is taken, so the allocation of the job does not hold up other
        // users of the buffer.
        auto copy = std::make_unique<CAsyncPrintData>(bytes, station);
        std::lock_guard lock(transactionLock_);
        TransactionBuffer.push_back(std::move(copy));
      } catch (const std::bad_alloc&) {
        return OPOS_E_FAILURE;
      }
    }
    return OPOS_SUCCESS;
  }
  if (Number(PIDXPtr_AsyncMode) != 1) return SendNow(bytes, station, true);

  std::unique_ptr<CAsyncPrintData> job;
  try {
    job = std::make_unique<CAsyncPrintData>(bytes, station);
  } catch (const std::bad_alloc&) {
    return OPOS_E_FAILURE;
  }
  if (!dataQueued_) return OPOS_E_CLOSED;
  std::lock_guard lock(queueLock_);
  // The number is drawn under the queue lock, so jobs stand in the queue in the order of their
  // OutputIDs even when several threads submit at once.
  job->OutputID = ++OutputIDCounter;
  try {
    OutputQueue.push_back(std::move(job));
  } catch (const std::bad_alloc&) {
    return OPOS_E_FAILURE;
  }
  // Signalled under the queue lock: the output thread resets it under the same lock only when it
  // found the queue empty, so no job can be left without a wake-up.
  dataQueued_->Set();
  return OPOS_SUCCESS;
}

// Sends a command made of several pieces so that no other output gets between them. It follows the
// same three routes as SubmitOutput, but async mode queues the pieces as linked jobs.
int32_t CPOSPrinter1_13::SubmitOutputParts(const std::vector<BytesView>& parts, int32_t station) {
  if (parts.empty()) return OPOS_SUCCESS;
  if (TransactionMode == 1) {
    // Collected in order; the transaction goes out as one job.
    int32_t rc = OPOS_SUCCESS;
    for (BytesView part : parts) rc = SubmitOutput(part, station);
    return rc;
  }
  if (Number(PIDXPtr_AsyncMode) != 1) {
    // Joined first, so the printer's state is checked once, and the whole command gets one write
    // and one result.
    Bytes whole;
    try {
      for (BytesView part : parts) whole += part;
    } catch (const std::bad_alloc&) {
      return OPOS_E_FAILURE;
    }
    return SendNow(whole, station, true);
  }
  // Queued: each part is a job with its own OutputID (and its own OutputCompleteEvent), all
  // queued at once so the output thread never finds half a command.
  std::list<std::unique_ptr<CAsyncPrintData>> jobs;
  try {
    for (BytesView part : parts) {
      jobs.push_back(std::make_unique<CAsyncPrintData>(part, station));
      // Each part is marked as joined to its successor, and the mark is taken off the last one
      // after the loop. Three parts end up with true, true, false.
      jobs.back()->JoinsNext = true;
    }
  } catch (const std::bad_alloc&) {
    return OPOS_E_FAILURE;
  }
  // back() is valid because an empty parts list returned at the top.
  jobs.back()->JoinsNext = false;
  if (!dataQueued_) return OPOS_E_CLOSED;
  std::lock_guard lock(queueLock_);
  // One lock covers the numbering and the insertion, so the parts get consecutive numbers: with
  // the counter at 7, three parts become 8, 9 and 10.
  for (auto& job : jobs) job->OutputID = ++OutputIDCounter;
  // splice moves the list nodes without allocating, so it cannot fail halfway: either all parts
  // are queued or, after an earlier bad_alloc, none.
  OutputQueue.splice(OutputQueue.end(), jobs);
  dataQueued_->Set();
  return OPOS_SUCCESS;
}

int32_t CPOSPrinter1_13::SendNow(BytesView bytes, int32_t station, bool busyCheck, bool confirm) {
  // A synchronous job is written and discarded at once: its bytes need no copy of their own. It
  // succeeds only once the printer printed it, as a queued job completes.
  int32_t rc = CheckOutputReady(station);
  // Looked at only after the readiness check, so an open cover or missing power is reported rather
  // than busy. A caller that must write while State is busy passes busyCheck as false.
  if (rc == OPOS_SUCCESS && busyCheck && State == OPOS_S_BUSY) rc = OPOS_E_BUSY;
  if (rc == OPOS_SUCCESS) rc = confirm ? DeliverNow(bytes) : WriteData(bytes);
  // A code such as OPOS_EPTR_REC_EMPTY moves to ResultCodeExtended and the caller gets
  // OPOS_E_EXTENDED; general codes such as OPOS_E_OFFLINE are returned unchanged.
  if (IsPrinterErrorCode(rc)) {
    ResultCodeExtended = rc;
    rc = OPOS_E_EXTENDED;
  }
  return rc;
}

// PTR_TP_TRANSACTION starts collecting with an empty buffer; PTR_TP_NORMAL joins what SubmitOutput
// collected and sends it as one job. Only the receipt station is accepted.
int32_t CPOSPrinter1_13::TransactionPrint(int32_t station, int32_t control) {
  int32_t rc = CommonPrecondition();
  if (rc != OPOS_SUCCESS) return Answer(ResultCode, rc);
  if ((control != PTR_TP_TRANSACTION && control != PTR_TP_NORMAL) || station != PTR_S_RECEIPT)
    return Answer(ResultCode, OPOS_E_ILLEGAL);
  // Must be back to 0 before the SubmitOutput call at the end, which would otherwise put the
  // joined data into the buffer again instead of sending it.
  TransactionMode = control == PTR_TP_TRANSACTION ? 1 : 0;
  if (control == PTR_TP_TRANSACTION) {
    std::lock_guard lock(transactionLock_);
    TransactionBuffer.clear();
    return Answer(ResultCode, OPOS_SUCCESS);
  }
  Bytes joined;
  {
    std::lock_guard lock(transactionLock_);
    // Pieces of 10 and 6 bytes become one job of 16 bytes, with a single OutputID in async mode.
    // The lock ends with this block, so it is not held while the data is sent.
    for (const auto& part : TransactionBuffer) joined += part->Data;
    // Ending a transaction that collected nothing is illegal, but TransactionMode has already
    // returned to normal by then.
    if (TransactionBuffer.empty()) return Answer(ResultCode, OPOS_E_ILLEGAL);
  }
  // The buffer stays: only the next transaction start and ClearOutput empty it.
  rc = SubmitOutput(joined, PTR_S_RECEIPT);
  return Answer(ResultCode, rc);
}

// ---- base versions of the printing methods (the family supplies the commands) ----

int32_t CPOSPrinter1_13::CutPaper(int32_t) {
  // A failed precondition wins; on a ready device the answer is illegal, because this version has
  // no command to send.
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::MarkFeed(int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::PrintBarCode(int32_t station, std::u16string_view, int32_t, int32_t, int32_t, int32_t,
                                      int32_t) {
  const int32_t rc = CommonPrecondition();
  // Only the state and the station are checked: receipt and slip succeed without output, other
  // stations are illegal.
  return Answer(ResultCode, rc ? rc : (ReceiptOrSlip(station) ? OPOS_SUCCESS : OPOS_E_ILLEGAL));
}

int32_t CPOSPrinter1_13::PrintBitmap(int32_t station, std::u16string_view, int32_t, int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : (ReceiptOrSlip(station) ? OPOS_SUCCESS : OPOS_E_ILLEGAL));
}

int32_t CPOSPrinter1_13::SetLogo(int32_t, std::u16string_view) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

int32_t CPOSPrinter1_13::SetBitmap(int32_t, int32_t station, std::u16string_view, int32_t, int32_t) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : (ReceiptOrSlip(station) ? OPOS_SUCCESS : OPOS_E_ILLEGAL));
}

// Takes its station from the PageModeStation property instead of an argument, so that property has
// to be set first; the control value is not looked at.
int32_t CPOSPrinter1_13::PageModePrint(int32_t) {
  const int32_t rc = CommonPrecondition();
  if (rc) return Answer(ResultCode, rc);
  return Answer(ResultCode, ReceiptOrSlip(Number(PIDXPtr_PageModeStation)) ? OPOS_SUCCESS : OPOS_E_ILLEGAL);
}

// Checks nothing and changes nothing: the caller gets the result of whatever call came before.
int32_t CPOSPrinter1_13::ClearPrintArea() { return ResultCode; }

int32_t CPOSPrinter1_13::RetrieveStatistics(std::u16string&) {
  const int32_t rc = CommonPrecondition();
  return Answer(ResultCode, rc ? rc : OPOS_E_ILLEGAL);
}

Bytes CPOSPrinter1_13::PackBitmapColumns(BytesView, int32_t, int32_t) { return {}; }
Bytes CPOSPrinter1_13::PackBitmapBand(BytesView, int32_t) { return {}; }
Bytes CPOSPrinter1_13::ReadBitmapBits(BytesView) { return {}; }

// Fails without touching the output bytes, so a caller cannot take the missing sequence for an
// empty one.
int32_t CPOSPrinter1_13::BuildEscapeCommand(int32_t, int32_t, bool, bool, Bytes&) { return OPOS_E_FAILURE; }

// Succeeds and adds nothing: here, unlike for an escape command, having no bytes is a valid
// result.
int32_t CPOSPrinter1_13::BuildTrailer(Bytes&) { return OPOS_SUCCESS; }

}  // namespace qlx::so
