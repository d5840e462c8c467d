// SPDX-License-Identifier: MIT
// Signpost identifiers, interval keys and values, and the logger's events and timed intervals.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/Runtime.h>

#include <functional>

#include "logging/DelegateDelivery.h"
#include "object/Make.h"
#include "object/NeverDestroyed.h"

using nrx::logging::deliverToDelegates;

bool NRXOSLoggerIsInstrumentsRecording(void) {
  // Recording is judged by whether signposts are enabled on the DynamicTracing preset's log; the
  // first call makes that logger.
  return nrx::platform::os_signpost_enabled(NRXOSLogger::DynamicTracing()->log());
}

// ---- NRXOSSignpostID
// -------------------------------------------------------------------------------

namespace {

Ref<NRXOSSignpostID> sharedID(nrx::platform::dispatch_once_t& once, Ref<NRXOSSignpostID>& slot,
                              std::uint64_t rawValue) {
  // Each reserved value gets one shared instance. identifierText depends on this, because it
  // recognises these identifiers by pointer identity.
  nrx::platform::dispatch_once(&once, [&] { slot = NRXOSSignpostID::value(rawValue); });
  return slot;
}

}  // namespace

Ref<NRXOSSignpostID> NRXOSSignpostID::exclusive() {
  static nrx::platform::dispatch_once_t once = 0;
  static nrx::NeverDestroyed<Ref<NRXOSSignpostID>> slot;
  return sharedID(once, slot.get(), nrx::platform::OS_SIGNPOST_ID_EXCLUSIVE);
}

Ref<NRXOSSignpostID> NRXOSSignpostID::invalid() {
  static nrx::platform::dispatch_once_t once = 0;
  static nrx::NeverDestroyed<Ref<NRXOSSignpostID>> slot;
  return sharedID(once, slot.get(), nrx::platform::OS_SIGNPOST_ID_INVALID);
}

Ref<NRXOSSignpostID> NRXOSSignpostID::null() {
  static nrx::platform::dispatch_once_t once = 0;
  static nrx::NeverDestroyed<Ref<NRXOSSignpostID>> slot;
  return sharedID(once, slot.get(), nrx::platform::OS_SIGNPOST_ID_NULL);
}

Ref<NRXOSSignpostID> NRXOSSignpostID::value(std::uint64_t rawValue) {
  // Every call makes a new object, so equality must go through isEqualToObject, not pointer
  // comparison. initWithRawValue and initWithValue below are aliases of this.
  return nrx::make<NRXOSSignpostID>(rawValue);
}
Ref<NRXOSSignpostID> NRXOSSignpostID::initWithRawValue(std::uint64_t rawValue) {
  return value(rawValue);
}
Ref<NRXOSSignpostID> NRXOSSignpostID::initWithValue(std::uint64_t rawValue) {
  return value(rawValue);
}

Ref<NRXOSSignpostID> NRXOSSignpostID::initWithLogger(const Ref<NRXOSLogger>& logger) {
  // A null logger yields a null identifier instead of a generated one.
  if (logger == nullptr) return nullptr;
  return value(nrx::platform::os_signpost_id_generate(logger->log()));
}

Ref<NRXOSSignpostID> NRXOSSignpostID::initWithLogger(const Ref<NRXOSLogger>& logger,
                                                     const Ref<NSObject>& object) {
  if (logger == nullptr) return nullptr;
  // For a given log, the same object pointer yields the same identifier, so begin and end can
  // match without storing the identifier. A null object passes a null pointer.
  return value(nrx::platform::os_signpost_id_make_with_pointer(logger->log(), object.get()));
}

bool NRXOSSignpostID::isEqualToObject(const NSObject& other) const {
  const auto* identifier = dynamic_cast<const NRXOSSignpostID*>(&other);
  // Two identifiers are equal when their raw values are equal; an object of any other class is
  // never equal.
  return identifier != nullptr && identifier->rawValue_ == rawValue_;
}

// ---- Trace keys and values
// -----------------------------------------------------------------------

Ref<NRXSignpostTraceKey> NRXSignpostTraceKey::make(NSStringArg name,
                                                   const Ref<NRXOSSignpostID>& identifier) {
  return std::make_shared<NRXSignpostTraceKey>(name.string(), identifier);
}

std::size_t NRXSignpostTraceKey::hash() const {
  const std::size_t nameHash = name_ != nullptr ? name_->hash() : 0;
  const std::size_t idHash = identifier_ != nullptr ? identifier_->hash() : 0;
  // XOR of the two hashes, where a null part contributes 0; a key with a null name and a null
  // identifier hashes to 0.
  return nameHash ^ idHash;
}

