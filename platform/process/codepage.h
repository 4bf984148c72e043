// Forwards to the code-page floor, where this header now lives.
#pragma once

#include "platform/codepage/codepage.h"
