/*
 * Tests GUID text conversion and the value and ownership rules of Variant. A counting dispatch
 * object stands in for a real server, so each copy, move, assignment and destruction can be
 * checked through its reference count.
 */
#include <gtest/gtest.h>

#include "platform/automation/Automation.h"

namespace qlx::com {
namespace {

// Lives on the stack and never deletes itself. The count starts at 1 for the test's own reference,
// so a return to 1 shows that every Variant has given its reference back.
class Counted : public IDispatch {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT GetIDsOfNames(std::u16string_view, DISPID& id) override {
    id = -1;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT Invoke(DISPID, std::span<Variant>, Variant*) override { return S_OK; }
  uint32_t refs = 1;
};

TEST(Guid, RoundTripsAndRejectsMalformedText) {
  GUID g;
  ASSERT_TRUE(GUID::Parse("{28d78fad-5a12-11d1-ae5b-0000f803a8c2}", g));
  EXPECT_EQ(g.ToString(), "{28D78FAD-5A12-11D1-AE5B-0000F803A8C2}");
  // The first three fail on length alone. The last two have the full 38 characters and reach the
  // loop, failing on the dash check and on the first hex digit.
  for (const char* bad : {"", "{28d78fad-5a12-11d1-ae5b-0000f803a8c}", "28d78fad-5a12-11d1-ae5b-0000f803a8c2",
                          "{28d78fad+5a12-11d1-ae5b-0000f803a8c2}", "{x8d78fad-5a12-11d1-ae5b-0000f803a8c2}"})
    EXPECT_FALSE(GUID::Parse(bad, g)) << bad;
}

TEST(Variant, CoercesAndCountsReferences) {
  int32_t n = 0;
  EXPECT_EQ(Variant::Bool(true).GetI4(n), S_OK);
  EXPECT_EQ(n, -1);
  int32_t cell = 5;
  EXPECT_EQ(Variant::RefI4(&cell).GetI4(n), S_OK);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(Variant::Bstr(u"x").GetI4(n), DISP_E_TYPEMISMATCH);
  BSTR s;
  EXPECT_EQ(Variant::I4(1).GetBstr(s), DISP_E_TYPEMISMATCH);

  Counted obj;
  {
    Variant a = Variant::Dispatch(&obj);
    Variant b = a;
    // One reference for the test, one for a and one for b.
    EXPECT_EQ(obj.refs, 3u);
    Variant c = std::move(b);
    // A move hands b's reference to c, so the count stays the same.
    EXPECT_EQ(obj.refs, 3u);
    c = Variant::I4(0);
    // Assigning over c releases the reference it held; a still has its own.
    EXPECT_EQ(obj.refs, 2u);
  }
  EXPECT_EQ(obj.refs, 1u);
}

// Each kind survives a copy and a move, leaves an empty value behind when moved, and replaces a
// dispatch pointer (released) or a string (gone) when assigned over one.
TEST(Variant, CopiesAndMovesKeepTheValueAndReleaseWhatTheyReplace) {
  int32_t cell = 7;
  BSTR text = u"by reference";
  const BSTR longText(100, u'x');  // beyond the string's in-place size
  const Variant values[] = {Variant(),           Variant::I4(-3),         Variant::Bool(true),
                            Variant::Bstr(u"ab"), Variant::Bstr(longText), Variant::RefI4(&cell),
                            Variant::RefBstr(&text)};
  // Compares through the public getters. A getter that fails leaves its output at the initial
  // value, so kinds that do not convert still compare equal when both sides fail alike.
  auto same = [](const Variant& a, const Variant& b) {
    int32_t x = 0, y = 0;
    BSTR s, t;
    return a.type() == b.type() && a.GetI4(x) == b.GetI4(y) && x == y && a.GetBstr(s) == b.GetBstr(t) && s == t &&
           a.GetRefI4() == b.GetRefI4() && a.GetRefBstr() == b.GetRefBstr();
  };
  for (const Variant& v : values) {
    SCOPED_TRACE(static_cast<int>(v.type()));
    Variant copy = v;
    EXPECT_TRUE(same(copy, v));
    Variant moved = std::move(copy);
    EXPECT_TRUE(same(moved, v));
    // Reading copy after the move is deliberate: a moved-from Variant is defined to be Empty.
    EXPECT_TRUE(copy.IsEmpty());
    BSTR left;
    EXPECT_EQ(copy.GetBstr(left), DISP_E_TYPEMISMATCH);

    Counted obj;
    Variant over = Variant::Dispatch(&obj);
    over = v;
    // Back to the test's own reference, so the copy assignment released the object that over held.
    EXPECT_EQ(obj.refs, 1u);
    EXPECT_TRUE(same(over, v));
    Variant overString = Variant::Bstr(longText);
    overString = std::move(moved);
    EXPECT_TRUE(same(overString, v));
    const Variant& self = overString;
    overString = self;  // assigning a value to itself keeps it
    EXPECT_TRUE(same(overString, v));
  }
}

}  // namespace
}  // namespace qlx::com
