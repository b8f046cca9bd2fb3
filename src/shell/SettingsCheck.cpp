#include "shell/SettingsCheck.h"

#include <charconv>
#include <map>
#include <optional>
#include <set>
#include <string_view>

#include "control/CenterTls.h"
#include "control/ControlConManager.h"
#include "platform/FileCheck.h"
#include "platform/Profile.h"
#include "platform/Text.h"
#include "platform/TlsContext.h"
#include "services/ConnectServiceController.h"
#include "services/ConnectServiceStore.h"
#include "services/ItemFile.h"
#include "services/PublicServiceList.h"

namespace {

constexpr std::size_t kMaxNameUnits = 31;

// What a key's value must be, and what the agent does when it is not.
enum class Rule {
    NodeName,     // this node's name: empty cannot register, longer is cut
    Host,         // the Center's host
    CenterPort,   // 1..65535, else no connection
    Switch,       // 0 or 1
    TlsPath,      // a readable file, relative to the settings directory
    Count,        // the number of item sections
    ServiceName,  // an offered service's name: empty or longer is not offered
    ServicePort,  // 1..65535, else not offered
    RemoteName,   // a connect entry's node or service name: empty or longer matches nothing
    LocalPort,    // 0..65535 (0: the system chooses), else no listening
    SetupsPerPort,  // 1..32 set-ups in flight per local port, else the default
};

struct KeyRule {
    const char* key;
    Rule rule;
};

constexpr KeyRule kNodeKeys[] = {
    {"NODENAME", Rule::NodeName}, {"HOSTNAME", Rule::Host},   {"PORT", Rule::CenterPort}, {"ONLINE", Rule::Switch},
    {"TLSCA", Rule::TlsPath},     {"TLSCERT", Rule::TlsPath}, {"TLSKEY", Rule::TlsPath},
};
constexpr KeyRule kCountKeys[] = {{itemfile::kCountKey, Rule::Count}};
constexpr KeyRule kConnectSystemKeys[] = {{itemfile::kCountKey, Rule::Count}, {"SETUPSPERPORT", Rule::SetupsPerPort}};
constexpr KeyRule kPublicItemKeys[] = {{"SERVICENAME", Rule::ServiceName}, {"SERVICEPORT", Rule::ServicePort}};
constexpr KeyRule kConnectItemKeys[] = {
    {"NODENAME", Rule::RemoteName}, {"SERVICENAME", Rule::RemoteName}, {"LOCALPORT", Rule::LocalPort}};

std::string upper(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return out;
}

template <std::size_t N>
const KeyRule* findRule(const KeyRule (&rules)[N], std::string_view key) {
    std::string wanted = upper(key);
    for (const KeyRule& r : rules)
        if (wanted == r.key) return &r;
    return nullptr;
}

// A decimal number with an optional sign and nothing else, saturated far beyond any limit.
std::optional<long long> wholeNumber(std::string_view s) {
    std::size_t i = (!s.empty() && (s[0] == '+' || s[0] == '-')) ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    long long value = 0;
    for (std::size_t k = i; k < s.size(); ++k) {
        if (s[k] < '0' || s[k] > '9') return std::nullopt;
        if (value < 1000000000000LL) value = value * 10 + (s[k] - '0');
    }
    return s[0] == '-' ? -value : value;
}

// n of "ITEMn" (any case), written as the agent writes it: no sign, no leading zero.
std::optional<long long> itemIndex(std::string_view section) {
    if (section.size() < 5 || upper(section.substr(0, 4)) != "ITEM") return std::nullopt;
    std::string_view digits = section.substr(4);
    if (digits.size() > 1 && digits[0] == '0') return std::nullopt;
    if (digits[0] == '+' || digits[0] == '-') return std::nullopt;
    return wholeNumber(digits);
}

// A blank followed by ';' or '#' reads like the start of a comment in many INI dialects.
bool looksLikeInlineComment(std::string_view value) {
    for (std::size_t i = 1; i < value.size(); ++i)
        if ((value[i] == ';' || value[i] == '#') && (value[i - 1] == ' ' || value[i - 1] == '\t')) return true;
    return false;
}

// What the agent does with a value that breaks the rule.
const char* consequence(Rule rule) {
    switch (rule) {
        case Rule::NodeName: return "the Center refuses an empty node name";
        case Rule::Host: return "the agent cannot reach the Center";
        case Rule::CenterPort: return "the agent does not connect to the Center";
        case Rule::ServiceName:
        case Rule::ServicePort: return "the service is not offered";
        case Rule::RemoteName: return "it matches no service the Center lists";
        case Rule::LocalPort: return "the local port does not listen";
        default: return "";
    }
}

bool isTextRule(Rule rule) {
    return rule == Rule::NodeName || rule == Rule::Host || rule == Rule::TlsPath || rule == Rule::ServiceName ||
           rule == Rule::RemoteName;
}

// Why the file at path (as examine() found it) cannot be read; "" when it can.
std::string regularFileProblem(const std::string& path, const filecheck::Status& status) {
    if (status.kind == filecheck::Kind::Failed) return "cannot be examined: " + status.what;
    if (status.kind != filecheck::Kind::Regular) return "is " + status.what + ", not a regular file";
    std::string reason = filecheck::readProblem(path);
    return reason.empty() ? reason : "cannot be read: " + reason;
}

// One settings file being checked.
class FileChecker {
public:
    FileChecker(const std::string& directory, const char* fileName, std::vector<SettingsProblem>& out)
        : directory_(directory), fileName_(fileName), path_(directory + "/" + fileName), out_(out), reader_(path_) {}

