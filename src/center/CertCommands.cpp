/*
 * Runs the two certificate subcommands, init-ca and issue, on top of the certs functions.
 * runCertCommand claims the command line only when words[1] names one of them. parse then collects
 * options and positional words from words[2] on into an Arguments, stopping at the first error.
 * initCa or issueAgent checks the positional words, fills in a default validity when --days was
 * absent, and writes PEM files. Exit codes are 2 for a usage error (printed with the usage text),
 * 1 when certs reports an error, and 0 on success.
 */
#include "center/CertCommands.h"

#include <cstdio>
#include <cstdlib>

#include "platform/Certificates.h"

namespace {

// Validity in days for the CA, the Center's certificate and an agent's certificate; --days never
// changes the CA's.
constexpr int kCaDays = 3650;
constexpr int kCenterDays = 825;
constexpr int kAgentDays = 825;

struct Arguments {
    std::vector<std::string> positional;
    std::vector<std::string> hosts;
    std::string out;
    certs::Validity validity;
    // Lets each command put its own default into validity.days only when --days was not given.
    bool daysGiven = false;
    std::string error;
};

// Accepts only a whole decimal string from 0 to 100000: "30" gives 30, while "30d" fails because
// end stops at 'd'. The range check before the cast keeps the narrowing to int exact.
bool number(const std::string& text, int& value) {
    char* end = nullptr;
    long v = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || v < 0 || v > 100000) return false;
    value = static_cast<int>(v);
    return true;
}

Arguments parse(const std::vector<std::string>& words) {
    Arguments a;
    // words[0] is the program name and words[1] the subcommand, so options start at index 2.
    for (std::size_t i = 2; i < words.size(); ++i) {
        const std::string& w = words[i];
        // Advances i past the value it returns, so the value is never seen as a positional word; a
        // trailing option without a value sets the error instead.
        auto value = [&]() -> const std::string* {
            if (i + 1 < words.size()) return &words[++i];
            a.error = w + " needs a value";
            return nullptr;
        };
        if (w == "--host") {
            if (const std::string* v = value()) a.hosts.push_back(*v);
        } else if (w == "--out") {
            if (const std::string* v = value()) a.out = *v;
        } else if (w == "--days") {
            const std::string* v = value();
            // daysGiven is set even when the value is bad, but the break below ends parsing before
            // it matters.
            if (v && (!number(*v, a.validity.days) || a.validity.days == 0)) a.error = "--days expects a number of days from 1";
            a.daysGiven = true;
        } else if (w == "--backdate") {
            const std::string* v = value();
            if (v && !number(*v, a.validity.backdate)) a.error = "--backdate expects a number of days from 0";
        } else if (w.rfind("--", 0) == 0) {
            a.error = "unknown option " + w;
        } else {
            a.positional.push_back(w);
        }
        if (!a.error.empty()) break;
    }
    return a;
}

int usageError(const std::string& error) {
    std::fprintf(stderr, "tarnwick-center: %s\n%s", error.c_str(), certCommandsUsage().c_str());
    return 2;
}

int done(bool ok, const std::string& error) {
    if (ok) return 0;
    std::fprintf(stderr, "tarnwick-center: %s\n", error.c_str());
    return 1;
}

int initCa(Arguments a) {
    if (a.positional.size() != 1) return usageError("init-ca expects one directory");
    if (a.hosts.empty()) return usageError("init-ca expects --host with each name or address agents use to reach the Center");
    const std::string dir = a.positional[0];
    std::string error;
    certs::Validity caValidity{kCaDays, 0};
    if (!a.daysGiven) a.validity.days = kCenterDays;
    // The Center's certificate is issued only if the CA was created, and both share one error
    // string.
    bool ok = certs::createCa("Tarnwick network CA", caValidity, dir + "/ca.pem", dir + "/ca.key", error) &&
              certs::issue(dir + "/ca.pem", dir + "/ca.key", "tarnwick-center", a.hosts, a.validity,
                           dir + "/center.pem", dir + "/center.key", error);
    if (ok) {
        std::printf("wrote %s/ca.pem, %s/ca.key (the network's CA: keep ca.key offline)\n", dir.c_str(), dir.c_str());
        std::printf("wrote %s/center.pem, %s/center.key (the Center's certificate for", dir.c_str(), dir.c_str());
        for (const std::string& h : a.hosts) std::printf(" %s", h.c_str());
        std::printf(")\n");
    }
    return done(ok, error);
}

int issueAgent(Arguments a) {
    if (a.positional.size() != 2) return usageError("issue expects the CA directory and a node name");
    const std::string& dir = a.positional[0];
    const std::string& node = a.positional[1];
    // The node name becomes a file name, so "a/b" or "../x" or ".hidden" would write outside
    // OUTDIR or hide the file.
    if (node.empty() || node.find('/') != std::string::npos || node[0] == '.')
        return usageError("node name \"" + node + "\" cannot name a file; give it without '/' and not starting with '.'");
    if (!a.daysGiven) a.validity.days = kAgentDays;
    const std::string out = a.out.empty() ? dir : a.out;
    std::string error;
    bool ok = certs::issue(dir + "/ca.pem", dir + "/ca.key", node, a.hosts, a.validity, out + "/" + node + ".pem",
                           out + "/" + node + ".key", error);
    if (ok) std::printf("wrote %s/%s.pem, %s/%s.key (node \"%s\")\n", out.c_str(), node.c_str(), out.c_str(), node.c_str(), node.c_str());
    return done(ok, error);
}

}  // namespace

std::optional<int> runCertCommand(const std::vector<std::string>& words) {
    // Other commands get nullopt, so the caller can go on to parse them itself.
    if (words.size() < 2 || (words[1] != "init-ca" && words[1] != "issue")) return std::nullopt;
    Arguments a = parse(words);
    if (!a.error.empty()) return usageError(a.error);
    return words[1] == "init-ca" ? initCa(std::move(a)) : issueAgent(std::move(a));
}

std::string certCommandsUsage() {
    return "\nCertificates for TLS (PEM files; keys readable by their owner only):\n"
           "  tarnwick-center init-ca DIR --host NAME [--host NAME ...] [--days N]\n"
           "      a network's CA (DIR/ca.pem, DIR/ca.key) and the Center's certificate (DIR/center.pem,\n"
           "      DIR/center.key) for every host name or address agents use to reach it\n"
           "  tarnwick-center issue DIR NODE [--out OUTDIR] [--days N] [--backdate N] [--host NAME ...]\n"
           "      an agent's certificate and key for node name NODE, signed by DIR's CA\n"
           "      (OUTDIR/NODE.pem, OUTDIR/NODE.key; OUTDIR is DIR unless given); with --host, a\n"
           "      server certificate for those names (renewing the Center's: NODE center)\n";
}
