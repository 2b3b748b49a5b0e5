#pragma once
// The QLX 80 mm driver of the printer application: what the printer offers over IPP (the roll,
// its lengths, 180 dpi, the formats, the paper supply, the cut and drawer settings) and the job
// callbacks that turn pages into the printer's commands and deliver them, each confirmed.
#include <pappl/pappl.h>

namespace qlx::printerapp {

inline constexpr const char* kDriverName = "qlx80";
inline constexpr const char* kMakeAndModel = "QLX Series 80mm";

// The application's own job and printer-default attributes.
inline constexpr const char* kCutAttr = "qlx-cut";            // document, page, none
inline constexpr const char* kDrawerAttr = "qlx-drawer";      // none, drawer-1, drawer-2
inline constexpr const char* kBlankAttr = "qlx-blank-limit";  // largest blank run kept, mm

// The driver table for papplMainloop / papplSystemSetPrinterDrivers.
extern pappl_pr_driver_t kDrivers[1];

bool DriverCallback(pappl_system_t* system, const char* driverName, const char* deviceUri, const char* deviceId,
                    pappl_pr_driver_data_t* data, ipp_t** attrs, void* context);
const char* AutoAdd(const char* deviceInfo, const char* deviceUri, const char* deviceId, void* context);
// Called for every printer made, also those loaded from the saved state: its paper supply.
void PrinterCreated(pappl_printer_t* printer, void* context);

// Ends the jobs' waits for their printers when the system is told to stop (SIGTERM, SIGINT or the
// shutdown operation): the framework itself would wait up to a minute for them.
void WatchShutdown(pappl_system_t* system);
bool ShuttingDown();

// Plain text in the printer's own font: registered as a filter for text/plain.
bool TextFilter(pappl_job_t* job, pappl_device_t* device, void* context);

}  // namespace qlx::printerapp
