#pragma once
// The services this node offers, read from "PublicService.ini" (never written by the
// agent):
//   [SYSTEM] COUNT=n
//   [ITEM0] SERVICENAME=... SERVICEPORT=...   ... up to ITEM<n-1>
// The first 10 valid entries are used. A valid entry has a name of 1 to 31 UTF-16 units
// (it must fit a text field of the control messages) and a port of 1 to 65535. Every
// entry skipped gets a diagnostic line naming the item and the reason.
#include <cstdint>
#include <string>
#include <vector>

struct PublicServiceEntry {
    std::u16string serviceName;
    std::int32_t servicePort = 0;
};

namespace publicservices {
constexpr const char* kFileName = "PublicService.ini";
constexpr std::size_t kMaxEntries = 10;
constexpr std::size_t kMaxNameUnits = 31;

std::vector<PublicServiceEntry> load(const std::string& iniPath);
}  // namespace publicservices
