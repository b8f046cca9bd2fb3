/*
 * Prints what an agent started on a directory would find there: the directory's state, the node
 * settings read with the agent's defaults, the offered services and the connect entries, and then
 * every problem found. Each helper writes its own block to out, while the problems are only
 * collected on the way and are printed together at the end. Problems from the directory check come
 * first, followed by those from checkSettings(). The exit code depends only on whether any of them
 * is an error.
 */
#include "shell/ConfigReport.h"

#include <vector>

#include "control/ControlConManager.h"
#include "platform/FileCheck.h"
#include "platform/Process.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "services/ConnectServiceStore.h"
#include "services/PublicServiceList.h"
#include "shell/CenterPanelLogic.h"
#include "shell/SettingsCheck.h"

namespace {

// Escaping keeps a name with quotes or control characters from breaking or forging a report line.
std::string quoted(const std::u16string& name) {
    // Appended, not prepended to a temporary: GCC 12 falsely flags the latter (-Wrestrict).
    std::string text = "\"";
    text += text::escaped(text::toUtf8(name));
    text += '"';
    return text;
}

// How the agent finds the file: read, missing (the defaults apply) or skipped.
std::string fileState(const std::string& path) {
    filecheck::Status status = filecheck::examine(path);
    if (status.kind == filecheck::Kind::Missing) return "missing";
    // A regular file counts as "read" only when the reader produces a document, so an unparsable
    // regular file, like any other kind, is "skipped".
    if (status.kind == filecheck::Kind::Regular && profile::Reader(path).document()) return "read";
    return "skipped";
}

// The settings directory's state, with a problem added when the agent cannot keep its
// settings there.
std::string directoryState(const std::string& directory, std::vector<SettingsProblem>& problems) {
    // Records the problem and returns its message, so a single return both reports it and gives
    // the state text.
    auto problem = [&](SettingsProblem::Severity severity, std::string message) {
        SettingsProblem p;
        p.severity = severity;
        p.file = "settings directory " + directory;
        p.message = message;
        problems.push_back(std::move(p));
        return message;
    };
    filecheck::Status status = filecheck::examine(directory);
    // A missing directory is no problem, because the agent creates it.
    if (status.kind == filecheck::Kind::Missing) return "does not exist; the agent creates it at start";
    if (status.kind == filecheck::Kind::Failed) return problem(SettingsProblem::Error, "cannot be examined: " + status.what);
    if (status.kind != filecheck::Kind::Directory)
        return problem(SettingsProblem::Error, "is " + status.what + ", not a directory");
    // Only a warning: the agent still runs, but its settings changes are lost.
    if (!process::directoryWritable(directory))
        return problem(SettingsProblem::Warning, "cannot be written; settings changes are not saved");
    return "in use";
}

void printNodeSettings(const std::string& directory, std::FILE* out) {
    std::string path = directory + "/" + CControlConManager::kIniFileName;
    profile::Reader file(path);
    const char* section = CControlConManager::kSection;
    // These defaults match what the agent itself uses, and an absent ONLINE reads as 0, which
    // means off.
    std::string node = file.getString(section, "NODENAME", process::computerName());
    std::string host = file.getString(section, "HOSTNAME", CControlConManager::kDefaultHost);
    int port = file.getInt(section, "PORT", CControlConManager::kDefaultPort);
    bool online = file.getInt(section, CenterPanelLogic::kOnlineKey, 0) != 0;
    std::fprintf(out, "%s: %s\n", CControlConManager::kIniFileName, fileState(path).c_str());
    std::fprintf(out, "  node name  \"%s\"\n", text::escaped(node).c_str());
    std::fprintf(out, "  Center     %s:%d\n", text::escaped(host).c_str(), port);
    std::fprintf(out, "  online     %s\n", online ? "yes" : "no (--online switches it on)");
}

void printOfferedServices(const std::string& directory, std::FILE* out) {
    std::string path = directory + "/" + publicservices::kFileName;
    std::vector<PublicServiceEntry> services = publicservices::load(path);
    std::fprintf(out, "%s: %s, %zu service(s) offered\n", publicservices::kFileName, fileState(path).c_str(),
                 services.size());
    for (const PublicServiceEntry& s : services)
        std::fprintf(out, "  %s on 127.0.0.1:%d\n", quoted(s.serviceName).c_str(), static_cast<int>(s.servicePort));
}

void printConnectEntries(const std::string& directory, std::FILE* out) {
    std::string path = directory + "/" + connectservices::kFileName;
    std::vector<CConnectServiceInfo> entries = connectservices::load(path);
    std::fprintf(out, "%s: %s, %zu connect entr%s\n", connectservices::kFileName, fileState(path).c_str(),
                 entries.size(), entries.size() == 1 ? "y" : "ies");
    for (const CConnectServiceInfo& e : entries) {
        // A local port of 0 lets the system choose at listening time.
        std::string port = e.localPort == 0 ? "a local port the system chooses" : "local port " + std::to_string(e.localPort);
        std::fprintf(out, "  service %s of node %s on %s\n", quoted(e.serviceName).c_str(), quoted(e.nodeName).c_str(),
                     port.c_str());
    }
}

}  // namespace

int printConfigReport(const std::string& directory, std::FILE* out) {
    std::vector<SettingsProblem> problems;
    std::fprintf(out, "settings directory %s: %s\n", directory.c_str(), directoryState(directory, problems).c_str());
    printNodeSettings(directory, out);
    printOfferedServices(directory, out);
    printConnectEntries(directory, out);

    // Appended after the directory problems, so those print first.
    for (SettingsProblem& p : checkSettings(directory)) problems.push_back(std::move(p));
    std::size_t errors = 0;
    for (const SettingsProblem& p : problems) {
        errors += p.severity == SettingsProblem::Error ? 1 : 0;
        std::fprintf(out, "%s\n", p.text().c_str());
    }
    // Anything not an Error counts as a warning, as text() labels it; for example, 3 problems with
    // 1 error give 1 error(s), 2 warning(s).
    std::size_t warnings = problems.size() - errors;
    if (problems.empty()) std::fprintf(out, "no problems found\n");
    else std::fprintf(out, "%zu error(s), %zu warning(s)\n", errors, warnings);
    // Flushed so the whole report is written out before the exit code is returned.
    std::fflush(out);
    // Warnings alone still give 0, so only errors fail the check.
    return errors > 0 ? 1 : 0;
}
