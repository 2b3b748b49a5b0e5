/*
 * Carries out parsed script commands on the printer and drawer control objects and writes one line
 * for each result and event. Run dispatches a command by kind; Call, Get and Set print what came
 * back, and Call and Set pass the result code to Explain for a plain-words reason. Event handlers
 * installed by the constructor print through Event, which also counts arrivals under the output
 * lock. Wait sleeps on that count, so it shares the mutex and condition variable with the
 * handlers.
 */
#include "tools/qlx-pos/Runner.h"

#include <chrono>
#include <thread>
#include <vector>

#include "platform/common/DeviceValues.h"
#include "platform/common/PortFailure.h"
#include "platform/common/Utf.h"
#include "platform/registry/Registry.h"

namespace qlx::pos {

using com::Variant;

namespace {

// Strings come back quoted and escaped, a Bool as 1 or 0, and other types as a number when GetI4
// can convert them. A value it can't convert prints as ?.
std::string FormatValue(const Variant& value) {
  int32_t number = 0;
  com::BSTR text;
  if (value.type() == Variant::Type::Bool) {
    bool flag = false;
    value.GetBool(flag);
    return flag ? "1" : "0";
  }
  if (value.type() == Variant::Type::Bstr || value.type() == Variant::Type::RefBstr) {
    value.GetBstr(text);
    return QuoteText(text);
  }
  if (com::Succeeded(value.GetI4(number))) return std::to_string(number);
  return "?";
}

}  // namespace

// Handlers are in place before the first command, so events raised as early as Open are seen. They
// capture this, which ties them to the Runner's address.
Runner::Runner(std::FILE* out, std::FILE* diag, std::string where)
    : out_(out), diag_(diag), where_(std::move(where)) {
  for (Device device : {Device::Printer, Device::Drawer}) {
    opos::ControlObject& control = Control(device);
    const std::string prefix = std::string("event ") + DeviceWord(device) + " ";
    // The error handler captures this array element itself, not a copy, so an answer-errors
    // command changes the reply to later errors without installing the handler again. It is atomic
    // because the script thread writes it while the event thread reads it.
    std::atomic<int32_t>& answer = answers_[static_cast<int>(device)];
    control.OnStatusUpdate([this, prefix](int32_t status) { Event(prefix + "StatusUpdate " + std::to_string(status)); });
    control.OnOutputComplete(
        [this, prefix](int32_t outputId) { Event(prefix + "OutputComplete " + std::to_string(outputId)); });
    control.OnError([this, prefix, &answer](int32_t code, int32_t extended, int32_t locus, int32_t& response) {
      // The answer is stored first so that the printed line ends with the response given for this
      // very event.
      response = answer.load();
      Event(prefix + "Error " + std::to_string(code) + " " + std::to_string(extended) + " " +
            std::to_string(locus) + " " + std::to_string(response));
    });
    control.OnDirectIO([this, prefix](int32_t eventNumber, int32_t& data, std::u16string& text) {
      Event(prefix + "DirectIO " + std::to_string(eventNumber) + " " + std::to_string(data) + " " + QuoteText(text));
    });
  }
}

// The control objects are declared last in the class, so they are destroyed before the mutex and
// condition variable their handlers use.
Runner::~Runner() { CloseAll(); }

// The IsOpen checks let this run twice, as when main closes the devices after a script error and
// the destructor follows.
void Runner::CloseAll() {
  if (printer_.IsOpen()) printer_.Close();
  if (drawer_.IsOpen()) drawer_.Close();
}

opos::ControlObject& Runner::Control(Device device) {
  if (device == Device::Printer) return printer_;
  return drawer_;
}

void Runner::Print(const std::string& line) {
  std::lock_guard lock(mutex_);
  std::fputs(line.c_str(), out_);
  std::fputc('\n', out_);
  std::fflush(out_);
}

void Runner::Note(int line, const std::string& text) {
  std::lock_guard lock(mutex_);
  std::fprintf(diag_, "qlx-pos: %s:%d: %s\n", where_.c_str(), line, text.c_str());
  std::fflush(diag_);
}

// Prints before counting, both under one lock, so once Wait sees the count the event's line is
// already written. Counting under the mutex also keeps a wakeup from slipping between Wait's test
// and its sleep.
void Runner::Event(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    std::fputs(line.c_str(), out_);
    std::fputc('\n', out_);
    std::fflush(out_);
    ++events_;
  }
  // Notifying after the lock is released lets the woken Wait take the mutex at once.
  eventArrived_.notify_all();
}

