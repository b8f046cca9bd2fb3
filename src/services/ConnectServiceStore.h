#pragma once
// "ConnectService.ini": the remote services that have a local port.
//   [SYSTEM] COUNT=n SETUPSPERPORT=m (optional)
//   [ITEM0] NODENAME=... SERVICENAME=... LOCALPORT=...   ... up to ITEM<n-1>
// Names are UTF-16 in memory and UTF-8 in the file; any name comes back unchanged.
#include <string>
#include <vector>

#include "services/ConnectServiceInfo.h"

namespace connectservices {
constexpr const char* kFileName = "ConnectService.ini";

// Every item up to COUNT, as it stands (nothing validated), each in state 1. A missing
// section gives empty names and port 0; a missing file gives an empty list.
std::vector<CConnectServiceInfo> load(const std::string& iniPath);
// SETUPSPERPORT: how many set-ups each local port may have in flight. Missing: def; a
// value outside 1..max gets a diagnostic line and gives def.
int setupsPerPort(const std::string& iniPath, int def, int max);
// Writes the records in state 3 or 1, in order, as ITEM0.. with COUNT. Item sections
// beyond the new COUNT are left in the file; loading ignores them.
void save(const std::string& iniPath, const std::vector<CConnectServiceInfo>& services);
}  // namespace connectservices