    // Reports a file that cannot be read; true when there is a document to check.
    bool readable() {
        filecheck::Status status = filecheck::examine(path_);
        if (status.kind == filecheck::Kind::Missing) return false;
        std::string problem = regularFileProblem(path_, status);
        if (problem.empty() && reader_.document()) return true;
        error({}, (problem.empty() ? "cannot be read" : problem) + "; skipped: the agent neither reads nor writes it");
        return false;
    }

    const profile::Reader& reader() const { return reader_; }

    std::vector<IniEntry> outline() const { return reader_.document()->outline(); }

    void warn(const IniEntry& at, std::string message) { add(SettingsProblem::Warning, at, std::move(message)); }
    void error(const IniEntry& at, std::string message) { add(SettingsProblem::Error, at, std::move(message)); }
    // For a whole section: the entry of its header, without key and value.
    void warnSection(const IniEntry& header, std::string message) {
        IniEntry at = header;
        at.key.clear();
        warn(at, std::move(message));
    }

    // Reports what is wrong with one value under its rule.
    void checkValue(const IniEntry& e, Rule rule) {
        if (!text::isUtf8(e.value)) warn(e, "has bytes that are not UTF-8; they read as U+FFFD");
        if (isTextRule(rule) && looksLikeInlineComment(e.value))
            warn(e, "looks like it carries an inline comment; the whole value is taken, ';' and all");
        switch (rule) {
            case Rule::NodeName:
            case Rule::ServiceName:
            case Rule::RemoteName: checkName(e, rule); break;
            case Rule::Host:
                if (e.value.empty()) error(e, std::string("empty: ") + consequence(rule));
                break;
            case Rule::CenterPort:
            case Rule::ServicePort: checkPort(e, 1, rule); break;
            case Rule::LocalPort: checkPort(e, 0, rule); break;
            case Rule::Switch:
                if (e.value != "0" && e.value != "1")
                    warn(e, std::string("is neither 0 nor 1; read as ") + (readInt(e) != 0 ? "on" : "off"));
                break;
            case Rule::Count: checkCount(e); break;
            case Rule::TlsPath: checkTlsFile(e); break;
            case Rule::SetupsPerPort: checkSetupsPerPort(e); break;
        }
    }

    int readInt(const IniEntry& e) const { return reader_.getInt(e.section, e.key, 0); }

    // A TLS file's path as the agent resolves it ("" for the credentials directory outside a service).
    std::string tlsPath(const std::string& value) const { return centerTlsFile(value, directory_); }
    // False once a TLS file was found missing or unreadable.
    bool tlsFilesReadable() const { return tlsFilesReadable_; }

private:
    void add(SettingsProblem::Severity severity, const IniEntry& at, std::string message) {
        SettingsProblem p;
        p.severity = severity;
        p.file = fileName_;
        p.line = at.line;
        p.section = at.section;
        p.key = at.key;
        p.value = at.value;
        p.message = std::move(message);
        out_.push_back(std::move(p));
    }

    void checkSetupsPerPort(const IniEntry& e) {
        int count = 0;
        const char* end = e.value.data() + e.value.size();
        auto [stop, error] = std::from_chars(e.value.data(), end, count);
        if (error == std::errc() && stop == end && count >= 1 && count <= CConnectServiceController::kMaxSetupsPerPort)
            return;
        warn(e, "is not a number from 1 to " + std::to_string(CConnectServiceController::kMaxSetupsPerPort) + "; " +
                    std::to_string(CConnectServiceController::kSetupsPerPort) + " is used");
    }

