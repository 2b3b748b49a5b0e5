/*
 * Each subclass passes its own kind constant to the base constructor, so code holding a COPOSEvent
 * pointer can read Type and cast to the class that carries the payload.
 */
#pragma once
// UnifiedPOS events queued by a device and delivered by its event thread.
#include <cstdint>
#include <string>

#include "upos/Opos.h"

namespace qlx::so {

inline constexpr int32_t kEventDirectIO = 2;
inline constexpr int32_t kEventError = 3;
inline constexpr int32_t kEventOutputComplete = 4;
inline constexpr int32_t kEventStatusUpdate = 5;

class COPOSEvent {
 public:
  explicit COPOSEvent(int32_t type) : Type(type) {}
  // Virtual, so deleting through a base pointer also frees derived members such as the string in
  // CDirectIOEvent.
  virtual ~COPOSEvent() = default;
  // Const keeps the tag matching the class that set it, and also rules out assigning one event to
  // another.
  const int32_t Type;
};

class CDirectIOEvent : public COPOSEvent {
 public:
  CDirectIOEvent(int32_t eventNumber, int32_t data, std::u16string text)
      : COPOSEvent(kEventDirectIO), EventNumber(eventNumber), Data(data), String(std::move(text)) {}
  int32_t EventNumber;
  int32_t Data;
  std::u16string String;
};

class CErrorEvent : public COPOSEvent {
 public:
  CErrorEvent(int32_t resultCode, int32_t resultCodeExtended, int32_t errorLocus)
      : COPOSEvent(kEventError), ResultCode(resultCode), ResultCodeExtended(resultCodeExtended), ErrorLocus(errorLocus) {}
  int32_t ResultCode;
  int32_t ResultCodeExtended;
  int32_t ErrorLocus;
  // Not a constructor argument: it starts at retry and stays writable, so an answer can be stored
  // in the event itself.
  int32_t ErrorResponse = opos::OPOS_ER_RETRY;  // unless the application says otherwise
};

class COutputCompleteEvent : public COPOSEvent {
 public:
  explicit COutputCompleteEvent(int32_t outputId) : COPOSEvent(kEventOutputComplete), OutputID(outputId) {}
  int32_t OutputID;
};

class CStatusUpdateEvent : public COPOSEvent {
 public:
  explicit CStatusUpdateEvent(int32_t status) : COPOSEvent(kEventStatusUpdate), Status(status) {}
  int32_t Status;
};

}  // namespace qlx::so
