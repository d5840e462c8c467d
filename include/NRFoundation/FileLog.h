// SPDX-License-Identifier: MIT
// File logging: files and queued append-only log files, socket logs with their folder, queues and
// rotation, gzip compression of byte buffers and the file-system helpers.
#pragma once

#include <NRFoundation/filelog/Gzip.h>
#include <NRFoundation/filelog/LogFile.h>
#include <NRFoundation/filelog/SocketLog.h>
#include <NRFoundation/filelog/SocketLogManager.h>
