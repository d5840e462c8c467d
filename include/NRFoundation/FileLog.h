// File logging: gzip compression of byte buffers and the file-system helpers.
#pragma once

#include <NRFoundation/filelog/Gzip.h>
