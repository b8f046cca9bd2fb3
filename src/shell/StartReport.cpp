/*
 * Builds the operator lines a headless agent prints at start. The first line says which of the
 * three settings files in the directory are regular files and which are missing, and these states
 * come from filecheck::examine. Then there is one line per offered service and one per connect
 * entry, read from the managers' live instances. A manager that is not alive adds no line at all,
 * not even its "no ..." line.
 */
#include "shell/StartReport.h"

#include "control/ControlConManager.h"
#include "platform/FileCheck.h"
#include "platform/OperatorLog.h"
#include "platform/Text.h"
#include "services/ConnectServiceManager.h"
#include "services/ConnectServiceStore.h"
#include "services/PublicServiceList.h"
#include "services/PublicServiceManager.h"

namespace {
// Puts ", " before every item except the first, so appending "a" and then "b" gives "a, b".
void appendList(std::string& list, const std::string& item) { list += (list.empty() ? "" : ", ") + item; }
}  // namespace

std::vector<std::string> startReport(const std::string& directory) {
    std::vector<std::string> lines;
    std::string read, missing;
    // The order of this list fixes the order of names in both lists; a file of any other kind
    // appears in neither list.
    for (const char* name : {CControlConManager::kIniFileName, publicservices::kFileName, connectservices::kFileName}) {
        // Files that are there but cannot be used have their own warning lines already.
        filecheck::Kind kind = filecheck::examine(directory + "/" + name).kind;
        if (kind == filecheck::Kind::Regular) appendList(read, name);
        else if (kind == filecheck::Kind::Missing) appendList(missing, name);
    }
    // With nothing found the line reads "read no file"; the "not present" part is added only when
    // at least one file is missing.
    lines.push_back("settings directory " + text::escaped(directory) + ": read " + (read.empty() ? "no file" : read) +
                    (missing.empty() ? "" : "; not present (defaults used): " + missing));

    // The empty check comes after the loop, so exactly one of the two kinds of line appears while
    // the manager lives.
    if (const CPublicServiceManager* offered = CPublicServiceManager::instanceIfAlive()) {
        for (const PublicServiceEntry& e : offered->publicServices())
            lines.push_back("offers service " + oplog::quote(e.serviceName) + " of " +
                            oplog::endpoint("127.0.0.1", e.servicePort));
        if (offered->publicServices().empty()) lines.push_back("offers no service");
    }
    if (const CConnectServiceManager* registry = CConnectServiceManager::instanceIfAlive()) {
        for (const CConnectServiceInfo& s : registry->services())
            lines.push_back("connect entry " + oplog::quote(s.serviceName) + " of " + oplog::quote(s.nodeName) +
                            ": local port " + (s.localPort == 0 ? "chosen by the system" : std::to_string(s.localPort)) +
                            ", listens once the Center lists the service");
        if (registry->services().empty()) lines.push_back("no connect entries");
    }
    return lines;
}
