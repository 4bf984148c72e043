// SQLite for the stores: the ground floor's wrapper under the names store code uses.
#pragma once

#include "platform/base/sqlite.h"

namespace lz::crypt {

using lz::SqlitePtr;
using Statement = lz::SqliteStatement;
using Transaction = lz::SqliteTransaction;

} // namespace lz::crypt
