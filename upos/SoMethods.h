#pragma once
// The 40 methods of the service object's automation interface, in dispatch-id order. This one
// list generates the service object's dispatch ids (SoDispId in Opos.h) and member table, and
// the control objects' method tables and typed calls, so a name spelt differently in two places
// fails to compile instead of failing at run time.
//
// X(id, name, result, owner, control object name, control object dispatch id,
//   control object parameter text, parameter count, parameters...)
//   owner: SO (called by the control object itself, not a member of its class), Common (both
//   control objects), Ptr (POSPrinter), Cash (CashDrawer).
//   result: I4, BSTR or none. Each parameter is QLX_SO_P(name, type) with type I4, BOOL, BSTR,
//   DISPATCH, PI4 (an I4 by reference) or PBSTR (a BSTR by reference).
#define QLX_SO_METHODS(X)                                                                              \
  X(1, COFreezeEvents, I4, SO, COFreezeEvents, 0, "", 1, QLX_SO_P(Freeze, BOOL))                        \
  X(2, GetPropertyNumber, I4, SO, GetPropertyNumber, 0, "", 1, QLX_SO_P(PropIndex, I4))                 \
  X(3, SetPropertyNumber, none, SO, SetPropertyNumber, 0, "", 2, QLX_SO_P(PropIndex, I4),               \
    QLX_SO_P(Number, I4))                                                                               \
  X(4, GetPropertyString, BSTR, SO, GetPropertyString, 0, "", 1, QLX_SO_P(PropIndex, I4))               \
  X(5, SetPropertyString, none, SO, SetPropertyString, 0, "", 2, QLX_SO_P(PropIndex, I4),               \
    QLX_SO_P(string, BSTR))                                                                             \
  X(6, OpenService, I4, SO, OpenService, 0, "", 3, QLX_SO_P(DeviceClass, BSTR),                         \
    QLX_SO_P(DeviceName, BSTR), QLX_SO_P(pDispatch, DISPATCH))                                          \
  X(7, CheckHealth, I4, Common, CheckHealth, 31, "Level", 1, QLX_SO_P(Level, I4))                       \
  X(8, ClaimDevice, I4, Common, ClaimDevice, 32, "Timeout", 1, QLX_SO_P(TimeOut, I4))                   \
  X(9, ClearOutput, I4, Ptr, ClearOutput, 34, "", 0)                                                    \
  X(10, CloseService, I4, Common, Close, 35, "", 0)                                                     \
  X(11, DirectIO, I4, Common, DirectIO, 36, "Command, pData, pString", 3, QLX_SO_P(Command, I4),        \
    QLX_SO_P(pData, PI4), QLX_SO_P(pString, PBSTR))                                                     \
  X(12, ReleaseDevice, I4, Common, ReleaseDevice, 38, "", 0)                                            \
  X(13, BeginInsertion, I4, Ptr, BeginInsertion, 160, "Timeout", 1, QLX_SO_P(Timeout, I4))              \
  X(14, BeginRemoval, I4, Ptr, BeginRemoval, 161, "Timeout", 1, QLX_SO_P(Timeout, I4))                  \
  X(15, CutPaper, I4, Ptr, CutPaper, 162, "Percentage", 1, QLX_SO_P(Percentage, I4))                    \
  X(16, EndInsertion, I4, Ptr, EndInsertion, 163, "", 0)                                                \
  X(17, EndRemoval, I4, Ptr, EndRemoval, 164, "", 0)                                                    \
  X(18, PrintBarCode, I4, Ptr, PrintBarCode, 165,                                                       \
    "Station, Data, Symbology, Height, Width, Alignment, TextPosition", 7, QLX_SO_P(Station, I4),       \
    QLX_SO_P(Data, BSTR), QLX_SO_P(Symbology, I4), QLX_SO_P(Height, I4), QLX_SO_P(Width, I4),           \
    QLX_SO_P(Alignment, I4), QLX_SO_P(TextPosition, I4))                                                \
  X(19, PrintBitmap, I4, Ptr, PrintBitmap, 166, "Station, FileName, Width, Alignment", 4,               \
    QLX_SO_P(Station, I4), QLX_SO_P(FileName, BSTR), QLX_SO_P(Width, I4), QLX_SO_P(Alignment, I4))      \
  X(20, PrintImmediate, I4, Ptr, PrintImmediate, 167, "Station, Data", 2, QLX_SO_P(Station, I4),        \
    QLX_SO_P(Data, BSTR))                                                                               \
  X(21, PrintNormal, I4, Ptr, PrintNormal, 168, "Station, Data", 2, QLX_SO_P(Station, I4),              \
    QLX_SO_P(Data, BSTR))                                                                               \
  X(22, PrintTwoNormal, I4, Ptr, PrintTwoNormal, 169, "Stations, Data1, Data2", 3,                      \
    QLX_SO_P(Stations, I4), QLX_SO_P(Data1, BSTR), QLX_SO_P(Data2, BSTR))                               \
  X(23, RotatePrint, I4, Ptr, RotatePrint, 170, "Station, Rotation", 2, QLX_SO_P(Station, I4),          \
    QLX_SO_P(Rotation, I4))                                                                             \
  X(24, SetBitmap, I4, Ptr, SetBitmap, 171, "BitmapNumber, Station, FileName, Width, Alignment", 5,     \
    QLX_SO_P(BitmapNumber, I4), QLX_SO_P(Station, I4), QLX_SO_P(FileName, BSTR), QLX_SO_P(Width, I4),   \
    QLX_SO_P(Alignment, I4))                                                                            \
  X(25, SetLogo, I4, Ptr, SetLogo, 172, "Location, Data", 2, QLX_SO_P(Location, I4),                    \
    QLX_SO_P(Data, BSTR))                                                                               \
  X(26, TransactionPrint, I4, Ptr, TransactionPrint, 173, "Station, Control", 2, QLX_SO_P(Station, I4), \
    QLX_SO_P(Control, I4))                                                                              \
  X(27, ValidateData, I4, Ptr, ValidateData, 174, "Station, Data", 2, QLX_SO_P(Station, I4),            \
    QLX_SO_P(Data, BSTR))                                                                               \
  X(28, ChangePrintSide, I4, Ptr, ChangePrintSide, 175, "Side", 1, QLX_SO_P(Side, I4))                  \
  X(29, MarkFeed, I4, Ptr, MarkFeed, 176, "Type", 1, QLX_SO_P(Type, I4))                                \
  X(30, ResetStatistics, I4, Common, ResetStatistics, 41, "StatisticsBuffer", 1,                        \
    QLX_SO_P(StatisticsBuffer, BSTR))                                                                   \
  X(31, RetrieveStatistics, I4, Common, RetrieveStatistics, 42, "pStatisticsBuffer", 1,                 \
    QLX_SO_P(pStatisticsBuffer, PBSTR))                                                                 \
  X(32, UpdateStatistics, I4, Common, UpdateStatistics, 43, "StatisticsBuffer", 1,                      \
    QLX_SO_P(StatisticsBuffer, BSTR))                                                                   \
  X(33, CompareFirmwareVersion, I4, Common, CompareFirmwareVersion, 46, "FirmwareFileName, pResult", 2, \
    QLX_SO_P(FirmwareFileName, BSTR), QLX_SO_P(pResult, PI4))                                           \
  X(34, UpdateFirmware, I4, Common, UpdateFirmware, 47, "FirmwareFileName", 1,                          \
    QLX_SO_P(FirmwareFileName, BSTR))                                                                   \
  X(35, ClearPrintArea, I4, Ptr, ClearPrintArea, 177, "", 0)                                            \
  X(36, PageModePrint, I4, Ptr, PageModePrint, 178, "Control", 1, QLX_SO_P(Control, I4))                \
  X(37, PrintMemoryBitmap, I4, Ptr, PrintMemoryBitmap, 179, "Station, Data, Type, Width, Alignment", 5, \
    QLX_SO_P(Station, I4), QLX_SO_P(Data, BSTR), QLX_SO_P(Type, I4), QLX_SO_P(Width, I4),               \
    QLX_SO_P(Alignment, I4))                                                                            \
  X(38, DrawRuledLine, I4, Ptr, DrawRuledLine, 180,                                                     \
    "Station, PositionList, LineDirection, LineWidth, LineStyle, LineColor", 6, QLX_SO_P(Station, I4),  \
    QLX_SO_P(PositionList, BSTR), QLX_SO_P(LineDirection, I4), QLX_SO_P(LineWidth, I4),                 \
    QLX_SO_P(LineStyle, I4), QLX_SO_P(LineColor, I4))                                                   \
  X(39, OpenDrawer, I4, Cash, OpenDrawer, 60, "", 0)                                                    \
  X(40, WaitForDrawerClose, I4, Cash, WaitForDrawerClose, 61,                                           \
    "BeepTimeout, BeepFrequency, BeepDuration, BeepDelay", 4, QLX_SO_P(BeepTimeout, I4),                \
    QLX_SO_P(BeepFrequency, I4), QLX_SO_P(BeepDuration, I4), QLX_SO_P(BeepDelay, I4))