void Runner::Run(const Command& command) {
  switch (command.kind) {
    case Command::Kind::None: return;
    case Command::Kind::Call: return Call(command);
    case Command::Kind::Get: return Get(command);
    case Command::Kind::Set: return Set(command);
    // Prints nothing. The device serves as the array index: 0 for the printer, 1 for the drawer.
    case Command::Kind::AnswerErrors: answers_[static_cast<int>(command.device)] = command.count; return;
    case Command::Kind::Wait: return Wait(command);
    case Command::Kind::Sleep:
      std::this_thread::sleep_for(std::chrono::milliseconds(command.milliseconds));
      return;
  }
}

void Runner::Call(const Command& command) {
  const opos::MethodInfo& method = *command.method;
  // By-reference arguments live here so the control object can write the results back.
  std::vector<int32_t> numbers(command.args.size());
  // Both vectors have their full size before the loop takes element addresses. Growing them later
  // could move the elements and leave the by-reference arguments pointing at freed memory.
  std::vector<com::BSTR> texts(command.args.size());
  std::vector<Variant> args;
  for (size_t k = 0; k < command.args.size(); ++k) {
    numbers[k] = command.args[k].number;
    texts[k] = command.args[k].text;
    // ParseLine has checked that the argument count equals the method's parameter count, so k
    // stays inside params.
    switch (method.params[k]) {
      case opos::ParamType::I4: args.push_back(Variant::I4(numbers[k])); break;
      case opos::ParamType::Bstr: args.push_back(Variant::Bstr(texts[k])); break;
      case opos::ParamType::RefI4: args.push_back(Variant::RefI4(&numbers[k])); break;
      case opos::ParamType::RefBstr: args.push_back(Variant::RefBstr(&texts[k])); break;
    }
  }
  opos::ControlObject& control = Control(command.device);
  const int32_t code = control.Call(method, args);
  std::string line = std::string(DeviceWord(command.device)) + " " + std::string(method.name) + " -> " +
                     std::to_string(code);
  // Appends by-reference values in parameter order after the result code. With code 0 and
  // references ending as 7 and ab, the line ends in -> 0 7 "ab".
  for (size_t k = 0; k < command.args.size(); ++k) {
    if (method.params[k] == opos::ParamType::RefI4) line += " " + std::to_string(numbers[k]);
    if (method.params[k] == opos::ParamType::RefBstr) line += " " + QuoteText(texts[k]);
  }
  Print(line);
  // Stored even when Open fails, and before Explain runs, because Explain uses the name to find
  // the configured address.
  if (method.dispid == opos::DISPID_Open && !texts.empty()) opened_[static_cast<int>(command.device)] = ToUtf8(texts[0]);
  if (method.dispid == opos::DISPID_Open && code != opos::OPOS_SUCCESS && !control.OpenErrorText().empty())
    Note(command.line, control.OpenErrorText());
  Explain(command, code);
}

