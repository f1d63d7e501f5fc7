#pragma once

#include "persistence/SharedScaleRecord.h"

#include <string>

/** One line of JSON for a snapshot. The chord name is read up to its first NUL or the end
    of its field, and bytes that are not well-formed UTF-8 become U+FFFD, so any record
    another process left behind prints as valid JSON. */
std::string toJson (const SharedScaleSnapshot& snapshot);
