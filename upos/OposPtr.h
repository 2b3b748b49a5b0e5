/*
 * Supplies the numbers a POSPrinter control and its callers exchange as method arguments, property
 * values, extended results and status events. Some groups are bit masks whose members may be
 * combined, others are plain choices to be compared for equality, and the spelling in hex or
 * decimal does not reliably tell which. The property table at the end is the single source for the
 * PIDXPtr_ constants: a macro passed to it picks the columns it needs from each row. The class
 * builds on the common codes, with OPOS_E_EXTENDED as the result that gives the OPOS_EPTR_ values
 * their meaning.
 */
#pragma once
// POSPrinter constants with their published OPOS names: stations, bar code symbologies,
// alignments, transaction and page mode controls, map modes, character sets, cartridge states,
// extended result codes, status update codes and the POSPrinter property indexes (PIDXPtr_*).
#include <cstdint>

namespace qlx::opos {

// Stations
inline constexpr int32_t PTR_S_JOURNAL = 1;
inline constexpr int32_t PTR_S_RECEIPT = 2;
inline constexpr int32_t PTR_S_SLIP = 4;
// The stations are single bits, so a pair is their OR: journal 1 with receipt 2 gives 3, journal 1
// with slip 4 gives 5, and receipt 2 with slip 4 gives 6.
inline constexpr int32_t PTR_S_JOURNAL_RECEIPT = 0x0003;
inline constexpr int32_t PTR_S_JOURNAL_SLIP = 0x0005;
inline constexpr int32_t PTR_S_RECEIPT_SLIP = 0x0006;
// The PTR_TWO_ values are the station pairs above with bit 0x8000 added, for example 0x8000 |
// 0x0003 = 0x8003. Masking with 0x7FFF gives back the plain pair, while a direct comparison with
// PTR_S_JOURNAL_RECEIPT fails.
inline constexpr int32_t PTR_TWO_RECEIPT_JOURNAL = 0x8003;
inline constexpr int32_t PTR_TWO_SLIP_JOURNAL = 0x8005;
inline constexpr int32_t PTR_TWO_SLIP_RECEIPT = 0x8006;

// CapCharacterSet
inline constexpr int32_t PTR_CCS_ALPHA = 1;
// The ASCII and Unicode capabilities use the same numbers, 998 and 997, as the character sets
// PTR_CS_ASCII and PTR_CS_UNICODE. The values are not ordered by ability, so compare them for
// equality and not with less or greater.
inline constexpr int32_t PTR_CCS_ASCII = 998;
inline constexpr int32_t PTR_CCS_KANA = 10;
inline constexpr int32_t PTR_CCS_KANJI = 11;
inline constexpr int32_t PTR_CCS_UNICODE = 997;

// CharacterSet
inline constexpr int32_t PTR_CS_UNICODE = 997;
inline constexpr int32_t PTR_CS_ASCII = 998;
inline constexpr int32_t PTR_CS_WINDOWS = 999;
// Second name for 999, the value of PTR_CS_WINDOWS. A switch cannot list both names, since
// duplicate case values do not compile.
inline constexpr int32_t PTR_CS_ANSI = 999;

// ErrorLevel
inline constexpr int32_t PTR_EL_NONE = 1;
// The levels rise with severity, but an error-free state is 1 and not 0, so testing the level for
// non-zero does not detect an error.
inline constexpr int32_t PTR_EL_RECOVERABLE = 2;
inline constexpr int32_t PTR_EL_FATAL = 3;

// MapMode
inline constexpr int32_t PTR_MM_DOTS = 1;
// The mode sets the unit in which sizes and positions are given. A bare number such as a line
// height or a bitmap width can therefore be read only together with the current mode: 100 is 100
// printer dots in PTR_MM_DOTS, but 100 hundredths of a millimetre, or 1 mm, in PTR_MM_METRIC.
inline constexpr int32_t PTR_MM_TWIPS = 2;
inline constexpr int32_t PTR_MM_ENGLISH = 3;
inline constexpr int32_t PTR_MM_METRIC = 4;

// CapXxxColor
inline constexpr int32_t PTR_COLOR_PRIMARY = 0x00000001;
// Colours are single bits, so a capability can name several at once: primary with the first custom
// colour is 0x01 | 0x02 = 0x03. The custom colours fill bits 1 to 6.
inline constexpr int32_t PTR_COLOR_CUSTOM1 = 0x00000002;
inline constexpr int32_t PTR_COLOR_CUSTOM2 = 0x00000004;
inline constexpr int32_t PTR_COLOR_CUSTOM3 = 0x00000008;
inline constexpr int32_t PTR_COLOR_CUSTOM4 = 0x00000010;
inline constexpr int32_t PTR_COLOR_CUSTOM5 = 0x00000020;
inline constexpr int32_t PTR_COLOR_CUSTOM6 = 0x00000040;
// The process colours start at bit 8, clear of the custom ones. Cyan, magenta and yellow together
// make 0x700.
inline constexpr int32_t PTR_COLOR_CYAN = 0x00000100;
inline constexpr int32_t PTR_COLOR_MAGENTA = 0x00000200;
inline constexpr int32_t PTR_COLOR_YELLOW = 0x00000400;
// The top bit does not fit a positive int32_t, hence the unsigned literal and the explicit cast.
// The result is negative, so a mask test must compare with != 0; a test with > 0 would miss this
// bit.
inline constexpr int32_t PTR_COLOR_FULL = static_cast<int32_t>(0x80000000u);

// CapXxxCartridgeSensor and XxxCartridgeState
inline constexpr int32_t PTR_CART_UNKNOWN = 0x10000000;
// Zero means no condition is set, so it has to be tested by equality; a bitwise AND with it gives
// 0 for every state.
inline constexpr int32_t PTR_CART_OK = 0x00000000;
// The four conditions are separate bits and can stand together in a sensor capability, for example
// removed and near end as 0x01 | 0x04 = 0x05.
inline constexpr int32_t PTR_CART_REMOVED = 0x00000001;
inline constexpr int32_t PTR_CART_EMPTY = 0x00000002;
inline constexpr int32_t PTR_CART_NEAREND = 0x00000004;
inline constexpr int32_t PTR_CART_CLEANING = 0x00000008;

// CartridgeNotify
inline constexpr int32_t PTR_CN_DISABLED = 0x00000000;
inline constexpr int32_t PTR_CN_ENABLED = 0x00000001;

// PageModeDescriptor
inline constexpr int32_t PTR_PM_BITMAP = 0x00000001;
// The descriptor is a mask of page mode abilities. Bitmap and bar code support have their own
// bits, apart from the bits for rotating them, so bitmaps with rotation give 0x01 | 0x04 = 0x05.
inline constexpr int32_t PTR_PM_BARCODE = 0x00000002;
inline constexpr int32_t PTR_PM_BM_ROTATE = 0x00000004;
inline constexpr int32_t PTR_PM_BC_ROTATE = 0x00000008;
inline constexpr int32_t PTR_PM_OPAQUE = 0x00000010;

// PageModePrintDirection
inline constexpr int32_t PTR_PD_LEFT_TO_RIGHT = 1;
// Directions are plain choices from 1 to 4 and not bits: 3 is right to left, not a mix of 1 and 2.
inline constexpr int32_t PTR_PD_BOTTOM_TO_TOP = 2;
inline constexpr int32_t PTR_PD_RIGHT_TO_LEFT = 3;
inline constexpr int32_t PTR_PD_TOP_TO_BOTTOM = 4;

// CapRecMarkFeed and MarkFeed
inline constexpr int32_t PTR_MF_TO_TAKEUP = 1;
// Each feed target is one bit, so the capability can list several, up to 1 | 2 | 4 | 8 = 15, while
// a single feed request names one of them.
inline constexpr int32_t PTR_MF_TO_CUTTER = 2;
inline constexpr int32_t PTR_MF_TO_CURRENT_TOF = 4;
inline constexpr int32_t PTR_MF_TO_NEXT_TOF = 8;

// CapXxxRuledLine and DrawRuledLine
inline constexpr int32_t PTR_RL_HORIZONTAL = 1;
// The two directions are bits, and a capability for both is 1 | 2 = 3.
inline constexpr int32_t PTR_RL_VERTICAL = 2;
// The PTR_LS_ styles are plain numbers, unlike the directions above. Style 3 is the broken line
// and not a union of styles 1 and 2, so the two sets must not be tested in the same way.
inline constexpr int32_t PTR_LS_SINGLE_SOLID_LINE = 1;
inline constexpr int32_t PTR_LS_DOUBLE_SOLID_LINE = 2;
inline constexpr int32_t PTR_LS_BROKEN_LINE = 3;
inline constexpr int32_t PTR_LS_CHAIN_LINE = 4;

// SlpPrintSide and ChangePrintSide
inline constexpr int32_t PTR_PS_UNKNOWN = 0;
inline constexpr int32_t PTR_PS_SIDE1 = 1;
inline constexpr int32_t PTR_PS_SIDE2 = 2;
// A request to turn to the other side, relative to the present one. It is an argument of
// ChangePrintSide and not a side that SlpPrintSide reports.
inline constexpr int32_t PTR_PS_OPPOSITE = 3;

// CutPaper
inline constexpr int32_t PTR_CP_FULLCUT = 100;

// PrintBarCode symbologies
inline constexpr int32_t PTR_BCS_UPCA = 101;
inline constexpr int32_t PTR_BCS_UPCE = 102;
inline constexpr int32_t PTR_BCS_JAN8 = 103;
// JAN and EAN name the same symbology, so both share one value here and again at 104. Code that
// maps symbologies needs one entry per number, not per name.
inline constexpr int32_t PTR_BCS_EAN8 = 103;
inline constexpr int32_t PTR_BCS_JAN13 = 104;
inline constexpr int32_t PTR_BCS_EAN13 = 104;
inline constexpr int32_t PTR_BCS_TF = 105;
inline constexpr int32_t PTR_BCS_ITF = 106;
inline constexpr int32_t PTR_BCS_Codabar = 107;
inline constexpr int32_t PTR_BCS_Code39 = 108;
inline constexpr int32_t PTR_BCS_Code93 = 109;
inline constexpr int32_t PTR_BCS_Code128 = 110;
// The _S symbologies are the forms with a supplemental code and have numbers of their own, so a
// switch that handles PTR_BCS_UPCA (101) does not also catch this one (111).
inline constexpr int32_t PTR_BCS_UPCA_S = 111;
inline constexpr int32_t PTR_BCS_UPCE_S = 112;
inline constexpr int32_t PTR_BCS_UPCD1 = 113;
inline constexpr int32_t PTR_BCS_UPCD2 = 114;
inline constexpr int32_t PTR_BCS_UPCD3 = 115;
inline constexpr int32_t PTR_BCS_UPCD4 = 116;
inline constexpr int32_t PTR_BCS_UPCD5 = 117;
inline constexpr int32_t PTR_BCS_EAN8_S = 118;
inline constexpr int32_t PTR_BCS_EAN13_S = 119;
inline constexpr int32_t PTR_BCS_EAN128 = 120;
inline constexpr int32_t PTR_BCS_OCRA = 121;
inline constexpr int32_t PTR_BCS_OCRB = 122;
inline constexpr int32_t PTR_BCS_Code128_Parsed = 123;
// The numbering jumps from 123 to 131 here and to 201 for the two-dimensional codes. A check for a
// known symbology therefore cannot be one range test from 101 to 207.
inline constexpr int32_t PTR_BCS_RSS14 = 131;
inline constexpr int32_t PTR_BCS_RSS_EXPANDED = 132;
inline constexpr int32_t PTR_BCS_PDF417 = 201;
inline constexpr int32_t PTR_BCS_MAXICODE = 202;
inline constexpr int32_t PTR_BCS_DATAMATRIX = 203;
inline constexpr int32_t PTR_BCS_QRCODE = 204;
inline constexpr int32_t PTR_BCS_UQRCODE = 205;
inline constexpr int32_t PTR_BCS_AZTEC = 206;
inline constexpr int32_t PTR_BCS_UPDF417 = 207;
inline constexpr int32_t PTR_BCS_OTHER = 501;

// Bar code and bitmap alignment, bar code text position
inline constexpr int32_t PTR_BC_LEFT = -1;
// Alignments are negative so that zero and positive values stay free for a distance from the left
// edge in the same argument. Code should check for these constants before treating the number as a
// distance.
inline constexpr int32_t PTR_BC_CENTER = -2;
inline constexpr int32_t PTR_BC_RIGHT = -3;
// The text positions have their own range from -11 to -13, so an alignment passed by mistake as a
// text position, such as -2, matches none of them.
inline constexpr int32_t PTR_BC_TEXT_NONE = -11;
inline constexpr int32_t PTR_BC_TEXT_ABOVE = -12;
inline constexpr int32_t PTR_BC_TEXT_BELOW = -13;
// Stands in the width argument of a bitmap and asks for its own size. It equals PTR_BC_TEXT_NONE
// (-11), which does no harm because the two belong to different arguments.
inline constexpr int32_t PTR_BM_ASIS = -11;
// Bitmap alignments repeat the bar code values -1 to -3, so one piece of position code can serve
// both.
inline constexpr int32_t PTR_BM_LEFT = -1;
inline constexpr int32_t PTR_BM_CENTER = -2;
inline constexpr int32_t PTR_BM_RIGHT = -3;

// PrintMemoryBitmap types
inline constexpr int32_t PTR_BMT_BMP = 1;
inline constexpr int32_t PTR_BMT_JPEG = 2;
inline constexpr int32_t PTR_BMT_GIF = 3;

// RotateSpecial and RotatePrint
inline constexpr int32_t PTR_RP_NORMAL = 0x0001;
// The rotations are choices and not flags, even though they are written in hex: 0x0101 | 0x0102
// equals 0x0103, which is the 180 degree turn. Compare the whole rotation part for equality and do
// not test its low bits.
inline constexpr int32_t PTR_RP_RIGHT90 = 0x0101;
inline constexpr int32_t PTR_RP_LEFT90 = 0x0102;
inline constexpr int32_t PTR_RP_ROTATE180 = 0x0103;
// These two are flags to be added to a rotation. A right turn that includes bar codes is 0x0101 |
// 0x1000 = 0x1101, and masking off 0x3000 leaves the rotation 0x0101 again.
inline constexpr int32_t PTR_RP_BARCODE = 0x1000;
inline constexpr int32_t PTR_RP_BITMAP = 0x2000;

// SetLogo locations
inline constexpr int32_t PTR_L_TOP = 1;
inline constexpr int32_t PTR_L_BOTTOM = 2;

// TransactionPrint controls
inline constexpr int32_t PTR_TP_TRANSACTION = 11;
// Ends the transaction begun with PTR_TP_TRANSACTION; the output collected in between is then
// printed as one unit.
inline constexpr int32_t PTR_TP_NORMAL = 12;

// PageModePrint controls
inline constexpr int32_t PTR_PM_PAGE_MODE = 1;
// These controls share the PTR_PM_ prefix with the descriptor bits but are separate choices.
// PTR_PM_PRINT_SAVE and PTR_PM_BARCODE are both 2, so the compiler will not notice if one is used
// for the other.
inline constexpr int32_t PTR_PM_PRINT_SAVE = 2;
// Prints the page and leaves page mode, whereas PTR_PM_PRINT_SAVE prints it and keeps it, and
// PTR_PM_CANCEL leaves without printing.
inline constexpr int32_t PTR_PM_NORMAL = 3;
inline constexpr int32_t PTR_PM_CANCEL = 4;

// ResultCodeExtended of OPOS_E_EXTENDED
inline constexpr int32_t OPOS_EPTR_COVER_OPEN = 201;
// Valid only while the result code is OPOS_E_EXTENDED (114). The numbers overlap other groups: 202
// is also PTR_BCS_MAXICODE.
inline constexpr int32_t OPOS_EPTR_JRN_EMPTY = 202;
inline constexpr int32_t OPOS_EPTR_REC_EMPTY = 203;
inline constexpr int32_t OPOS_EPTR_SLP_EMPTY = 204;
inline constexpr int32_t OPOS_EPTR_SLP_FORM = 205;
inline constexpr int32_t OPOS_EPTR_TOOBIG = 206;
inline constexpr int32_t OPOS_EPTR_BADFORMAT = 207;
// Cartridge errors come in threes per station, in the order removed, empty, cleaning. The journal
// starts at 208, the receipt at 211 and the slip at 214, so the same error on the next station is
// 3 higher.
inline constexpr int32_t OPOS_EPTR_JRN_CARTRIDGE_REMOVED = 208;
inline constexpr int32_t OPOS_EPTR_JRN_CARTRIDGE_EMPTY = 209;
inline constexpr int32_t OPOS_EPTR_JRN_HEAD_CLEANING = 210;
inline constexpr int32_t OPOS_EPTR_REC_CARTRIDGE_REMOVED = 211;
inline constexpr int32_t OPOS_EPTR_REC_CARTRIDGE_EMPTY = 212;
inline constexpr int32_t OPOS_EPTR_REC_HEAD_CLEANING = 213;
inline constexpr int32_t OPOS_EPTR_SLP_CARTRIDGE_REMOVED = 214;
inline constexpr int32_t OPOS_EPTR_SLP_CARTRIDGE_EMPTY = 215;
inline constexpr int32_t OPOS_EPTR_SLP_HEAD_CLEANING = 216;

// StatusUpdateEvent codes
inline constexpr int32_t PTR_SUE_COVER_OPEN = 11;
// The general cover codes 11 and 12 carry no station. The codes from 60 to 65 name the station,
// with open even and closed one higher: receipt open is 62 and receipt closed 63.
inline constexpr int32_t PTR_SUE_COVER_OK = 12;
inline constexpr int32_t PTR_SUE_JRN_COVER_OPEN = 60;
inline constexpr int32_t PTR_SUE_JRN_COVER_OK = 61;
inline constexpr int32_t PTR_SUE_REC_COVER_OPEN = 62;
inline constexpr int32_t PTR_SUE_REC_COVER_OK = 63;
inline constexpr int32_t PTR_SUE_SLP_COVER_OPEN = 64;
inline constexpr int32_t PTR_SUE_SLP_COVER_OK = 65;
// Paper codes run in threes per station: empty, near empty, fine. The receipt's near-empty code is
// 21 + 3 + 1 = 25.
inline constexpr int32_t PTR_SUE_JRN_EMPTY = 21;
inline constexpr int32_t PTR_SUE_JRN_NEAREMPTY = 22;
inline constexpr int32_t PTR_SUE_JRN_PAPEROK = 23;
inline constexpr int32_t PTR_SUE_REC_EMPTY = 24;
inline constexpr int32_t PTR_SUE_REC_NEAREMPTY = 25;
inline constexpr int32_t PTR_SUE_REC_PAPEROK = 26;
inline constexpr int32_t PTR_SUE_SLP_EMPTY = 27;
inline constexpr int32_t PTR_SUE_SLP_NEAREMPTY = 28;
inline constexpr int32_t PTR_SUE_SLP_PAPEROK = 29;
// Cartridge codes run in fours per station from 41, 45 and 49, in the order empty, cleaning, near
// empty, fine. This order and step differ from the OPOS_EPTR_ errors, so one cannot be turned into
// the other by a fixed offset.
inline constexpr int32_t PTR_SUE_JRN_CARTRIDGE_EMPTY = 41;
inline constexpr int32_t PTR_SUE_JRN_HEAD_CLEANING = 42;
inline constexpr int32_t PTR_SUE_JRN_CARTRIDGE_NEAREMPTY = 43;
inline constexpr int32_t PTR_SUE_JRN_CARTRIDGE_OK = 44;
inline constexpr int32_t PTR_SUE_REC_CARTRIDGE_EMPTY = 45;
inline constexpr int32_t PTR_SUE_REC_HEAD_CLEANING = 46;
inline constexpr int32_t PTR_SUE_REC_CARTRIDGE_NEAREMPTY = 47;
inline constexpr int32_t PTR_SUE_REC_CARTRIDGE_OK = 48;
inline constexpr int32_t PTR_SUE_SLP_CARTRIDGE_EMPTY = 49;
inline constexpr int32_t PTR_SUE_SLP_HEAD_CLEANING = 50;
inline constexpr int32_t PTR_SUE_SLP_CARTRIDGE_NEAREMPTY = 51;
inline constexpr int32_t PTR_SUE_SLP_CARTRIDGE_OK = 52;
// Tells that output has finished, as asked for through FlagWhenIdle. The printer codes stay below
// the power codes from 2001 on, so one event handler can tell both kinds apart by number.
inline constexpr int32_t PTR_SUE_IDLE = 1001;

// Property index base of the class
inline constexpr int32_t PIDX_PTR = 8000;

// POSPrinter properties: X(name, property index, type, access, control-object dispatch id).
// type: Num (32-bit), Bool (0/1), Str (text); access: R read-only, W settable.
#define QLX_OPOS_PTR_PROPERTIES(X)                                  \
  X(AsyncMode, 8001, Bool, W, 115)                                  \
  X(CharacterSet, 8002, Num, W, 116)                                \
  X(CoverOpen, 8003, Bool, R, 117)                                  \
  X(ErrorStation, 8004, Num, R, 118)                                \
  X(FlagWhenIdle, 8005, Bool, W, 119)                               \
  X(JrnEmpty, 8006, Bool, R, 120)                                   \
  X(JrnLetterQuality, 8007, Bool, W, 121)                           \
  X(JrnLineChars, 8008, Num, W, 122)                                \
  X(JrnLineHeight, 8009, Num, W, 123)                               \
  X(JrnLineSpacing, 8010, Num, W, 124)                              \
  X(JrnLineWidth, 8011, Num, R, 125)                                \
  X(JrnNearEnd, 8012, Bool, R, 126)                                 \
  X(MapMode, 8013, Num, W, 127)                                     \
  X(RecEmpty, 8014, Bool, R, 128)                                   \
  X(RecLetterQuality, 8015, Bool, W, 129)                           \
  X(RecLineChars, 8016, Num, W, 130)                                \
  X(RecLineHeight, 8017, Num, W, 131)                               \
  X(RecLineSpacing, 8018, Num, W, 132)                              \
  X(RecLinesToPaperCut, 8019, Num, R, 133)                          \
  X(RecLineWidth, 8020, Num, R, 134)                                \
  X(RecNearEnd, 8021, Bool, R, 135)                                 \
  X(RecSidewaysMaxChars, 8022, Num, R, 136)                         \
  X(RecSidewaysMaxLines, 8023, Num, R, 137)                         \
  X(SlpEmpty, 8024, Bool, R, 138)                                   \
  X(SlpLetterQuality, 8025, Bool, W, 139)                           \
  X(SlpLineChars, 8026, Num, W, 140)                                \
  X(SlpLineHeight, 8027, Num, W, 141)                               \
  X(SlpLinesNearEndToEnd, 8028, Num, R, 142)                        \
  X(SlpLineSpacing, 8029, Num, W, 143)                              \
  X(SlpLineWidth, 8030, Num, R, 144)                                \
  X(SlpMaxLines, 8031, Num, R, 145)                                 \
  X(SlpNearEnd, 8032, Bool, R, 146)                                 \
  X(SlpSidewaysMaxChars, 8033, Num, R, 147)                         \
  X(SlpSidewaysMaxLines, 8034, Num, R, 148)                         \
  X(ErrorLevel, 8035, Num, R, 149)                                  \
  X(RotateSpecial, 8036, Num, W, 181)                               \
  X(CartridgeNotify, 8037, Num, W, 182)                             \
  X(JrnCartridgeState, 8038, Num, R, 183)                           \
  X(JrnCurrentCartridge, 8039, Num, W, 184)                         \
  X(RecCartridgeState, 8040, Num, R, 185)                           \
  X(RecCurrentCartridge, 8041, Num, W, 186)                         \
  X(SlpPrintSide, 8042, Num, R, 187)                                \
  X(SlpCartridgeState, 8043, Num, R, 188)                           \
  X(SlpCurrentCartridge, 8044, Num, W, 189)                         \
  X(MapCharacterSet, 8045, Bool, W, 190)                            \
  X(PageModeDescriptor, 8046, Num, R, 198)                          \
  X(PageModeHorizontalPosition, 8047, Num, W, 199)                  \
  X(PageModePrintDirection, 8048, Num, W, 201)                      \
  X(PageModeStation, 8049, Num, W, 202)                             \
  X(PageModeVerticalPosition, 8050, Num, W, 203)                    \
  X(CapConcurrentJrnRec, 8501, Bool, R, 52)                         \
  X(CapConcurrentJrnSlp, 8502, Bool, R, 53)                         \
  X(CapConcurrentRecSlp, 8503, Bool, R, 54)                         \
  X(CapCoverSensor, 8504, Bool, R, 55)                              \
  X(CapJrn2Color, 8505, Bool, R, 56)                                \
  X(CapJrnBold, 8506, Bool, R, 57)                                  \
  X(CapJrnDhigh, 8507, Bool, R, 58)                                 \
  X(CapJrnDwide, 8508, Bool, R, 59)                                 \
  X(CapJrnDwideDhigh, 8509, Bool, R, 60)                            \
  X(CapJrnEmptySensor, 8510, Bool, R, 61)                           \
  X(CapJrnItalic, 8511, Bool, R, 62)                                \
  X(CapJrnNearEndSensor, 8512, Bool, R, 63)                         \
  X(CapJrnPresent, 8513, Bool, R, 64)                               \
  X(CapJrnUnderline, 8514, Bool, R, 65)                             \
  X(CapRec2Color, 8515, Bool, R, 66)                                \
  X(CapRecBarCode, 8516, Bool, R, 67)                               \
  X(CapRecBitmap, 8517, Bool, R, 68)                                \
  X(CapRecBold, 8518, Bool, R, 69)                                  \
  X(CapRecDhigh, 8519, Bool, R, 70)                                 \
  X(CapRecDwide, 8520, Bool, R, 71)                                 \
  X(CapRecDwideDhigh, 8521, Bool, R, 72)                            \
  X(CapRecEmptySensor, 8522, Bool, R, 73)                           \
  X(CapRecItalic, 8523, Bool, R, 74)                                \
  X(CapRecLeft90, 8524, Bool, R, 75)                                \
  X(CapRecNearEndSensor, 8525, Bool, R, 76)                         \
  X(CapRecPapercut, 8526, Bool, R, 77)                              \
  X(CapRecPresent, 8527, Bool, R, 78)                               \
  X(CapRecRight90, 8528, Bool, R, 79)                               \
  X(CapRecRotate180, 8529, Bool, R, 80)                             \
  X(CapRecStamp, 8530, Bool, R, 81)                                 \
  X(CapRecUnderline, 8531, Bool, R, 82)                             \
  X(CapSlp2Color, 8532, Bool, R, 83)                                \
  X(CapSlpBarCode, 8533, Bool, R, 84)                               \
  X(CapSlpBitmap, 8534, Bool, R, 85)                                \
  X(CapSlpBold, 8535, Bool, R, 86)                                  \
  X(CapSlpDhigh, 8536, Bool, R, 87)                                 \
  X(CapSlpDwide, 8537, Bool, R, 88)                                 \
  X(CapSlpDwideDhigh, 8538, Bool, R, 89)                            \
  X(CapSlpEmptySensor, 8539, Bool, R, 90)                           \
  X(CapSlpFullslip, 8540, Bool, R, 91)                              \
  X(CapSlpItalic, 8541, Bool, R, 92)                                \
  X(CapSlpLeft90, 8542, Bool, R, 93)                                \
  X(CapSlpNearEndSensor, 8543, Bool, R, 94)                         \
  X(CapSlpPresent, 8544, Bool, R, 95)                               \
  X(CapSlpRight90, 8545, Bool, R, 96)                               \
  X(CapSlpRotate180, 8546, Bool, R, 97)                             \
  X(CapSlpUnderline, 8547, Bool, R, 98)                             \
  X(CapCharacterSet, 8548, Num, R, 99)                              \
  X(CapTransaction, 8549, Bool, R, 100)                             \
  X(CapJrnCartridgeSensor, 8550, Num, R, 101)                       \
  X(CapJrnColor, 8551, Num, R, 102)                                 \
  X(CapRecCartridgeSensor, 8552, Num, R, 103)                       \
  X(CapRecColor, 8553, Num, R, 104)                                 \
  X(CapRecMarkFeed, 8554, Num, R, 105)                              \
  X(CapSlpBothSidesPrint, 8555, Bool, R, 106)                       \
  X(CapSlpCartridgeSensor, 8556, Num, R, 107)                       \
  X(CapSlpColor, 8557, Num, R, 108)                                 \
  X(CapMapCharacterSet, 8558, Bool, R, 109)                         \
  X(CapConcurrentPageMode, 8559, Bool, R, 110)                      \
  X(CapRecPageMode, 8560, Bool, R, 111)                             \
  X(CapSlpPageMode, 8561, Bool, R, 112)                             \
  X(CapRecRuledLine, 8562, Num, R, 113)                             \
  X(CapSlpRuledLine, 8563, Num, R, 114)                             \
  X(CharacterSetList, 1008001, Str, R, 150)                         \
  X(JrnLineCharsList, 1008002, Str, R, 151)                         \
  X(RecLineCharsList, 1008003, Str, R, 152)                         \
  X(SlpLineCharsList, 1008004, Str, R, 153)                         \
  X(ErrorString, 1008005, Str, R, 154)                              \
  X(FontTypefaceList, 1008006, Str, R, 155)                         \
  X(RecBarCodeRotationList, 1008007, Str, R, 156)                   \
  X(SlpBarCodeRotationList, 1008008, Str, R, 157)                   \
  X(RecBitmapRotationList, 1008009, Str, R, 158)                    \
  X(SlpBitmapRotationList, 1008010, Str, R, 159)                    \
  X(PageModeArea, 1008011, Str, R, 197)                             \
  X(PageModePrintArea, 1008012, Str, W, 200)

// The property indexes under their published names: PIDXPtr_AsyncMode = 8001 and so on.
#define QLX_OPOS_PTR_PIDX(name, index, type, access, dispid) inline constexpr int32_t PIDXPtr_##name = index;
// Makes one constant per row from the name and index columns only; the words in the type and
// access columns vanish in the expansion and need no declaration. A repeated name fails to
// compile, but a repeated index does not. Indexes follow the base 8000: ordinary numbers from
// 8001, capabilities from 8501, and text from 1000000 + 8000 + 1 = 1008001. The dispatch id must
// be read from its column and not calculated: 8035 has 149, but 8036 has 181.
QLX_OPOS_PTR_PROPERTIES(QLX_OPOS_PTR_PIDX)
#undef QLX_OPOS_PTR_PIDX

}  // namespace qlx::opos
