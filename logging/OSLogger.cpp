// SPDX-License-Identifier: MIT
// The logger core: switches, contexts, construction, composition, records and delegate delivery.
#include <NRFoundation/Contracts.h>
#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/concurrency/QueueHelpers.h>
#include <NRFoundation/logging/OSLogger.h>
#include <NRFoundation/platform/NSBundle.h>
#include <NRFoundation/platform/NSException.h>
#include <NRFoundation/platform/Runtime.h>

#include "logging/DelegateDelivery.h"
#include "object/NeverDestroyed.h"

#include <atomic>
#include <charconv>
#include <string>
#include <typeinfo>

using nrx::logging::deliverToDelegates;

// These are the public switches. Relaxed atomics give no ordering against other data: a thread may
// see a switch change a little late.
std::atomic<bool> kNRXOSLogger_enableLog{false};
std::atomic<bool> kNRXOSLogger_enableSignpost{false};
std::atomic<bool> kNRXOSLogger_enableRuntimeWarning{false};

namespace {

// The function-local static registers the selector once, on the first call, and the language makes
// that initialization thread-safe.
SEL sendMessageSelector() {
  static const SEL sel = nrx::platform::sel_registerName("logger:sendMessage:type:");
  return sel;
}

// The global delegate list: null until NRXOSLoggerEnableDebugger, then the list for the life of the
// process. The slot owns nothing; the list is held by a reference that is never destroyed, because
// pool workers may still deliver queued notifications while the process runs its static
// destructors.
std::atomic<NEventListenerList*> gGlobalEventHandler{nullptr};

// An address inside this library, so that records are attributed to its image.
const char kImageAnchor = 0;

}  // namespace

namespace nrx::logging_detail {
// A bit word that carries the log switch as the kLogEnabled bit. fetch_or and fetch_and change
// only that bit and leave any others untouched.
std::atomic<unsigned> gOutputGate{0};
}  // namespace nrx::logging_detail

void NRXOSLoggerSetEnableLog(bool enable) {
  using namespace nrx::logging_detail;
  // The bool and the gate bit are stored one after the other, not atomically together, so a reader
  // may briefly see one changed and the other not.
  kNRXOSLogger_enableLog.store(enable, std::memory_order_relaxed);
  if (enable) {
    gOutputGate.fetch_or(kLogEnabled, std::memory_order_relaxed);
  } else {
    gOutputGate.fetch_and(~kLogEnabled, std::memory_order_relaxed);
  }
}
bool NRXOSLoggerIsEnableLog(void) {
  return kNRXOSLogger_enableLog.load(std::memory_order_relaxed);
}
void NRXOSLoggerSetEnableSignpost(bool enable) {
  using nrx::platform::detail::gSignpostGate;
  // Same pattern as the log switch, but the bit is kSignpostSwitch in the platform's
  // gSignpostGate.
  kNRXOSLogger_enableSignpost.store(enable, std::memory_order_relaxed);
  if (enable) {
    gSignpostGate.fetch_or(nrx::logging_detail::kSignpostSwitch, std::memory_order_relaxed);
  } else {
    gSignpostGate.fetch_and(~nrx::logging_detail::kSignpostSwitch, std::memory_order_relaxed);
  }
}
bool NRXOSLoggerIsEnableSignpost(void) {
  return kNRXOSLogger_enableSignpost.load(std::memory_order_relaxed);
}
void NRXOSLoggerSetEnableRuntimeWarning(bool enable) {
  // The runtime-warning switch has only this flag; no gate word mirrors it.
  kNRXOSLogger_enableRuntimeWarning.store(enable, std::memory_order_relaxed);
}
bool NRXOSLoggerIsEnableRuntimeWarning(void) {
  return kNRXOSLogger_enableRuntimeWarning.load(std::memory_order_relaxed);
}

void NRXOSLoggerEnableDebugger(void) {
  // dispatch_once makes the list exactly once per process, however many threads call this at the
  // same time.
  static nrx::platform::dispatch_once_t once = 0;
  nrx::platform::dispatch_once(&once, [] {
    static const nrx::NeverDestroyed<Ref<NEventListenerList>> list(
        NEventListenerList::initWithSilentMode(true));
    // The release store pairs with the acquire loads in the delegate and notification paths, so a
    // reader that sees the pointer also sees a fully built list.
    gGlobalEventHandler.store(list.get().get(), std::memory_order_release);
  });
}

// Same as NRXOSLogger::initWithCategory, so the subsystem is the main bundle identifier.
Ref<NRXOSLogger> nrx_logger_create(NSStringArg category) {
  return NRXOSLogger::initWithCategory(category);
}

// ---- NRXOSContext ------------------------------------------------------------------------------

