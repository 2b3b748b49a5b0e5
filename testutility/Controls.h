#pragma once
// Control ids of the test utility's dialogs. The Qt views carry them as object names, so the
// logic, the views and the tests speak of the same control by the same number.
namespace qlx::testutility::ctl {

// Buttons every dialog shares.
enum : int { kOk = 1, kCancel = 2 };

// Main dialog (102).
enum : int {
  kOpen = 1000,
  kPosPrinter = 1001,  // hosted POSPrinter control object
  kClaim = 1002,
  kEnable = 1003,
  kPrintText = 1004,
  kDisable = 1006,
  kRelease = 1007,
  kClose = 1008,
  kResultList = 1009,
  kPrinterList = 1012,
  kText = 1014,
  kBold = 1015,
  kUnderline = 1016,
  kReverse = 1017,
  kFont = 1018,
  kSize = 1019,
  kPrintNormal = 1020,
  kPrintImmediate = 1023,
  kFeedPaper = 1024,
  kPartialCut = 1025,
  kFullCut = 1026,  // hidden, no action
  kPrintBarcode = 1027,
  kBitmapGroup = 1032,
  kPrintBitmap = 1035,
  kBitmapLeft = 1036,
  kBitmapCenter = 1037,
  kBitmapRight = 1038,
  kStatistics = 1040,
  kSetLogo = 1041,
  kSetBitmap = 1042,
  kTransactionOn = 1043,
  kTransactionPrintNormal = 1044,
  kTransactionBarcode = 1045,
  kTransactionCut = 1046,
  kTransactionOff = 1047,
  kPageModeStart = 1048,
  kPageModePrintNormal = 1049,
  kPageModePrintImmediate = 1050,
  kPageModeEnd = 1051,
  kPageModeEndHidden = 1052,  // hidden, no action
  kPageModeCheck = 1053,
  kProperties = 1054,
  kPrintPageMode = 1072,
  kTestCashDrawerHidden = 1074,  // hidden, no action
  kDrawerGroup = 1075,
  kDrawerList = 1076,
  kOpenCashDrawer = 1077,
  kCashDrawer = 1078,  // hosted CashDrawer control object
  kCharacterSet = 1080,  // the printer's character sets (CharacterSetList), the current one selected
  kCheckHealth = 1081,
  kStatusLine = 1082,  // on line, cover, paper, drawer, as the devices report them
};

// BARCODE dialog (103).
enum : int { kBarcodeData = 1028, kBarcodeType = 1029, kBarcodeAlignment = 1032, kBarcodeTextPosition = 1033 };

// PAGEMODE dialog (104).
enum : int {
  kAreaX1 = 1061,
  kAreaY1 = 1062,
  kAreaX2 = 1063,
  kAreaY2 = 1064,
  kHorizontalPosition = 1068,  // hidden
  kVerticalPosition = 1069,    // hidden
  kSubmit = 1070,
  kDirection = 1073,
};

}  // namespace qlx::testutility::ctl
