// texttoqlx: the CUPS text filter of the QLX printer driver.
//   texttoqlx job user title copies options [file]
// Prints plain text in the printer's own font: the text (in the job's CHARSET) becomes the
// printer's text commands, laid out by the cpi, lpi, wrap and page size options and the PPD's
// QLX options. Any failure exits 1 and the server stops the job.
#include <cups/cups.h>
#include <cups/ppd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "setup/driver/FilterSupport.h"
#include "setup/driver/TextToQlx.h"

// A filter learns its queue's option defaults from the queue's PPD; libcups marks its PPD
// interface deprecated but has no other for filters (CUPS' own filters use it), so here alone
// the warning is silenced.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

namespace {

using namespace qlx::setup::driver;

struct PpdCloser {
  void operator()(ppd_file_t* p) const { ppdClose(p); }
};

// A number option, or `fallback` when absent; false when present and not a number.
bool NumberOption(const char* name, int count, cups_option_t* options, double& value) {
  const char* text = cupsGetOption(name, count, options);
  if (!text) return true;
  char* end = nullptr;
  value = std::strtod(text, &end);
  return end != text && *end == '\0';
}

// The choice of a PPD option: the job's, else the PPD's default (marked), else "".
std::string Choice(ppd_file_t* ppd, const char* name, int count, cups_option_t* options) {
  if (ppd) {
    if (ppd_choice_t* c = ppdFindMarkedChoice(ppd, name)) return c->choice;
  }
  const char* v = cupsGetOption(name, count, options);
  return v ? v : "";
}

std::string ReadOptions(const char* text, TextOptions& o) {
  cups_option_t* options = nullptr;
  const int count = cupsParseOptions(text, 0, &options);
  std::unique_ptr<ppd_file_t, PpdCloser> ppd;
  if (const char* path = std::getenv("PPD")) {
    ppd.reset(ppdOpenFile(path));
    if (ppd) {
      ppdMarkDefaults(ppd.get());
      // Only the options this filter reads are marked: the IPP attributes of the job (such as
      // print-color-mode) are of no use here, and libcups leaks while mapping some of them.
      cups_option_t* wanted = nullptr;
      int wantedCount = 0;
      for (const char* name : {"PageSize", "PageRegion", "QLXCut", "QLXPageEnd", "QLXDrawer", "QLXCharacterTable"}) {
        if (const char* value = cupsGetOption(name, count, options)) {
          wantedCount = cupsAddOption(name, value, wantedCount, &wanted);
        }
      }
      // "media" (lp -o media=...) names the page size the PPD knows by that name; libcups' own
      // mapping of it leaks too.
      const char* media = cupsGetOption("media", count, options);
      if (media && !cupsGetOption("PageSize", count, options)) {
        std::string list = media;
        for (size_t start = 0; start <= list.size();) {
          const size_t end = std::min(list.find(',', start), list.size());
          const std::string size = list.substr(start, end - start);
          if (!size.empty() && ppdPageSize(ppd.get(), size.c_str())) {
            wantedCount = cupsAddOption("PageSize", size.c_str(), wantedCount, &wanted);
            break;
          }
          start = end + 1;
        }
      }
      cupsMarkOptions(ppd.get(), wantedCount, wanted);
      cupsFreeOptions(wantedCount, wanted);
      if (ppd_size_t* size = ppdPageSize(ppd.get(), nullptr)) o.pageLength = size->length;
    }
  }
  std::string why;
  if (!NumberOption("cpi", count, options, o.cpi)) why = "cpi must be a number";
  if (!NumberOption("lpi", count, options, o.lpi)) why = "lpi must be a number";
  if (const char* wrap = cupsGetOption("wrap", count, options)) {
    o.wrap = !(!strcasecmp(wrap, "false") || !strcasecmp(wrap, "no") || !strcasecmp(wrap, "off"));
  }
  const std::string cut = Choice(ppd.get(), "QLXCut", count, options);
  o.cut = cut == "EndOfJob" ? CutMode::EndOfJob : cut == "Never" ? CutMode::Never : CutMode::EachPage;
  o.end = Choice(ppd.get(), "QLXPageEnd", count, options) == "FullLength" ? PageEnd::FullLength : PageEnd::TrimBlank;
  const std::string kick = Choice(ppd.get(), "QLXDrawer", count, options);
  o.kick = kick == "Pin2" ? DrawerKick::Pin2 : kick == "Pin5" ? DrawerKick::Pin5 : DrawerKick::None;
  const std::string table = Choice(ppd.get(), "QLXCharacterTable", count, options);
  if (!table.empty()) o.characterTable = table;
  cupsFreeOptions(count, options);
  return why;
}

}  // namespace

#pragma GCC diagnostic pop

int main(int argc, char** argv) {
  TextOptions options;
  const int fd = StartFilter(argc, argv, "texttoqlx", options.copies);
  if (fd < 0) return 1;
  std::string error = ReadOptions(argv[5], options);
  if (const char* charset = std::getenv("CHARSET"); charset && *charset) options.charset = charset;
  long pages = -1;
  if (error.empty()) {
    pages = ConvertText(ReadFrom(fd), WriteOut, options, error,
                        [&](long page) { std::fprintf(stderr, "PAGE: %ld %u\n", page, options.copies); });
  }
  if (fd != STDIN_FILENO) ::close(fd);
  if (FilterCancelled()) {
    std::fprintf(stderr, "INFO: texttoqlx: job cancelled\n");
    return 1;
  }
  if (pages < 0) {
    std::fprintf(stderr, "ERROR: texttoqlx: %s\n", error.c_str());
    return 1;
  }
  std::fprintf(stderr, "INFO: texttoqlx: %ld page(s) converted\n", pages);
  return 0;
}
