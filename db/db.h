// The database package: a handle on a connection pool with statement
// operations, row maps, reflective queries into record lists, stored-procedure
// calls, a deferred write queue and a keyed cache.
#pragma once

#include "db/cache.h"
#include "db/database.h"
#include "db/query2.h"
#include "db/queue.h"
