/*
 * Defines the display names for club types 0 and 1.
 */
#include "types/constant/constant.h"

namespace constant {

const std::map<std::int64_t, std::string> ClubTypeName = {
    {0, "亲友圈"},
    {1, "竞技场"},
};

}  // namespace constant
