#pragma once
// The POS printer device chain: UnifiedPOS 1.13 printer (properties, validation, output
// machinery), the thermal family (command language) and the QLX 80 mm model.
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "upos/Opos.h"
#include "upos/OposPtr.h"
#include "platform/common/Bytes.h"
#include "protocol/Delivery.h"
#include "service/frame/UposCommon.h"

namespace qlx::so {

// One output job: its own copy of the command bytes, the station and the OutputID it was given.
class CAsyncPrintData {
 public:
  CAsyncPrintData(BytesView bytes, int32_t station) : Data(bytes), Station(station) {}
  Bytes Data;
  int32_t Station;
  int32_t OutputID = 0;
  // The next job carries the rest of the same printer command (a raster image's rows): nothing
  // may go between them, so they are written, confirmed and retried together.
  bool JoinsNext = false;
};

// One stored bitmap: its number and its command bytes.
class CBitmapObject {
 public:
  int32_t Number = 0;
  Bytes Command;
};

// How text reaches one of the printer's single-byte character tables; built per CharacterSet.
struct CharacterMap {
  int32_t characterSet = 0;
  bool converts = false;  // the CharacterSet names a code page the conversion knows
  int32_t printerTable = -1;  // the ESC t parameter that shows that page, -1 none
  std::array<uint8_t, 256> ansi{};  // ANSI page byte -> table byte (binary-converted data)
  std::vector<int16_t> unicode;  // UTF-16 unit -> table byte, -1 where the table has none
};

class CPOSPrinter1_13 : public CUPOSCommon {
 public:
  CPOSPrinter1_13();
  ~CPOSPrinter1_13() override;

  // Overrides of the common operations.
  int32_t ClearOutput() override;
  int32_t Close() override;
  int32_t DirectIO(int32_t command, int32_t& data, std::u16string& text) override;
  int32_t OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                      com::IDispatch* controlDispatch) override;
  int32_t GetPropertyNumber(int32_t index) override;
  std::u16string GetPropertyString(int32_t index) override;
  void SetPropertyNumber(int32_t index, int32_t value) override;
  void SetPropertyString(int32_t index, std::u16string_view text) override;
  int32_t QueueStatusUpdate(int32_t status) override;

