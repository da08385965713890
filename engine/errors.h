// The error type lives in the platform layer (platform/errors.h), which the
// engine builds on; the engine and its callers keep including it by this name.
#pragma once

#include "platform/errors.h"
