// The control objects on their own: member tables, closed behaviour, Open failures, and the
// dispatch interface that the service object and callers by id use.
#include <fstream>
#include <set>

#include "opos/CashDrawer.h"
#include "platform/common/DeviceValues.h"
#include "opos/PosPrinter.h"
#include "opos/tests/Fixture.h"
#include "platform/common/Utf.h"

namespace qlx::opos {
namespace {

using com::Variant;

// Checks both member tables for clashes that would make a lookup by name, index or dispatch id
// ambiguous. The sets are made anew for each class, because the printer and the drawer may share
// names and ids, such as Open with 37.
TEST(OposMembers, TablesHaveUniqueNamesIndexesAndIds) {
  for (const ClassInfo* cls : {&PosPrinterClass(), &CashDrawerClass()}) {
    std::set<std::string> names;
    std::set<int32_t> indexes;
    // The four callback ids are put in first, so a property or method that takes one of them fails
    // the insert below just like a duplicate member.
    std::set<com::DISPID> ids = {DISPID_SODirectIO, DISPID_SOError, DISPID_SOOutputComplete, DISPID_SOStatusUpdate};
    for (const auto& p : cls->properties) {
      // Names are compared in lower case because the lookup ignores case: two members that differ
      // only in case would hide one another.
      EXPECT_TRUE(names.insert(ToLowerAscii(p.name)).second) << p.name;
      // kControlProperty marks a property without an index of its own. Several may carry it, so it
      // stays out of the uniqueness check.
      if (p.index != kControlProperty) {
        EXPECT_TRUE(indexes.insert(p.index).second) << p.name;
      }
      EXPECT_TRUE(ids.insert(p.dispid).second) << p.name << " id " << p.dispid;
      // The index alone must tell whether a property is text. The check runs both ways: an indexed
      // string property needs a string index, and a number, a boolean or a property without an
      // index must not have one.
      EXPECT_EQ(IsStringIndex(p.index), p.type == PropType::Str && p.index != kControlProperty) << p.name;
    }
    for (const auto& m : cls->methods) {
      EXPECT_TRUE(names.insert(ToLowerAscii(m.name)).second) << m.name;
      EXPECT_TRUE(ids.insert(m.dispid).second) << m.name << " id " << m.dispid;
    }
  }
  // Every published POSPrinter index has its property.
  std::vector<int32_t> missing;
  // The list starts with all the expected indexes, 50 + 63 + 12 + 23 = 148 of them, and those the
  // table knows are then struck out. What is left over is missing.
  for (int32_t i = 8001; i <= 8050; ++i) missing.push_back(i);
  for (int32_t i = 8501; i <= 8563; ++i) missing.push_back(i);
  for (int32_t i = 1008001; i <= 1008012; ++i) missing.push_back(i);
  for (int32_t i : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 501, 502, 503, 504, 505, 1000001, 1000002,
                    1000003, 1000004})
    missing.push_back(i);
  std::erase_if(missing, [](int32_t i) { return PosPrinterClass().FindPropertyByIndex(i) != nullptr; });
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty vector.
  EXPECT_TRUE(missing.empty()) << "first missing index " << missing.front();
  for (int32_t i : {1001, 1501, 1502}) EXPECT_NE(CashDrawerClass().FindPropertyByIndex(i), nullptr) << i;
  // Pins a few constants to their numbers, since the table checks above would still pass if a name
  // were tied to the wrong index.
  EXPECT_EQ(PIDXPtr_RecLineChars, 8016);
  EXPECT_EQ(PIDXPtr_PageModePrintArea, 1008012);
  EXPECT_EQ(PIDXCash_DrawerOpened, 1001);
}

// Callers that work by id have these numbers built in, so a changed id breaks them even if the
// name still resolves. Each row asks the live dispatch interface, not the table, for the id.
TEST(OposMembers, TestUtilityDispatchIds) {
  struct Case {
    const ClassInfo& cls;
    std::u16string_view name;
    com::DISPID id;
  } cases[] = {
      {PosPrinterClass(), u"Open", 37},           {PosPrinterClass(), u"ClaimDevice", 32},
      {PosPrinterClass(), u"DeviceEnabled", 17},  {PosPrinterClass(), u"ResultCode", 22},
      {PosPrinterClass(), u"State", 24},          {PosPrinterClass(), u"ReleaseDevice", 38},
      {PosPrinterClass(), u"Close", 35},          {PosPrinterClass(), u"CapJrnPresent", 64},
      {PosPrinterClass(), u"CapRecPresent", 78},  {PosPrinterClass(), u"CapSlpPresent", 95},
      {PosPrinterClass(), u"ValidateData", 174},  {PosPrinterClass(), u"PrintNormal", 168},
      {PosPrinterClass(), u"PrintImmediate", 167}, {PosPrinterClass(), u"CutPaper", 162},
      {PosPrinterClass(), u"PrintBarCode", 165},  {PosPrinterClass(), u"PrintBitmap", 166},
      {PosPrinterClass(), u"RetrieveStatistics", 42}, {PosPrinterClass(), u"TransactionPrint", 173},
      {PosPrinterClass(), u"PageModePrint", 178}, {PosPrinterClass(), u"PageModeHorizontalPosition", 199},
      {PosPrinterClass(), u"PageModePrintArea", 200}, {PosPrinterClass(), u"PageModePrintDirection", 201},
      {PosPrinterClass(), u"PageModeStation", 202}, {PosPrinterClass(), u"PageModeVerticalPosition", 203},
      {CashDrawerClass(), u"Open", 37},           {CashDrawerClass(), u"DeviceEnabled", 17},
      {CashDrawerClass(), u"OpenDrawer", 60},     {CashDrawerClass(), u"DrawerOpened", 51},
  };
  for (const auto& c : cases) {
    PosPrinter printer;
    CashDrawer drawer;
    // The class is told by address, which works because PosPrinterClass() gives a reference to the
    // same object each time. Both controls live to the end of the loop body, so the borrowed
    // interface pointer stays good for the lookup.
    com::IDispatch* d = &c.cls == &PosPrinterClass() ? printer.Dispatch() : drawer.Dispatch();
    com::DISPID id = 0;
    EXPECT_EQ(d->GetIDsOfNames(c.name, id), com::S_OK) << ToUtf8(c.name);
    EXPECT_EQ(id, c.id) << ToUtf8(c.name);
  }
}

// A host may name a control by class id, by ProgID or by bare class name, with case ignored: the
// drawer's class id and ProgID are given in lower case here. An unknown or empty name yields a
// null pointer, not an exception.
TEST(OposMembers, HostsCreateControlObjectsByClassIdProgIdOrClass) {
  struct Case {
    std::string_view name;
    const ClassInfo* cls;
  } cases[] = {
      {"{CCB90152-B81E-11D2-AB74-0040054C3719}", &PosPrinterClass()},
      {"{ccb90042-b81e-11d2-ab74-0040054c3719}", &CashDrawerClass()},
      {"OPOS.POSPrinter", &PosPrinterClass()},
      {"opos.cashdrawer", &CashDrawerClass()},
      {"POSPrinter", &PosPrinterClass()},
      {"OPOS.Scanner", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    auto control = CreateControlObject(c.name);
    EXPECT_EQ(control ? &control->Class() : nullptr, c.cls) << c.name;
  }
}

// A control that was never opened must answer by itself, as there is no service object to ask.
// Methods and setters return OPOS_E_CLOSED, and a text property reads as empty.
TEST(OposClosed, EverythingAnswersClosed) {
  PosPrinter printer;
  EXPECT_FALSE(printer.IsOpen());
  EXPECT_EQ(printer.State(), OPOS_S_CLOSED);
  EXPECT_EQ(printer.ResultCode(), OPOS_E_CLOSED);
  EXPECT_EQ(printer.PrintNormal(PTR_S_RECEIPT, u"x"), OPOS_E_CLOSED);
  EXPECT_EQ(printer.SetAsyncMode(true), OPOS_E_CLOSED);
  EXPECT_EQ(printer.DeviceName(), u"");
  EXPECT_EQ(printer.Close(), OPOS_E_CLOSED);
  // DirectIO takes its data and text by reference. A refused call must leave both as the caller
  // set them, so they start with values that would show a change.
  int32_t data = 7;
  std::u16string text = u"keep";
  EXPECT_EQ(printer.DirectIO(1, data, text), OPOS_E_CLOSED);
  EXPECT_EQ(data, 7);
  EXPECT_EQ(text, u"keep");
  // The version and description belong to the control object, so they can be read while it is
  // closed.
  EXPECT_EQ(printer.ControlObjectVersion(), 1013000);
  EXPECT_EQ(printer.ControlObjectDescription(), u"QLX OPOS POSPrinter Control Object");
}

class OposOpen : public test::PrivateStore {};

TEST_F(OposOpen, FailuresNameTheirCause) {
  const std::string key = QLX_SERVICE_OPOS_KEY "\\POSPrinter\\";
  // This key exists but has no default value, which is where the ProgID is looked for. The next
  // key has a default value, but no class is registered under that name.
  SetValue(key + "NoProgId", "Port", "COM1");
  SetValue(key + "Unregistered", "", "Nobody.NoSuchClass");
  // Two codes are kept apart. For a name that is missing or not allowed, Open returns
  // OPOS_E_NOEXIST while OpenResult gives OPOS_OR_REGBADNAME; for a missing ProgID or a failed
  // creation both carry the same OPOS_OR_ code. The text must occur in OpenErrorText, and for the
  // unknown device that is the path of the store.
  struct Case {
    std::u16string name;
    int32_t result;
    int32_t openResult;
    std::string text;
  } cases[] = {
      {u"QLXSeries_1", OPOS_E_NOEXIST, OPOS_OR_REGBADNAME, store_},
      {u"NoProgId", OPOS_OR_REGPROGID, OPOS_OR_REGPROGID, "names no service object"},
      {u"Unregistered", OPOS_OR_CREATE, OPOS_OR_CREATE, "Nobody.NoSuchClass"},
      // A device name is one key name: it never reaches into another key.
      {u"NoProgId\\..", OPOS_E_NOEXIST, OPOS_OR_REGBADNAME, "not a valid device name"},
      {u"", OPOS_E_NOEXIST, OPOS_OR_REGBADNAME, "not a valid device name"},
      {std::u16string(256, u'a'), OPOS_E_NOEXIST, OPOS_OR_REGBADNAME, "not a valid device name"},
  };
  // Every row gets a fresh printer, so ResultCode and OpenResult cannot be left over from the row
  // before.
  for (const auto& c : cases) {
    PosPrinter printer;
    EXPECT_EQ(printer.Open(c.name), c.result) << ToUtf8(c.name);
    EXPECT_FALSE(printer.IsOpen());
    EXPECT_EQ(printer.ResultCode(), c.result);
    EXPECT_EQ(printer.OpenResult(), c.openResult);
    EXPECT_NE(printer.OpenErrorText().find(c.text), std::string::npos) << printer.OpenErrorText();
  }
}

TEST_F(OposOpen, UnreadableStoreIsAnErrorNotACrash) {
  // The whole store is overwritten with plain text before the first lookup, so Open meets a file
  // it cannot read and has to report that as a code with a message.
  WriteFile(store_, "this is not a database, just some text that fills a page or so");
  CashDrawer drawer;
  EXPECT_EQ(drawer.Open(u"QLXSeries_1.CD_1"), OPOS_E_NOEXIST);
  EXPECT_FALSE(drawer.OpenErrorText().empty());
}

// The dispatch interface: callbacks by name, members by id, property get without and put with
// one argument.
class OposDispatch : public test::PrivateStore {
 protected:
  // Invokes a member and returns its number. It uses EXPECT because the ASSERT macros cannot be
  // used in a function that returns a value. If the result holds no number, -999 comes back, so
  // the caller's comparison fails as well.
  int32_t InvokeI4(com::DISPID id, std::vector<Variant> args = {}) {
    Variant result;
    EXPECT_EQ(printer_.Dispatch()->Invoke(id, args, &result), com::S_OK) << id;
    int32_t v = -999;
    EXPECT_EQ(result.GetI4(v), com::S_OK);
    return v;
  }
  PosPrinter printer_;
};

TEST_F(OposDispatch, AnswersNamesIgnoringCase) {
  struct Case {
    std::u16string_view name;
    com::DISPID id;
  } cases[] = {{u"SOStatusUpdate", DISPID_SOStatusUpdate}, {u"soerror", DISPID_SOError},
               {u"SODIRECTIO", DISPID_SODirectIO},        {u"SOOutputComplete", DISPID_SOOutputComplete},
               {u"printnormal", 168},                     {u"RecLineChars", 130}};
  for (const auto& c : cases) {
    com::DISPID id = 0;
    EXPECT_EQ(printer_.Dispatch()->GetIDsOfNames(c.name, id), com::S_OK) << ToUtf8(c.name);
    EXPECT_EQ(id, c.id);
  }
  com::DISPID id = 0;
  // A printer has no data event, so this callback name is unknown. The failed lookup must also
  // overwrite id, which still holds 0 here, with DISPID_UNKNOWN.
  EXPECT_EQ(printer_.Dispatch()->GetIDsOfNames(u"SOData", id), com::DISP_E_UNKNOWNNAME);
  EXPECT_EQ(id, com::DISPID_UNKNOWN);
  // OpenDrawer is in the drawer's table only, so this shows that the lookup stays within the
  // control's own class.
  EXPECT_EQ(printer_.Dispatch()->GetIDsOfNames(u"OpenDrawer", id), com::DISP_E_UNKNOWNNAME);
}

TEST_F(OposDispatch, MembersByIdWithGetAndPut) {
  EXPECT_EQ(InvokeI4(24), OPOS_S_CLOSED);         // State
  // The order counts: this Open fails on purpose, and the next two reads must find the codes it
  // left behind in ResultCode and OpenResult.
  EXPECT_EQ(InvokeI4(37, {Variant::Bstr(u"QLXSeries_9")}), OPOS_E_NOEXIST);  // Open
  EXPECT_EQ(InvokeI4(22), OPOS_E_NOEXIST);         // ResultCode
  EXPECT_EQ(InvokeI4(9), OPOS_OR_REGBADNAME);      // OpenResult

  Variant enabled;
  ASSERT_EQ(printer_.Dispatch()->Invoke(17, {}, &enabled), com::S_OK);
  EXPECT_EQ(enabled.type(), Variant::Type::Bool);  // DeviceEnabled reads as a boolean
  // A property put reports S_OK once it is delivered, even though the closed control refuses the
  // value. The refusal shows only in ResultCode, which turns from OPOS_E_NOEXIST to OPOS_E_CLOSED.
  Variant put[] = {Variant::Bool(true)};
  EXPECT_EQ(printer_.Dispatch()->Invoke(17, put, nullptr), com::S_OK);
  EXPECT_EQ(InvokeI4(22), OPOS_E_CLOSED);

  Variant one[] = {Variant::I4(1)};
  EXPECT_EQ(printer_.Dispatch()->Invoke(24, one, nullptr), com::DISP_E_MEMBERNOTFOUND);  // State is read-only
  // PrintNormal takes two arguments, so one is refused at the dispatch level, before the closed
  // state is looked at.
  EXPECT_EQ(printer_.Dispatch()->Invoke(168, one, nullptr), com::DISP_E_BADPARAMCOUNT);
  // The count is right this time, so the types are what fails: a string in the station's place is
  // a mismatch.
  Variant wrong[] = {Variant::Bstr(u"two"), Variant::Bstr(u"x")};
  EXPECT_EQ(printer_.Dispatch()->Invoke(168, wrong, nullptr), com::DISP_E_TYPEMISMATCH);
  EXPECT_EQ(printer_.Dispatch()->Invoke(4242, {}, nullptr), com::DISP_E_MEMBERNOTFOUND);
  // By-reference parameters may come by value; the call still works.
  EXPECT_EQ(InvokeI4(36, {Variant::I4(1), Variant::I4(2), Variant::Bstr(u"x")}), OPOS_E_CLOSED);
}

// Plays the service object's part by invoking the callback ids directly. The handlers log what
// they receive, and those with by-reference parameters change them to show that the answer travels
// back.
TEST_F(OposDispatch, CallbacksReachTheHandlersAndHandBackAnswers) {
  std::vector<std::string> seen;
  printer_.OnStatusUpdate([&](int32_t s) { seen.push_back("status " + std::to_string(s)); });
  printer_.OnOutputComplete([&](int32_t id) { seen.push_back("complete " + std::to_string(id)); });
  // The response arrives holding the caller's start value, which is why it is logged before it is
  // changed: the 11 at the end of "error 114 201 1 11" is OPOS_ER_RETRY.
  printer_.OnError([&](int32_t rc, int32_t rcx, int32_t locus, int32_t& response) {
    seen.push_back("error " + std::to_string(rc) + " " + std::to_string(rcx) + " " + std::to_string(locus) + " " +
                   std::to_string(response));
    response = OPOS_ER_CLEAR;
  });
  printer_.OnDirectIO([&](int32_t number, int32_t& data, std::u16string& text) {
    seen.push_back("directio " + std::to_string(number) + " " + std::to_string(data) + " " + ToUtf8(text));
    data = 99;
    text = u"back";
  });
  com::IDispatch* d = printer_.Dispatch();
  Variant status[] = {Variant::I4(PTR_SUE_IDLE)};
  EXPECT_EQ(d->Invoke(DISPID_SOStatusUpdate, status, nullptr), com::S_OK);
  Variant complete[] = {Variant::I4(3)};
  EXPECT_EQ(d->Invoke(DISPID_SOOutputComplete, complete, nullptr), com::S_OK);
  int32_t answer = OPOS_ER_RETRY;
  Variant error[] = {Variant::I4(OPOS_E_EXTENDED), Variant::I4(OPOS_EPTR_COVER_OPEN), Variant::I4(OPOS_EL_OUTPUT),
                     Variant::RefI4(&answer)};
  EXPECT_EQ(d->Invoke(DISPID_SOError, error, nullptr), com::S_OK);
  EXPECT_EQ(answer, OPOS_ER_CLEAR);
  int32_t data = 5;
  com::BSTR text = u"x";
  Variant directIO[] = {Variant::I4(0), Variant::RefI4(&data), Variant::RefBstr(&text)};
  EXPECT_EQ(d->Invoke(DISPID_SODirectIO, directIO, nullptr), com::S_OK);
  EXPECT_EQ(data, 99);
  EXPECT_EQ(text, u"back");
  // Checks content and order in one go: four callbacks give four entries, each logged before
  // Invoke returned.
  EXPECT_EQ(seen, (std::vector<std::string>{"status 1001", "complete 3", "error 114 201 1 11", "directio 0 5 x"}));

  // Without a handler the answer stays the service object's start value, retry.
  printer_.OnError(nullptr);
  // The handler had changed answer to OPOS_ER_CLEAR, so it is reset first. The error array still
  // refers to this variable and can be used again.
  answer = OPOS_ER_RETRY;
  EXPECT_EQ(d->Invoke(DISPID_SOError, error, nullptr), com::S_OK);
  EXPECT_EQ(answer, OPOS_ER_RETRY);
  // The array for output completion holds one value where the error callback needs four, and the
  // count is checked even with no handler set.
  EXPECT_EQ(d->Invoke(DISPID_SOError, complete, nullptr), com::DISP_E_BADPARAMCOUNT);
}

// A service object may hold the dispatch interface longer than the control lives. Calls on it must
// then end in a plain answer and not reach into the destroyed control.
TEST(OposDispatchLifetime, OutlivesItsControlObject) {
  com::ComPtr<com::IDispatch> kept;
  {
    CashDrawer drawer;
    kept = com::ComPtr<com::IDispatch>(drawer.Dispatch());
  }
  Variant result;
  // Asking for a member fails, as no control is left to answer. A late status event, below, is
  // accepted and dropped, so the sender sees no error.
  EXPECT_EQ(kept->Invoke(24, {}, &result), com::E_FAIL);
  Variant status[] = {Variant::I4(1)};
  EXPECT_EQ(kept->Invoke(DISPID_SOStatusUpdate, status, nullptr), com::S_OK);
}

}  // namespace
}  // namespace qlx::opos