Ref<NRXOSContext> NRXOSContext::init() {
  return std::make_shared<NRXOSContext>();
}

Ref<NRXOSContext> NRXOSContext::file(NSStringArg file, NSStringArg function, std::int32_t line,
                                     NSStringArg metadata) {
  // Each field is set through its setter; a null metadata leaves the context without a tag.
  auto context = init();
  context->setFile(file);
  context->setFunction(function);
  context->setLine(line);
  context->setMetadata(metadata);
  return context;
}

void NRXOSContext::appendDescription(std::string& out) const {
  const auto text = [](const Ref<NSString>& string) {
    // A null string is printed as "(null)" instead of being skipped.
    return string != nullptr ? string->utf8() : std::string_view("(null)");
  };
  out.append("📁 ").append(text(file_)).append(" 🧾 ").append(text(function_)).append(" #️⃣ ");
  char digits[16];
  const auto end = std::to_chars(digits, digits + sizeof digits, line_).ptr;
  out.append(digits, end);
  // The tag follows the line digits with no space between them, e.g. "#️⃣ 42🏷️ meta".
  if (metadata_ != nullptr) out.append("🏷️ ").append(metadata_->utf8());
}

Ref<NSString> NRXOSContext::description() const {
  std::string out;
  appendDescription(out);
  // Builds the text in a std::string with the same renderer that logComposed uses in place.
  return NSString::make(out);
}

// ---- Construction
// --------------------------------------------------------------------------------

NRXOSLogger::NRXOSLogger(LogHandle log)
    : log_(log != nullptr ? log : nrx::platform::OS_LOG_DEFAULT) {}

NRXOSLogger::~NRXOSLogger() {
  // Switching notification off on destruction keeps the count of notifying loggers from holding a
  // dead logger.
  setShouldNotifyEvent(false);  // leaves the count of notifying loggers
}

void NRXOSLogger::finishInitialization() {
  // Called by makeLogger only after make_shared returns, because it takes a Ref to the object
  // itself for the queue name and the queue.
  const Ref<NRXOSLogger> self = ref<NRXOSLogger>();
  eventHandler_ = NEventListenerList::initWithSilentMode(true);
  // Level 0 lets every type pass the `type >= consoleLogLevel_` test in logComposed.
  consoleLogLevel_.store(0, std::memory_order_relaxed);
  processQueueName_ = TSHelper::createDispatchQueueName(self);
  processQueue_ = TSHelper::createDispatchQueue(self, processQueueName_->UTF8String(), true);
  // Holds the open signpost intervals, keyed by name and identifier; only handleBegin and
  // handleEnd touch it.
  signpostIDMap_ = NSMutableDictionary::dictionary();
}

Ref<NRXOSLogger> NRXOSLogger::makeLogger(LogHandle log) {
  // The constructor is protected: a local subclass lets make_shared reach it. It adds nothing, so
  // the object is an NRXOSLogger in every respect the runtime sees.
  struct Made final : NRXOSLogger {
    explicit Made(LogHandle log) : NRXOSLogger(log) {}
  };
  // static_pointer_cast keeps the same control block, so the Ref to the base still owns the whole
  // object.
  auto logger = std::static_pointer_cast<NRXOSLogger>(std::make_shared<Made>(log));
  logger->finishInitialization();
  return logger;
}

Ref<NRXOSLogger> NRXOSLogger::initWithLogHandle(LogHandle log) {
  return makeLogger(log);
}

Ref<NRXOSLogger> NRXOSLogger::initWithSubsystem(NSStringArg subsystem, NSStringArg category) {
  // The platform handle is made first. Subsystem and category are stored afterwards, for later
  // reads.
  auto logger = makeLogger(nrx::platform::os_log_create(subsystem.utf8(), category.utf8()));
  logger->subsystem_ = subsystem.string();
  logger->category_ = category.string();
  return logger;
}

Ref<NRXOSLogger> NRXOSLogger::initWithCategory(NSStringArg category) {
  // The subsystem is the main bundle identifier, so loggers made this way share it and differ only
  // by category.
  return initWithSubsystem(NSBundle::mainBundle()->bundleIdentifier(), category);
}

Ref<NRXOSLogger> NRXOSLogger::init() {
  return makeLogger(nrx::platform::OS_LOG_DEFAULT);
}

std::uint8_t NRXOSLogger::osLogTypeFromType(NRXOSLogType type) {
  using namespace nrx::platform;
  // 0 gives debug, 1 info, 3 error and 4 fault. Every other value, for example 2, falls to the
  // default type.
  switch (static_cast<std::uint64_t>(type)) {
    case 0:
      return OS_LOG_TYPE_DEBUG;
    case 1:
      return OS_LOG_TYPE_INFO;
    case 3:
      return OS_LOG_TYPE_ERROR;
    case 4:
      return OS_LOG_TYPE_FAULT;
    default:
      return OS_LOG_TYPE_DEFAULT;
  }
}