namespace {

// Where a configured device's printer is, for messages: "address:port", or the device file.
std::string WhereIs(Device device, const std::string& name) {
  // Falls back to the bare device name when the name is empty or its registry key can't be opened.
  reg::Key key;
  const std::string path = device == Device::Printer ? config::PrinterKeyPath(name) : config::DrawerKeyPath(name);
  if (name.empty() || reg::Key::Open(path, reg::Access::Read, key) != 0) return name;
  const auto text = [&](const char* value) {
    reg::Value v;
    // A missing registry value reads as an empty string, so a network port without a PortNumber
    // yields text ending in a colon.
    return key.QueryValue(value, v) == 0 ? v.text : std::string();
  };
  const std::string port = text("Port");
  if (port == config::kTcpIpPort) return text("PrinterIPAddress") + ":" + text("PortNumber");
  const std::string file = reg::DeviceFileForDosName(port);
  return file.empty() ? port : file;
}

}  // namespace

void Runner::Explain(const Command& command, int32_t code) {
  if (code == opos::OPOS_SUCCESS) return;
  opos::ControlObject& control = Control(command.device);
  // Must be read before another command runs, since the property describes the latest operation on
  // the control object.
  const int32_t extended = control.GetPropertyNumber(opos::PIDX_ResultCodeExtended);
  const std::string words = PortFailureText(static_cast<PortFailure>(extended),
                                            WhereIs(command.device, opened_[static_cast<int>(command.device)]));
  // Codes outside the Refused to MayHavePrinted range are not port failures, so the words built
  // above are dropped for them.
  if (extended >= static_cast<int32_t>(PortFailure::Refused) &&
      extended <= static_cast<int32_t>(PortFailure::MayHavePrinted) && !words.empty()) {
    Note(command.line, words);
  }
}

void Runner::Get(const Command& command) {
  opos::ControlObject& control = Control(command.device);
  std::string value;
  // A named property is read as a typed value and formatted by that type. An index goes straight
  // to the string or number accessor, which works even when the class table has no entry for it.
  if (!command.byIndex) {
    value = FormatValue(control.Get(*command.property));
  } else if (opos::IsStringIndex(command.index)) {
    value = QuoteText(control.GetPropertyString(command.index));
  } else {
    value = std::to_string(control.GetPropertyNumber(command.index));
  }
  Print(std::string(DeviceWord(command.device)) + " " + command.PropertyLabel() + " = " + value);
}

void Runner::Set(const Command& command) {
  opos::ControlObject& control = Control(command.device);
  int32_t code;
  if (!command.byIndex) {
    // Bool properties travel as I4 too; ParseLine has already turned true into 1 and false into 0.
    code = control.Set(*command.property, command.IsStringProperty() ? Variant::Bstr(command.value.text)
                                                                     : Variant::I4(command.value.number));
  } else if (opos::IsStringIndex(command.index)) {
    code = control.SetPropertyString(command.index, command.value.text);
  } else {
    code = control.SetPropertyNumber(command.index, command.value.number);
  }
  Print(std::string(DeviceWord(command.device)) + " set " + command.PropertyLabel() + " -> " + std::to_string(code));
  Explain(command, code);
}

void Runner::Wait(const Command& command) {
  std::unique_lock lock(mutex_);
  // Counts from the end of the previous wait, so events that came in between count too. With
  // waited_ 3, events_ 5 and a count of 2, the target is 5 and the wait ends at once.
  const uint64_t target = waited_ + static_cast<uint64_t>(command.count);
  const bool arrived = eventArrived_.wait_for(lock, std::chrono::milliseconds(command.milliseconds),
                                              [&] { return events_ >= target; });
  const uint64_t got = events_ - waited_;
  // Consumes everything that has arrived, surplus and timed-out waits included. If 6 events were
  // in when the target was 5, the next wait starts from 6.
  waited_ = events_;
  if (!arrived) {
    // Writes directly instead of calling Note, which would lock mutex_ a second time on this
    // thread; std::mutex is not recursive.
    std::fprintf(diag_, "qlx-pos: %s:%d: wait: %llu of %d events after %d ms\n", where_.c_str(), command.line,
                 static_cast<unsigned long long>(got), command.count, command.milliseconds);
    std::fflush(diag_);
  }
}

}  // namespace qlx::pos
