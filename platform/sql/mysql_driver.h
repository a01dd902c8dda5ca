// The "mysql" driver over MariaDB Connector/C.
//
// Statements without parameters go over the text protocol; statements with
// parameters are prepared and their values bound to the "?" placeholders.
// Every column arrives in text form (the binary protocol's values converted
// by the library), NULL as a missing cell.
#pragma once

#include <memory>

#include "platform/sql/driver.h"

namespace sql {

std::shared_ptr<const Driver> NewMysqlDriver();

}  // namespace sql
