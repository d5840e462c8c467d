// SPDX-License-Identifier: MIT
// Concurrency and events: queue helpers and labels, the dispatch-queue wrapper, the listener list,
// locks and the weak box.
#pragma once

#include <NRFoundation/concurrency/DispatchQueue.h>
#include <NRFoundation/concurrency/ListenerList.h>
#include <NRFoundation/concurrency/Locks.h>
#include <NRFoundation/concurrency/QueueHelpers.h>