  // Operations added by the printer, in slot order.
  virtual int32_t CutPaper(int32_t percentage);
  virtual int32_t MarkFeed(int32_t type);
  virtual int32_t PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height,
                               int32_t width, int32_t alignment, int32_t textPosition);
  virtual int32_t PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment);
  virtual int32_t PrintImmediate(int32_t station, std::u16string_view data);
  virtual int32_t PrintNormal(int32_t station, std::u16string_view data);
  virtual int32_t SetLogo(int32_t location, std::u16string_view data);
  virtual int32_t SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName, int32_t width,
                            int32_t alignment);
  virtual int32_t PageModePrint(int32_t control);
  virtual int32_t ClearPrintArea();
  virtual int32_t TransactionPrint(int32_t station, int32_t control);
  virtual int32_t ValidateData(int32_t station, std::u16string_view data);
  virtual int32_t RetrieveStatistics(std::u16string& statistics);
  // Bitmap conversion helpers; the bitmap support fills them in.
  virtual Bytes PackBitmapColumns(BytesView rows, int32_t width, int32_t height);
  virtual Bytes PackBitmapBand(BytesView rows, int32_t stride);
  virtual Bytes ReadBitmapBits(BytesView image);
  virtual void SetAsyncMode(int32_t value);
  virtual void SetCartridgeNotify(int32_t value);
  virtual void SetCharacterSet(int32_t value);
  virtual void SetFlagWhenIdle(int32_t value);
  virtual void SetMapMode(int32_t value);
  virtual void SetPageModeStation(int32_t value);
  virtual void SetPageModePrintDirection(int32_t value);
  virtual void SetPageModeHorizontalPosition(int32_t value);
  virtual void SetPageModeVerticalPosition(int32_t value);
  virtual void SetPageModePrintArea(std::u16string_view value);
  virtual void SetMapCharacterSet(int32_t value);
  virtual void SetRecLetterQuality(int32_t value);
  virtual void SetRecLineChars(int32_t value);
  virtual void SetRecLineHeight(int32_t value);
  virtual void SetRecLineSpacing(int32_t value);
  virtual void SetRecCurrentCartridge(int32_t value);
  virtual void SetRotateSpecial(int32_t value);
  // Turns one escape-sequence code into command bytes (appended to out); answers a result code.
  virtual int32_t BuildEscapeCommand(int32_t code, int32_t number, bool negation, bool validateOnly, Bytes& out);
  // Appends the bytes that undo the styles in force.
  virtual int32_t BuildTrailer(Bytes& out);

  // ---- non-virtual ----

  // Length conversion between map modes (PTR_MM_*), truncated toward zero.
  int32_t ConvertMapUnits(int32_t sourceMode, int32_t targetMode, int32_t value) const;

  // The one path by which printer methods hand command bytes on.
  int32_t SubmitOutput(BytesView bytes, int32_t station);
  // Cover, paper and power pre-check of a write: 0, 201, 203, 107 or 108.
  int32_t CheckOutputReady(int32_t station) const;
  // Milliseconds before a failed job goes out again when it failed at once ("RetryInterval").
  int32_t RetryInterval = 500;
  // Writes one job under the port lock; 0 or an OPOS code.
  int32_t WriteJob(const CAsyncPrintData& job);
  int32_t WriteData(BytesView bytes);

  // Print data: BSTR -> bytes by BinaryConversion (0, or 106 / 111 with `out` untouched).
  int32_t DecodeBinaryConversion(std::u16string_view text, Bytes& out) const;
  // Escape-sequence translation. The highest BuildEscapeCommand result is returned. `text`, when
  // given, is the UTF-16 text the input was decoded from unit for unit (BinaryConversion 0): its
  // text runs are converted from it, and only true ASCII units count as escape syntax.
  int32_t TranslatePrintData(BytesView input, Bytes& out);
  int32_t TranslatePrintData(BytesView input, std::u16string_view text, Bytes& out);
  int32_t TranslateImmediateData(BytesView input, bool validateOnly, Bytes& out);
  int32_t TranslateImmediateData(BytesView input, std::u16string_view text, bool validateOnly, Bytes& out);
  // Decode and translate the text of a print call; the decoding's refusal (106, 111) or 0.
  int32_t TranslateText(std::u16string_view text, bool immediate, bool validateOnly, Bytes& decoded, Bytes& out,
                        int32_t* highest = nullptr);
  // The ESC t parameter of the printer's table for a CharacterSet value; -1 when there is none.
  virtual int32_t CharacterTable(int32_t characterSet) const;
  // Whether the printer has the station (CapJrnPresent, CapRecPresent, CapSlpPresent).
  bool StationPresent(int32_t station) const;

  // Property store access by published index.
  std::atomic<int32_t>& Number(int32_t index) { return numbers_[static_cast<size_t>(index - kNumberBase)]; }
  std::atomic<int32_t>& Capability(int32_t index) { return caps_[static_cast<size_t>(index - kCapabilityBase)]; }
  int32_t Number(int32_t index) const { return numbers_[static_cast<size_t>(index - kNumberBase)]; }
  int32_t Capability(int32_t index) const { return caps_[static_cast<size_t>(index - kCapabilityBase)]; }
  std::u16string StringProperty(int32_t index);
  void SetStringProperty(int32_t index, std::u16string_view value);

  static constexpr int32_t kNumberBase = 8001;
  static constexpr int32_t kNumberCount = 50;
  static constexpr int32_t kCapabilityBase = 8501;
  static constexpr int32_t kCapabilityCount = 63;
  static constexpr int32_t kStringBase = 1008001;
  static constexpr int32_t kStringCount = 12;

  // Further state.
  std::u16string PageBuffer;
  std::atomic<int32_t> PageModeActive{0};
  std::u16string FirmwareText, SerialText;
  std::atomic<int32_t> TransactionMode{0};
  Bytes TopLogo, BottomLogo;
  float DotsPerInch = 180.0f;
  std::atomic<int32_t> CurrentFont{0};

 protected:
  // Closed 101, not claimed 103, disabled 105, else 0; ResultCodeExtended reset.
  int32_t CommonPrecondition();
  // Shared body of both translators.
  int32_t Translate(BytesView input, std::u16string_view text, bool validateOnly, bool immediate, Bytes& out);
  const CharacterMap* CurrentCharacterMap();

  std::array<std::atomic<int32_t>, kNumberCount> numbers_{};
  std::array<std::atomic<int32_t>, kCapabilityCount> caps_{};
  std::mutex stringLock_;
  std::array<std::u16string, kStringCount> strings_;

  // Output machinery: the queue served by the output thread and the transaction buffer.
  // The output thread's loop and the handling of one queued job (AsyncOutput.cpp).
  void OutputThreadMain();
  enum class JobEnd { Done, Dropped, Closing };
  using Batch = std::list<std::unique_ptr<CAsyncPrintData>>;
  // Writes the jobs, each whole printer command followed by a process ID request and a realtime
  // status request, and reports a job complete only once its process ID came back before its
  // status answer (it printed); the rest are reported and retried as the application answers.
  JobEnd ProcessBatch(Batch& jobs);
  // One write of the jobs in hand and what the printer answered to it.
  struct OutputRound {
    delivery::Round round;
    std::vector<std::vector<CAsyncPrintData*>> pieceJobs;  // the jobs of each piece, in order
    uint32_t connection = 0;  // the connection the write went on and the number of its first request
    uint64_t first = 0;
    int32_t writeCode = opos::OPOS_SUCCESS;
    delivery::Next next = delivery::Next::Write;
    delivery::WaitResult waited = delivery::WaitResult::TimedOut;
  };
  // The steps of one attempt: build the write from the jobs (whole commands as pieces), send it
  // (or the rest of it), wait for the answers while the printer moves, report what printed.
  void BuildRound(const Batch& jobs, const PortConnection& conn, OutputRound& r);
  void SendRound(OutputRound& r);
  void AwaitAnswers(const PortConnection& conn, OutputRound& r, std::vector<delivery::Answer>& answers);
  void CompletePrinted(Batch& jobs, OutputRound& r);
  // The code the round's trouble is reported with, and what the next attempt does.
  int32_t JudgeRound(const PortConnection& conn, OutputRound& r);
  // Reports a failed job as an ErrorEvent and waits for the application's answer.
  enum class ErrorAnswer { Retry, Cleared, Dropped, Closing };
  ErrorAnswer ReportOutputError(const CAsyncPrintData& job, int32_t code);
  // Held across a round's build, write and wait: a synchronous send and the output thread never
  // have rounds on the port at once. Guards the process IDs and the answering flag too.
  std::mutex roundLock_;
  delivery::ProcessIds processIds_;
  bool printerAnswering_ = true;
  // The connection the last round went on, and whether one was lost since: the next round then
  // clears the printer's line of what the lost one tore.
  uint32_t roundConnection_ = 0;
  bool connectionLost_ = false;
  // What DeliverNow reuses from line to line (under the round lock).
  PortConnection syncConnection_;
  OutputRound syncRound_;
  std::vector<delivery::Answer> syncAnswers_;
  // The prefix of the next round on `conn` (empty, or the line clear).
  BytesView RoundPrefix(const PortConnection& conn);
  // Writes bytes as one round of their own and waits until the printer says whether it printed
  // them: 0, or the code of what stopped it (201, 203, 108, 112, a write failure).
  int32_t DeliverNow(BytesView bytes);
  // Waits for the retry pause (stop, disable); false when the thread must not go on.
  bool PauseBeforeRetry(std::chrono::steady_clock::time_point attemptStart);
  // The printer answered its status requests again, or stopped answering them.
  virtual void PrinterAnswering(bool answering);
  // The output thread serves the queue only while this is set: enable sets it once the
  // initialisation bytes are out, disable resets it (and sets outputDisabled_).
  void SignalOutputEnabled(bool enabled);
  // The synchronous send of SubmitOutput: pre-check, busy check, write; codes as SubmitOutput.
  // `confirm`: answer success only once the printer printed the bytes; else a plain write.
  int32_t SendNow(BytesView bytes, int32_t station, bool busyCheck, bool confirm = true);
  // Hands on the parts of one printer command (a raster image's header and rows) so that they
  // stay whole: queued as jobs that join, written at once as one, or collected in order.
  int32_t SubmitOutputParts(const std::vector<BytesView>& parts, int32_t station);
  // What PrintNormal and PrintImmediate share once their checks passed: decode, translate and
  // send (immediate: at once, without the busy check; else through SubmitOutput).
  int32_t PrintText(int32_t station, std::u16string_view data, bool immediate);

  std::list<std::unique_ptr<CAsyncPrintData>> OutputQueue;
  std::list<std::unique_ptr<CAsyncPrintData>> TransactionBuffer;
  std::mutex queueLock_;
  std::mutex transactionLock_;
  // ClearOutput runs so far, and their count when the output thread took its batch (both under
  // the queue lock): jobs kept over a disable go back to the queue only if no clear came between.
  uint64_t outputClears_ = 0;
  uint64_t batchClears_ = 0;
  std::unique_ptr<sync::Event> outputThreadExited_;
  std::unique_ptr<sync::Event> stopOutputThread_;
  std::unique_ptr<sync::Event> dataQueued_;
  std::unique_ptr<sync::Event> outputEnabled_;
  std::unique_ptr<sync::Event> outputDisabled_;
  std::atomic<int32_t> outputClosing_{0};
  std::thread outputThread_;

 private:
  std::unique_ptr<CharacterMap> charMap_;
};

