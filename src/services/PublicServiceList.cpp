/*
 * Loads the offered services. Each ITEM section up to the capped COUNT is read and checked against
 * the name, port and count limits, then either kept or skipped with a diagnostic line.
 */
#include "services/PublicServiceList.h"

#include "platform/Diag.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "services/ItemFile.h"

namespace publicservices {

std::vector<PublicServiceEntry> load(const std::string& iniPath) {
    profile::Reader file(iniPath);
    int count = itemfile::itemCount(file, "CPublicServiceManager::loadServices()");
    std::vector<PublicServiceEntry> entries;
    for (int i = 0; i < count; ++i) {
        std::string section = itemfile::itemSection(static_cast<std::size_t>(i));
        PublicServiceEntry entry;
        entry.serviceName = text::fromUtf8(file.getString(section, "SERVICENAME", ""));
        entry.servicePort = file.getInt(section, "SERVICEPORT", 0);
        // The checks run in order and the first that fails gives the reason. The count limit comes
        // last, so an invalid entry after ten valid ones reports its own fault rather than the
        // limit, and it never counts toward the ten.
        const char* reason = nullptr;
        if (entry.serviceName.empty()) reason = "no service name";
        else if (entry.serviceName.size() > kMaxNameUnits) reason = "service name longer than 31 characters";
        else if (entry.servicePort < 1 || entry.servicePort > 65535) reason = "service port outside 1..65535";
        else if (entries.size() == kMaxEntries) reason = "already 10 services";
        if (reason) {
            TW_DIAG("CPublicServiceManager::loadServices() %s skipped: %s (SERVICENAME=%s, SERVICEPORT=%d)\n",
                    section.c_str(), reason, text::toUtf8(entry.serviceName).c_str(), entry.servicePort);
            continue;
        }
        entries.push_back(std::move(entry));
    }
    return entries;
}

}  // namespace publicservices
