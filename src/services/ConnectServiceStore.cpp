/*
 * Reads and writes the consumer side's service file. load turns each ITEM section up to the capped
 * COUNT into a record, setupsPerPort parses one optional SYSTEM key, and save writes back only the
 * records in a stored state, renumbered from ITEM0. Both load and save take their section names
 * and the COUNT cap from the shared item-file helpers, so they agree on the layout.
 */
#include "services/ConnectServiceStore.h"

#include <algorithm>
#include <charconv>

#include "platform/Diag.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "services/ItemFile.h"

namespace connectservices {
using itemfile::itemSection;

std::vector<CConnectServiceInfo> load(const std::string& iniPath) {
    profile::Reader file(iniPath);
    int count = itemfile::itemCount(file, "CConnectServiceManager::loadServices()");
    std::vector<CConnectServiceInfo> services;
    for (int i = 0; i < count; ++i) {
        std::string section = itemSection(static_cast<std::size_t>(i));
        CConnectServiceInfo info;
        // A record's saved state is not kept. Since save keeps this state, a record that is loaded
        // and saved again unchanged stays in the file.
        info.state = CConnectServiceInfo::SVC_NOT_CONNECTED;
        info.nodeName = text::fromUtf8(file.getString(section, "NODENAME", ""));
        info.serviceName = text::fromUtf8(file.getString(section, "SERVICENAME", ""));
        info.localPort = file.getInt(section, "LOCALPORT", 0);
        services.push_back(std::move(info));
    }
    return services;
}

int setupsPerPort(const std::string& iniPath, int def, int max) {
    const std::string value = profile::getString(iniPath, itemfile::kSystemSection, "SETUPSPERPORT", "");
    if (value.empty()) return def;
    int count = 0;
    const char* end = value.data() + value.size();
    // from_chars takes only digits with an optional minus sign, with no spaces and no plus. "4x"
    // stops at 'x', so stop is not end and def is returned. "0" parses but fails the range check.
    auto [stop, error] = std::from_chars(value.data(), end, count);
    if (error == std::errc() && stop == end && count >= 1 && count <= max) return count;
    TW_DIAG("CConnectServiceManager: SETUPSPERPORT=%s in %s is not a number from 1 to %d; %d is used\n",
            value.c_str(), iniPath.c_str(), max, def);
    return def;
}

void save(const std::string& iniPath, const std::vector<CConnectServiceInfo>& services) {
    // Records in any other state are left out of the file and out of COUNT.
    auto stored = [](const CConnectServiceInfo& info) {
        return info.state == CConnectServiceInfo::SVC_CONNECTABLE || info.state == CConnectServiceInfo::SVC_NOT_CONNECTED;
    };
    profile::Writer file(iniPath);
    // COUNT is the number of sections the loop below writes, so every ITEM index written is below
    // it.
    auto count = std::count_if(services.begin(), services.end(), stored);
    file.set(itemfile::kSystemSection, itemfile::kCountKey, std::to_string(count));
    // item advances only for stored records. If a skipped record lies between two stored ones, the
    // second stored record is written as ITEM1.
    std::size_t item = 0;
    for (const CConnectServiceInfo& info : services) {
        if (!stored(info)) continue;
        std::string section = itemSection(item++);
        file.set(section, "NODENAME", text::toUtf8(info.nodeName));
        file.set(section, "SERVICENAME", text::toUtf8(info.serviceName));
        file.set(section, "LOCALPORT", std::to_string(info.localPort));
    }
    // Write failures are not examined: the file then keeps its previous contents.
    file.commit();
}

}  // namespace connectservices