    void checkName(const IniEntry& e, Rule rule) {
        if (e.value.empty()) {
            // Without a node name the agent cannot register at all.
            add(rule == Rule::NodeName ? SettingsProblem::Error : SettingsProblem::Warning, e,
                std::string("empty: ") + consequence(rule));
        } else if (text::fromUtf8(e.value).size() > kMaxNameUnits) {
            warn(e, std::string("longer than 31 characters: ") +
                        (rule == Rule::NodeName ? "the node registers under its first 31" : consequence(rule)));
        }
    }

    void checkPort(const IniEntry& e, long long lowest, Rule rule) {
        std::optional<long long> n = wholeNumber(e.value);
        if (!n) {
            int read = readInt(e);
            bool usable = read >= lowest && read <= 65535;
            error(e, "not a number; " + (usable ? "the agent reads it as " + std::to_string(read) : consequence(rule)));
        } else if (*n < lowest || *n > 65535) {
            error(e, "outside " + std::to_string(lowest) + "..65535: " + consequence(rule));
        }
    }

    void checkCount(const IniEntry& e) {
        std::optional<long long> n = wholeNumber(e.value);
        int read = readInt(e);
        if (!n) warn(e, "not a number; read as " + std::to_string(read));
        else if (*n < 0) warn(e, "negative: no item is read");
        else if (*n > itemfile::kMaxItems) warn(e, "larger than 65536: only the first 65536 items are read");
    }

    void checkTlsFile(const IniEntry& e) {
        if (e.value.empty()) return;
        std::string path = tlsPath(e.value);
        if (path.empty()) {
            // Only the service sees its credentials: nothing to check from here.
            tlsFilesReadable_ = false;
            warn(e, "names ${CREDENTIALS_DIRECTORY}, which systemd sets only inside a service with LoadCredential=: "
                    "not checked here");
            return;
        }
        filecheck::Status status = filecheck::examine(path);
        std::string problem = status.kind == filecheck::Kind::Missing ? "no such file" : regularFileProblem(path, status);
        if (problem.empty()) return;
        tlsFilesReadable_ = false;
        error(e, problem);
    }