// Turns printer conditions into status updates of its owner, reporting only changes. It records
// the last state reported and moves on only when the owner accepted the update (Status.cpp).
class StatusObject {
 public:
  explicit StatusObject(CPOSPrinter1_13& owner) : Owner(owner) {}
  virtual ~StatusObject() = default;
  StatusObject(const StatusObject&) = delete;
  StatusObject& operator=(const StatusObject&) = delete;
  // Condition codes of the port that mean the printer went away, reported while it was online.
  static constexpr uint32_t kConditionOff = 768;
  static constexpr uint32_t kConditionOffline = 592;  // also for a printer that says it is offline
  static constexpr uint32_t kConditionOffOffline = 65536;
  virtual void ReportCondition(uint32_t condition);
  // The printer answers and can print again after a condition was reported.
  void ReportOnline();
  // Status bytes from the printer; the base knows no status format.
  virtual void ParseStatus(BytesView bytes);

  std::atomic<int32_t> PowerStatus{opos::OPOS_SUE_POWER_ONLINE};
  std::atomic<int32_t> CoverStatus{opos::PTR_SUE_COVER_OK};
  std::atomic<int32_t> PaperStatus{opos::PTR_SUE_REC_PAPEROK};

 protected:
  // Reports a status and records it in `field` when the owner accepted it.
  void Report(std::atomic<int32_t>& field, int32_t status);
  CPOSPrinter1_13& Owner;
};