Ref<NSObject> NRXSignpostTraceKey::copy() const {
  // The copy shares the name and identifier objects rather than copying them.
  return std::make_shared<NRXSignpostTraceKey>(name_, identifier_);
}

bool NRXSignpostTraceKey::isEqualToObject(const NSObject& other) const {
  const auto* key = dynamic_cast<const NRXSignpostTraceKey*>(&other);
  if (key == nullptr) return false;
  // Two null names are equal to each other; a null name and a non-null name are not.
  const bool sameName = name_ == nullptr ? key->name_ == nullptr
                                         : (key->name_ != nullptr && name_->isEqual(key->name_));
  return sameName && nrx_isEqual(identifier_.get(), key->identifier_.get());
}

Ref<NRXSignpostTraceValue> NRXSignpostTraceValue::make(const Ref<NSDate>& startDate,
                                                       const Ref<NRXOSContext>& context) {
  return std::make_shared<NRXSignpostTraceValue>(startDate, context);
}

// ---- Events and intervals
// --------------------------------------------------------------------------

namespace {

// How the report names an identifier: the three shared reserved instances by name (recognised by
// identity), any other identifier by its raw value in decimal.
Ref<NSString> identifierText(const Ref<NRXOSSignpostID>& identifier) {
  if (identifier == NRXOSSignpostID::exclusive()) return NSSTR("NRXOSSignpostID.exclusive");
  if (identifier == NRXOSSignpostID::invalid()) return NSSTR("NRXSignpostID.invalid");
  if (identifier == NRXOSSignpostID::null()) return NSSTR("NRXSignpostID.null");
  // The identifier must be non-null here. The only shown caller, handleEnd, runs after the entry
  // points have rejected a null identifier.
  return NSString::stringWithFormat("%llu",
                                    static_cast<unsigned long long>(identifier->rawValue()));
}

void appendPoint(const Ref<NSMutableString>& report, const Ref<NSDate>& date,
                 const Ref<NRXOSContext>& context) {
  report->appendFormat("   📅 %@\n", date);
  // Without a context, the file, function and metadata lines print the null object and the line
  // number prints 0.
  report->appendFormat("   📁 %@\n", context ? context->file() : nullptr);
  report->appendFormat("   🧾 %@\n", context ? context->function() : nullptr);
  report->appendFormat("   #️⃣ %d\n", context ? context->line() : 0);
  report->appendFormat("   🏷️ %@\n", context ? context->metadata() : nullptr);
}

}  // namespace

Ref<NRXOSSignpostID> NRXOSLogger::makeSignpostID() {
  return NRXOSSignpostID::initWithLogger(ref<NRXOSLogger>());
}

Ref<NRXOSSignpostID> NRXOSLogger::makeSignpostIDFromObject(const Ref<NSObject>& object) {
  return NRXOSSignpostID::initWithLogger(ref<NRXOSLogger>(), object);
}

namespace {

// The message a tracing tool gets with a signpost: the context's metadata, when there is one.
std::string_view metadataText(const Ref<NRXOSContext>& context) {
  // Returns an empty view when there is no context or no metadata.
  if (context == nullptr || context->metadata() == nullptr) return {};
  return context->metadata()->utf8();
}

}  // namespace

bool NRXOSLogger::signpostGate() const {
  // Work is queued only when this logger notifies its delegates or the global signpost switch is
  // on.
  return shouldNotifyEvent() || kNRXOSLogger_enableSignpost.load(std::memory_order_relaxed);
}

void NRXOSLogger::_eventEmitWithName(NSStringArg name, const Ref<NRXOSSignpostID>& identifier,
                                     const Ref<NRXOSContext>& context) {
  // While a recording runs, the event goes only to the platform. The method returns early, and
  // delegates receive nothing, valid input or not.
  if (NRXOSLoggerIsInstrumentsRecording()) {
    if (!name.isAbsent() && identifier != nullptr) {
      nrx::platform::os_signpost_event_emit(log_, identifier->rawValue(), name.utf8(),
                                            metadataText(context));
    }
    return;
  }
  // An invalid name or identifier is reported by the weak check only outside a recording.
  if (!NRX_WEAK_CHECK(!name.isAbsent() && identifier != nullptr, "Invalid Parameter")) return;
  if (!signpostGate()) return;
  // The name is captured as a string object, so the task does not depend on the caller's argument.
  nrx::platform::dispatch_async(processQueue_, [self = ref<NRXOSLogger>(), name = name.string(),
                                                identifier, context] {
    // Checked again because notification may be switched off between posting and running the task.
    if (!self->shouldNotifyEvent()) return;
    static const SEL sel =
        nrx::platform::sel_registerName("logger:emitEventName:identifier:context:");
    deliverToDelegates("NRXOSLogger", *self->eventHandler_, sel, self, name, identifier, context);
  });
}