// ---- Delegates ----------------------------------------------------------------------------------

void NRXOSLogger::addDelegate(const Ref<NSObject>& delegate) {
  if (delegate == nullptr) return;
  // The first delegate switches notification on. Removing delegates never switches it off here.
  if (!shouldNotifyEvent()) setShouldNotifyEvent(true);
  eventHandler_->addListener(delegate);
}

void NRXOSLogger::removeDelegate(const Ref<NSObject>& delegate) {
  if (delegate == nullptr) return;
  eventHandler_->removeListener(delegate);
}

void NRXOSLogger::addGlobalDelegate(const Ref<NSObject>& delegate) {
  if (delegate == nullptr) return;
  // Before NRXOSLoggerEnableDebugger has run, the slot is null and a global delegate is silently
  // dropped.
  if (NEventListenerList* list = gGlobalEventHandler.load(std::memory_order_acquire)) {
    list->addListener(delegate);
  }
}

void NRXOSLogger::removeGlobalDelegate(const Ref<NSObject>& delegate) {
  if (delegate == nullptr) return;
  if (NEventListenerList* list = gGlobalEventHandler.load(std::memory_order_acquire)) {
    list->removeListener(delegate);
  }
}

// ---- Logging
// -------------------------------------------------------------------------------------

void NRXOSLogger::logComposed(NRXOSLogType type, NSStringArg message,
                              const Ref<NRXOSContext>& context) {
  std::string text;
  // Reserves room for the prefix plus a space, the message, and an estimated 96 bytes for the
  // context. For example, a 4-byte prefix and a 10-byte message with no context reserve 15.
  text.reserve((prefix_ != nullptr ? prefix_->utf8().size() + 1 : 0) + message.utf8().size() +
               (context != nullptr ? 96 : 0));
  if (prefix_ != nullptr) {
    text.append(prefix_->utf8());
    text.push_back(' ');
  }
  text.append(message.utf8());
  if (context != nullptr) {
    text.push_back('\n');
    // A subclass may render itself differently; the plain record is rendered in place.
    if (typeid(*context) == typeid(NRXOSContext)) {
      context->appendDescription(text);
    } else {
      text.append(context->description()->utf8());
    }
  }

  // Console output needs both the global log switch and a type at or above this logger's console
  // level. With level 3, types 0 to 2 are not written, but delegates still receive them below.
  if (kNRXOSLogger_enableLog.load(std::memory_order_relaxed) &&
      type >= consoleLogLevel_.load(std::memory_order_relaxed)) {
    const auto platformType = static_cast<nrx::platform::os_log_type_t>(platformLogType(type));
    if (nrx::platform::os_log_type_enabled(log_, platformType)) {
      nrx::platform::_os_log_impl(&kImageAnchor, log_, platformType, text);
    }
  }
  // Nobody to notify: skip making the string object (the notification would drop it).
  if (!shouldNotifyEvent() && gGlobalEventHandler.load(std::memory_order_acquire) == nullptr) {
    return;
  }
  _notifyDidSendMessage(NSString::make(text), type);
}

void NRXOSLogger::_notifyDidSendMessage(const Ref<NSString>& text, NRXOSLogType type) {
  // A null text is reported by the weak check and nothing is delivered.
  if (!NRX_WEAK_CHECK(text != nullptr, "Invalid Parameter")) return;

  if (gGlobalEventHandler.load(std::memory_order_acquire) != nullptr) {
    // Global delivery is always queued on the global queue. The task holds a strong Ref to the
    // logger, so the logger outlives the delivery.
    NRXDispatchQueue::global()->runAsync([self = ref<NRXOSLogger>(), text, type] {
      // The list is read when the task runs; it never goes away once made.
      const NEventListenerList* list = gGlobalEventHandler.load(std::memory_order_acquire);
      // The pointer is non-null here: the task was posted only after a non-null load, and the slot
      // is never reset.
      deliverToDelegates("NRXOSLogger", *list, sendMessageSelector(), self, text, type);
    });
  }

  if (!shouldNotifyEvent()) return;
  // In synchronous mode the logger's own delegates run on the caller's thread, before this call
  // returns.
  if (shouldNotifyMessageSynchronously()) {
    deliverToDelegates("NRXOSLogger", *eventHandler_, sendMessageSelector(), ref<NRXOSLogger>(),
                       text, type);
    return;
  }
  nrx::platform::dispatch_async(
      processQueue_, [self = ref<NRXOSLogger>(), list = eventHandler_, text, type] {
        deliverToDelegates("NRXOSLogger", *list, sendMessageSelector(), self, text, type);
      });
}
