#pragma once
// The layout both service files share: [SYSTEM] COUNT=n and one section per item,
// ITEM0 .. ITEM<n-1>.
#include <cstddef>
#include <string>

#include "platform/Profile.h"

namespace itemfile {
constexpr const char* kSystemSection = "SYSTEM";
constexpr const char* kCountKey = "COUNT";
// COUNT is used up to this many items, so a damaged file cannot stall the start.
constexpr int kMaxItems = 65536;

std::string itemSection(std::size_t index);
// COUNT (0 when missing), cut to kMaxItems with a diagnostic line that names `reader`,
// the function reading the file.
int itemCount(const profile::Reader& file, const char* reader);
}  // namespace itemfile
