// A second process for claim tests: opens a device through the service object library, claims
// it, reports the result on stdout and then waits to be killed.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "platform/automation/Automation.h"
#include "platform/common/DeviceValues.h"
#include "platform/common/Utf.h"

using namespace qlx;

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  com::ComPtr<com::IDispatch> so;
  if (com::CoCreateInstance(u"" QLX_SERVICE_PROGID, so) != com::S_OK) return 3;
  com::Variant open[] = {com::Variant::Bstr(FromUtf8(argv[1])), com::Variant::Bstr(FromUtf8(argv[2])),
                         com::Variant::Dispatch(nullptr)};
  com::Variant rc;
  so->Invoke(6, open, &rc);
  com::Variant claim[] = {com::Variant::I4(0)};
  so->Invoke(8, claim, &rc);
  int32_t code = -1;
  rc.GetI4(code);
  std::printf("claim %d\n", code);
  std::fflush(stdout);
  pause();
  return 0;
}