    std::string directory_;
    const char* fileName_;
    std::string path_;
    std::vector<SettingsProblem>& out_;
    profile::Reader reader_;
    bool tlsFilesReadable_ = true;
};

// Keys that are not read for one of the reasons the outline gives; false for a plain key.
bool reportUnread(FileChecker& file, const IniEntry& e) {
    switch (e.kind) {
        case IniEntry::RepeatedSection:
            file.warnSection(e, "repeated section: neither it nor its keys are read; the first one counts");
            return true;
        case IniEntry::RepeatedKey: file.warn(e, "repeated key: not read; the first one counts"); return true;
        case IniEntry::KeyOutsideSection: file.warn(e, "outside any section: not read"); return true;
        case IniEntry::NotUnderstood: {
            IniEntry at = e;
            at.key.clear();
            file.warn(at, "line \"" + text::escaped(e.value) + "\" not understood: not read");
            return true;
        }
        default: return false;
    }
}

// An offered service's entry that the agent takes: a name of 1 to 31 units and a port.
bool offerable(const profile::Reader& file, const std::string& section) {
    std::u16string name = text::fromUtf8(file.getString(section, "SERVICENAME", ""));
    int port = file.getInt(section, "SERVICEPORT", 0);
    return !name.empty() && name.size() <= kMaxNameUnits && port >= 1 && port <= 65535;
}

void checkNodeFile(const std::string& directory, std::vector<SettingsProblem>& out) {
    FileChecker file(directory, CControlConManager::kIniFileName, out);
    if (!file.readable()) return;
    std::map<std::string, IniEntry> tls;   // TLS key (upper case) -> its entry
    bool inSystem = false;
    for (const IniEntry& e : file.outline()) {
        if (reportUnread(file, e)) continue;
        if (e.kind == IniEntry::Section) {
            inSystem = upper(e.section) == CControlConManager::kSection;
            if (!inSystem) file.warnSection(e, "unknown section: not read");
            continue;
        }
        if (!inSystem) continue;
        const KeyRule* rule = findRule(kNodeKeys, e.key);
        if (!rule) {
            file.warn(e, "unknown key: not read");
            continue;
        }
        file.checkValue(e, rule->rule);
        if (rule->rule == Rule::TlsPath && !e.value.empty()) tls[rule->key] = e;
    }
    if (tls.empty()) return;
    if (tls.size() < 3) {
        std::string missing;
        for (const char* key : {"TLSCA", "TLSCERT", "TLSKEY"})
            if (!tls.count(key)) missing += std::string(missing.empty() ? "" : " and ") + key;
        file.error(tls.begin()->second, "TLS needs TLSCA, TLSCERT and TLSKEY together; " + missing + " missing");
    } else if (file.tlsFilesReadable()) {
        // Files that can be read: the contents must make a TLS context as the agent makes it.
        std::string reason;
        if (!TlsContext::create(TlsContext::Role::Client, file.tlsPath(tls["TLSCERT"].value),
                                file.tlsPath(tls["TLSKEY"].value), file.tlsPath(tls["TLSCA"].value), reason))
            file.error(tls["TLSKEY"], "the TLS files cannot be used: " + reason);
    }
}

// PublicService.ini and ConnectService.ini: [SYSTEM] COUNT and ITEM0.. below it.
template <std::size_t M, std::size_t N>
void checkItemFile(const std::string& directory, const char* fileName, const KeyRule (&systemKeys)[M],
                   const KeyRule (&itemKeys)[N],
                   bool agentWritesFile, std::vector<SettingsProblem>& out) {
    FileChecker file(directory, fileName, out);
    if (!file.readable()) return;
    long long count = file.reader().getInt(itemfile::kSystemSection, itemfile::kCountKey, 0);
    if (count > itemfile::kMaxItems) count = itemfile::kMaxItems;
    std::map<long long, std::pair<IniEntry, std::set<std::string>>> items;   // read items: header, keys
    IniEntry countEntry;   // where COUNT is written
    enum { Unread, System, Item } where = Unread;
    long long item = -1;
    for (const IniEntry& e : file.outline()) {
        if (reportUnread(file, e)) continue;
        if (e.kind == IniEntry::Section) {
            std::optional<long long> index = itemIndex(e.section);
            where = Unread;
            if (upper(e.section) == itemfile::kSystemSection) {
                where = System;
            } else if (!index) {
                file.warnSection(e, "unknown section: not read");
            } else if (*index < count) {
                where = Item;
                item = *index;
                items[item].first = e;
            } else if (!agentWritesFile) {
                // The agent keeps stale items in a file it writes; here an item beyond
                // COUNT can only be the operator's, who likely forgot to raise COUNT.
                file.warnSection(e, "beyond COUNT=" + std::to_string(count) + ": not read");
            }
            continue;
        }
        if (where == Unread) continue;
        const KeyRule* rule = where == System ? findRule(systemKeys, e.key) : findRule(itemKeys, e.key);
        if (!rule) {
            file.warn(e, "unknown key: not read");
            continue;
        }
        file.checkValue(e, rule->rule);
        if (where == Item) items[item].second.insert(rule->key);
        if (where == System && rule->rule == Rule::Count) countEntry = e;
    }

    std::string missing;
    std::size_t missingCount = 0;
    std::size_t offered = 0;
    for (long long i = 0; i < count; ++i) {
        auto it = items.find(i);
        if (it == items.end()) {
            if (++missingCount <= 3) missing += (missing.empty() ? "" : ", ") + itemfile::itemSection(i);
            continue;
        }
        const auto& [header, keys] = it->second;
        for (const KeyRule& r : itemKeys) {
            if (keys.count(r.key) || r.rule == Rule::LocalPort) continue;   // no LOCALPORT: the system chooses
            std::string message = std::string("no ") + r.key + ": " + consequence(r.rule);
            if (r.rule == Rule::ServicePort) file.error(header, message);
            else file.warnSection(header, message);
        }
        if (!agentWritesFile && offerable(file.reader(), header.section) && ++offered > publicservices::kMaxEntries)
            file.warnSection(header, "10 services are offered before it: not offered");
    }
    if (missingCount > 0) {
        if (missingCount > 3) missing += " and " + std::to_string(missingCount - 3) + " more";
        file.warn(countEntry, "larger than the items present: " + missing + " missing" +
                          (agentWritesFile ? "; each is read as an empty entry" : "; nothing is offered for them"));
    }
}

}  // namespace

std::string SettingsProblem::text() const {
    std::string out = severity == Error ? "error: " : "warning: ";
    out += file;
    if (line > 0) out += ":" + std::to_string(line);
    if (!section.empty()) out += " [" + text::escaped(section) + "]";
    if (!key.empty()) out += " " + text::escaped(key) + "=\"" + text::escaped(value) + "\"";
    return out + ": " + message;
}

std::vector<SettingsProblem> checkSettings(const std::string& directory) {
    std::vector<SettingsProblem> problems;
    checkNodeFile(directory, problems);
    checkItemFile(directory, publicservices::kFileName, kCountKeys, kPublicItemKeys, false, problems);
    checkItemFile(directory, connectservices::kFileName, kConnectSystemKeys, kConnectItemKeys, true, problems);
    return problems;
}