void NRXOSLogger::_beginIntervalWithName(NSStringArg name, const Ref<NRXOSSignpostID>& identifier,
                                         const Ref<NRXOSContext>& context) {
  if (NRXOSLoggerIsInstrumentsRecording()) {
    if (!name.isAbsent() && identifier != nullptr) {
      nrx::platform::os_signpost_interval_begin(log_, identifier->rawValue(), name.utf8(),
                                                metadataText(context));
    }
    return;
  }
  if (!NRX_WEAK_CHECK(!name.isAbsent() && identifier != nullptr, "Invalid Parameter")) return;
  if (!signpostGate()) return;
  // Begin and end are handled in tasks on processQueue_, and every shown access to signpostIDMap_
  // happens in those tasks.
  nrx::platform::dispatch_async(
      processQueue_, [self = ref<NRXOSLogger>(), name = name.string(), identifier, context] {
        self->handleBegin(name, identifier, context);
      });
}

void NRXOSLogger::_endIntervalWithName(NSStringArg name, const Ref<NRXOSSignpostID>& identifier,
                                       const Ref<NRXOSContext>& context) {
  if (NRXOSLoggerIsInstrumentsRecording()) {
    if (!name.isAbsent() && identifier != nullptr) {
      nrx::platform::os_signpost_interval_end(log_, identifier->rawValue(), name.utf8(),
                                              metadataText(context));
    }
    return;
  }
  if (!NRX_WEAK_CHECK(!name.isAbsent() && identifier != nullptr, "Invalid Parameter")) return;
  if (!signpostGate()) return;
  nrx::platform::dispatch_async(
      processQueue_, [self = ref<NRXOSLogger>(), name = name.string(), identifier, context] {
        self->handleEnd(name, identifier, context);
      });
}

void NRXOSLogger::handleBegin(const Ref<NSString>& name, const Ref<NRXOSSignpostID>& identifier,
                              const Ref<NRXOSContext>& context) {
  const auto key = NRXSignpostTraceKey::make(name, identifier);
  // The exclusive identifier may reopen a name without an error. Any other duplicate begin logs an
  // error and still replaces the stored start.
  if (identifier != NRXOSSignpostID::exclusive() && signpostIDMap_->objectForKey(key) != nullptr) {
    errorWithFormat("[NRXOSLogger] Already tracking interval with name:%@ identifier: %@", name,
                    identifier);
  }
  // The start date is taken when the task runs, not when the caller began the interval.
  signpostIDMap_->setObject(NRXSignpostTraceValue::make(NSDate::date(), context), key);
}

void NRXOSLogger::handleEnd(const Ref<NSString>& name, const Ref<NRXOSSignpostID>& identifier,
                            const Ref<NRXOSContext>& context) {
  const auto key = NRXSignpostTraceKey::make(name, identifier);
  const auto start = nrx_cast<NRXSignpostTraceValue>(signpostIDMap_->objectForKey(key));
  const Ref<NSDate> endDate = NSDate::date();
  if (start == nullptr || start->startDate() == nullptr) {
    // No open interval: the error line, and nothing else. A report would carry a duration measured
    // from 1970 and a notification an interval that never began.
    errorWithFormat("[NRXOSLogger] End interval that haven't been begun name:%@ identifier: %@",
                    name, identifier);
    return;
  }
  // Seconds between the two dates; a begin at 100.25 and an end at 101.75 give 1.5, reported as
  // "1.500000s".
  const double duration =
      endDate->timeIntervalSince1970() - start->startDate()->timeIntervalSince1970();

  const auto report = NSMutableString::string();
  report->appendFormat("NRXSignpost name:%@ identifier:%@ duration: %.6fs\n", name,
                       identifierText(identifier), duration);
  report->appendString("Start:\n");
  appendPoint(report, start->startDate(), start->context());
  report->appendString("End:\n");
  appendPoint(report, endDate, context);
  // The report is written through the logger's own log path, so it reaches the console and
  // delegates like any other message.
  log(NSStringArg(report.get()));

  // The interval is removed only after a matched end. An unmatched end returns above and leaves
  // the map unchanged.
  signpostIDMap_->removeObjectForKey(key);
  // Delegates receive the duration together with both the begin context and the end context.
  if (shouldNotifyEvent()) {
    static const SEL sel = nrx::platform::sel_registerName(
        "logger:signpostName:identifier:duration:beginContext:endContext:");
    deliverToDelegates("NRXOSLogger", *eventHandler_, sel, ref<NRXOSLogger>(), name, identifier,
                       duration, start->context(), context);
  }
}
