// Forwards to the ground floor, where this header now lives.
#pragma once

#include "platform/base/types.h"