// The automatic status back object made at enable with the command that switched it on: the
// cover follows bit 20h of the first byte of each block, the paper the third byte (0C end, 03
// near end), and a printer that cannot print for neither reason is offline.
class CThermalStatusObjectASBCommand : public StatusObject {
 public:
  CThermalStatusObjectASBCommand(CPOSPrinter1_13& owner, BytesView command) : StatusObject(owner), Command(command) {}
  void ParseStatus(BytesView bytes) override;
  Bytes Command;
};

class CThermalPOSPrinterFamily : public CPOSPrinter1_13 {
 public:
  CThermalPOSPrinterFamily();
  ~CThermalPOSPrinterFamily() override;

  int32_t ClaimDevice(int32_t timeout) override;
  int32_t Claim(int32_t timeout) override;
  int32_t ClearOutput() override;
  int32_t DirectIO(int32_t command, int32_t& data, std::u16string& text) override;
  int32_t OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                      com::IDispatch* controlDispatch) override;
  void ReadConfiguration(std::u16string_view deviceClass, std::u16string_view deviceName) override;
  void PrinterAnswering(bool answering) override;
  void SetDeviceEnabled(int32_t enable) override;
  int32_t CutPaper(int32_t percentage) override;
  int32_t MarkFeed(int32_t type) override;
  void SetCharacterSet(int32_t value) override;
  int32_t CharacterTable(int32_t characterSet) const override;
  int32_t BuildEscapeCommand(int32_t code, int32_t number, bool negation, bool validateOnly, Bytes& out) override;
  int32_t BuildTrailer(Bytes& out) override;
  int32_t PrintBarCode(int32_t station, std::u16string_view data, int32_t symbology, int32_t height, int32_t width,
                       int32_t alignment, int32_t textPosition) override;
  int32_t PrintBitmap(int32_t station, std::u16string_view fileName, int32_t width, int32_t alignment) override;
  int32_t SetBitmap(int32_t bitmapNumber, int32_t station, std::u16string_view fileName, int32_t width,
                    int32_t alignment) override;
  int32_t SetLogo(int32_t location, std::u16string_view data) override;
  int32_t PageModePrint(int32_t control) override;
  int32_t ClearPrintArea() override;
  int32_t RetrieveStatistics(std::u16string& statistics) override;
  Bytes PackBitmapColumns(BytesView rows, int32_t width, int32_t height) override;
  Bytes PackBitmapBand(BytesView rows, int32_t stride) override;
  Bytes ReadBitmapBits(BytesView image) override;

  // Operations added by the family (bitmap rendering; the bitmap support fills them in).
  virtual Bytes BuildBitmapBands(BytesView rows, int32_t stride, int32_t height, int32_t alignment);
  virtual Bytes BuildBitmapBandsReversed(BytesView rows, int32_t stride, int32_t height, int32_t alignment);
  virtual Bytes LoadBitmapFile(std::u16string_view fileName);
  virtual Bytes RenderBitmap(BytesView fileBytes, int32_t width);
  // Writes the NV image download directly, holding the port for the write and the printer's wait.
  int32_t DownloadNvImages(BytesView download);
  // Geometry of the last RenderBitmap result (rows of ((width + 31) / 32) * 4 bytes, top first).
  int32_t RenderedWidth = 0, RenderedHeight = 0;

  // Which style commands are in force, so the trailer undoes exactly those.
  struct StyleFlags {
    bool alignment = false;
    bool bold = false;
    bool underline = false;
    bool reverse = false;
    uint8_t sizeWidth = 0;   // width part of the size byte in force
    uint8_t sizeHeight = 0;  // height part
    bool doubleWide = false;
    void Reset() { *this = StyleFlags{}; }
  };
  StyleFlags StyleState;
  int32_t FontLimit = 8;
  int32_t PageAreaX = 0, PageAreaY = 0, PageAreaWidth = 0, PageAreaHeight = 0;
  Bytes PageAreaBytes;
  std::list<std::unique_ptr<CBitmapObject>> BitmapList;
  // The automatic status back object lives while the device is enabled; status support fills it in.
  std::unique_ptr<CThermalStatusObjectASBCommand> StatusObject;
  // Feeds the port reader's status blocks to StatusObject; goes before it.
  std::unique_ptr<PortSubscription> StatusSubscription;
  std::atomic<int32_t> PrinterMode{0};
  int32_t UseNVRAM = 1;
  int32_t MapResolution = 0;
  int32_t NVBytesUsed = 0;
  std::atomic<int32_t> DirectIOEventNumber{0};

 protected:
  // Sends ESC t n and stores the CharacterSet when the send succeeds.
  void SelectCharacterTable(int32_t value, uint8_t table);
};

class CQLX80POSPrinter : public CThermalPOSPrinterFamily {
 public:
  CQLX80POSPrinter();
  ~CQLX80POSPrinter() override;

  int32_t OpenService(std::u16string_view deviceClass, std::u16string_view deviceName,
                      com::IDispatch* controlDispatch) override;
  int32_t CharacterTable(int32_t characterSet) const override;

  // The CharacterSet values this model selects a table for (CharacterSetList).
  static constexpr std::u16string_view kCharacterSetList =
      u"1,18,255,437,850,852,857,858,860,863,864,865,866,998,999,1252";
};

}  // namespace qlx::so
