// What an operator sees of a running network: the lines of the Center and of headless
// agents when something goes wrong or a session comes and goes, the Center's status table
// on SIGUSR1, and its metrics endpoint read with a real Prometheus text parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "Parties.h"
#include "support/FakeAgent.h"

namespace e2e {
namespace {

// The number after needle in the first line that holds it (0 when none comes).
unsigned numberAfter(const std::string& line, const std::string& needle) {
    std::size_t at = line.find(needle);
    return at == std::string::npos ? 0u : static_cast<unsigned>(std::atoi(line.c_str() + at + needle.size()));
}

// Every sample of a scrape as prometheus_client's parser reads it: "name{a="x",b="y"}"
// (labels sorted) to its value. Empty when the text does not parse.
std::map<std::string, double> parsePrometheus(const std::string& file) {
    static const char* kScript =
        "import sys\n"
        "from prometheus_client.parser import text_string_to_metric_families\n"
        "for family in text_string_to_metric_families(open(sys.argv[1]).read()):\n"
        "    for s in family.samples:\n"
        "        labels = ','.join('%s=\"%s\"' % kv for kv in sorted(s.labels.items()))\n"
        "        print('%s{%s} %r' % (s.name, labels, s.value))\n";
    ChildProcess python({"/usr/bin/python3", "-c", kScript, file});
    std::map<std::string, double> samples;
    if (python.wait(kWait) != 0) {
        ADD_FAILURE() << "the scrape does not parse: " << python.text(ChildProcess::Err);
        return samples;
    }
    for (const std::string& line : python.lines(ChildProcess::Out)) {
        std::size_t space = line.rfind(' ');
        samples[line.substr(0, space)] = std::strtod(line.c_str() + space + 1, nullptr);
    }
    return samples;
}

// curl's HTTP status for a request to the metrics endpoint ("000" when none came).
std::string httpStatus(unsigned port, const std::vector<std::string>& curlOptions, const std::string& path) {
    std::vector<std::string> args{"curl", "--silent", "--max-time", "10", "--output", "/dev/null", "--write-out",
                                  "%{http_code}"};
    args.insert(args.end(), curlOptions.begin(), curlOptions.end());
    args.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    ChildProcess curl(args);
    curl.wait(kWait);
    return curl.text(ChildProcess::Out);
}

// A Center with metrics, a provider "prov" offering "web" (an HTTP server) and "down"
// (a port nothing listens on), and a consumer "cons" with a local port for each; the one
// for "web" is chosen by the system (LOCALPORT=0).
class OperatorViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        writeFile(http.file("page.txt"), std::string(100000, 'x'));
        metricsPort = numberAfter(center.waitForLog("metrics at http://127.0.0.1:"), "metrics at http://127.0.0.1:");
        ASSERT_NE(metricsPort, 0u) << center.logText();
        provider.offer({{"web", http.port()}, {"down", downPort}});
        consumer.assign({{"prov", "web", 0}, {"prov", "down", downLocalPort}});
        provider.start();
        consumer.start();
        ASSERT_TRUE(provider.waitConnected() && consumer.waitConnected());
    }
    std::map<std::string, double> scrape() {
        if (fetch(metricsPort, "/metrics", scratch.file("scrape.txt")) != 0) return {};
        return parsePrometheus(scratch.file("scrape.txt"));
    }
    std::string consumerLine(const std::string& needle) {
        return consumer.process().waitForLine(ChildProcess::Err, needle, kWait);
    }

    HttpServer http;
    Center center{0, {"--metrics", "127.0.0.1:0"}};
    Agent provider{"prov", center.port()};
    Agent consumer{"cons", center.port()};
    unsigned downPort = freePort();
    unsigned downLocalPort = freePort();
    unsigned metricsPort = 0;
    TempDir scratch;
};

// One session that works, one whose service does not listen, one held open: each side
// says what happened in words, the status table lists agents and the live session, and a
// scrape counts all of it.
TEST_F(OperatorViewTest, SessionsShowInLinesStatusTableAndMetrics) {
    // The start lines: files read, services offered, entries; then the real port of LOCALPORT=0.
    EXPECT_NE(provider.process().waitForLine(ChildProcess::Err, "offers service \"down\" of 127.0.0.1:", kWait), "");
    EXPECT_NE(consumerLine("read DuzizizEzezad.ore, ConnectService.ini; not present (defaults used): "
                           "PublicService.ini"),
              "");
    EXPECT_NE(consumerLine("connect entry \"web\" of \"prov\": local port chosen by the system"), "");
    const std::string listening = "connect entry \"web\" of \"prov\": listening on 127.0.0.1:";
    const unsigned webPort = numberAfter(consumerLine(listening), listening);
    ASSERT_NE(webPort, 0u) << consumer.process().text(ChildProcess::Err);

    // Each side counts the same bytes: the request one way, the page and its head the other.
    ASSERT_TRUE(servesFile(webPort, "/page.txt", http.file("page.txt"), scratch.file("got")));
    const std::string atConsumer = consumerLine("session 1 ended: ");
    const std::string atProvider = provider.process().waitForLine(ChildProcess::Err, "session 1 ended: ", kWait);
    const std::string atCenter = center.waitForLog("session 1 ended: ");
    const unsigned request = numberAfter(atCenter, "session 1 ended: ");
    const unsigned answer = numberAfter(atCenter, "consumer->provider, ");
    EXPECT_GT(request, 0u) << atCenter;
    EXPECT_GT(answer, 100000u) << atCenter;
    EXPECT_NE(atConsumer.find(std::to_string(request) + " bytes from the local program, " + std::to_string(answer) +
                              " bytes to it"),
              std::string::npos)
        << atConsumer;
    EXPECT_NE(atProvider.find(std::to_string(answer) + " bytes from the service, " + std::to_string(request) +
                              " bytes to it"),
              std::string::npos)
        << atProvider;

    // Nothing listens behind "down": the provider names the address and the reason, the
    // Center says who could not connect to what, the consumer's program sees its end.
    ASSERT_TRUE(waitUntil([&] { return portListens(downLocalPort); }, kWait));
    {
        TcpClient client(downLocalPort);
        ASSERT_TRUE(client.connected());
        EXPECT_TRUE(client.closedWithin(kWait));
    }
    EXPECT_NE(provider.process().waitForLine(ChildProcess::Err,
                                             ": cannot connect to service \"down\" at 127.0.0.1:" +
                                                 std::to_string(downPort) + ": Connection refused (10061)",
                                             kWait),
              "")
        << provider.process().text(ChildProcess::Err);
    EXPECT_NE(center.waitForLog("failed: provider \"prov\" could not connect to its service \"down\""), "");

    // A session held open is in the status table with the agents.
    TcpClient held(webPort);
    ASSERT_TRUE(held.connected());
    ASSERT_NE(center.waitForLog(" established", kWait), "");
    ASSERT_TRUE(waitUntil([&] { return center.process().count(ChildProcess::Err, " established") >= 2; }, kWait));
    center.process().signal(SIGUSR1);
    EXPECT_NE(center.waitForLog("status: 2 agent(s) registered, 0 unregistered connection(s), 0 session(s) in "
                                "set-up, 1 relaying"),
              "")
        << center.logText();
    EXPECT_NE(center.waitForLog("status: agent \"prov\" at 127.0.0.1:"), "");
    const std::string agentLine = center.waitForLog("status: agent \"prov\"");
    EXPECT_NE(agentLine.find("offers \"web\", \"down\""), std::string::npos) << agentLine;
    EXPECT_NE(center.waitForLog("service \"web\", "), "");
    EXPECT_NE(center.waitForLog("relaying: 0 bytes consumer->provider, 0 bytes provider->consumer"), "");
    EXPECT_NE(center.waitForLog("status: end"), "");

    std::map<std::string, double> m = scrape();
    ASSERT_FALSE(m.empty());
    const std::pair<const char*, double> expected[] = {
        {"tarnwick_center_agents{}", 2},
        {"tarnwick_center_sessions{state=\"relaying\"}", 1},
        {"tarnwick_center_sessions{state=\"setup\"}", 0},
        {"tarnwick_center_sessions_started_total{}", 3},
        {"tarnwick_center_sessions_established_total{}", 2},
        {"tarnwick_center_sessions_failed_total{reason=\"provider_service\"}", 1},
        {"tarnwick_center_sessions_failed_total{reason=\"timed_out\"}", 0},
        // The held session has relayed nothing yet: the bytes are those of session 1.
        {"tarnwick_center_relayed_bytes_total{direction=\"consumer_to_provider\"}", request},
        {"tarnwick_center_relayed_bytes_total{direction=\"provider_to_consumer\"}", answer},
        {"tarnwick_center_session_setup_seconds_count{}", 2},
        {"tarnwick_center_session_setup_seconds_bucket{le=\"+Inf\"}", 2},
        {"tarnwick_center_refusals_total{reason=\"node_name_in_use\"}", 0},
    };
    for (const auto& [name, value] : expected) EXPECT_EQ(m[name], value) << name;
    EXPECT_GE(m["tarnwick_center_service_lists_sent_total{}"], 2);
    EXPECT_GT(m["tarnwick_center_open_descriptors{}"], 5);

    // A refused name counts as a refusal by its reason.
    Agent twin("prov", center.port());
    twin.start();
    ASSERT_NE(twin.process().waitForLine(ChildProcess::Err, kDuplicateName, kWait), "");
    EXPECT_NE(twin.process().waitForLine(ChildProcess::Err, "refused node name \"prov\"", kWait), "");
    EXPECT_EQ(scrape()["tarnwick_center_refusals_total{reason=\"node_name_in_use\"}"], 1);
}

// The endpoint answers nothing but GET and HEAD of /metrics, and answers a request head
// that never ends once it is too long.
TEST_F(OperatorViewTest, MetricsEndpointAnswersOnlyWhatItServes) {
    struct Case {
        const char* name;
        std::vector<std::string> curlOptions;
        const char* path;
        const char* status;
    } cases[] = {
        {"GET /metrics", {}, "/metrics", "200"},
        {"HEAD /metrics", {"--head"}, "/metrics", "200"},
        {"with a query", {}, "/metrics?x=1", "200"},
        {"another path", {}, "/", "404"},
        {"POST", {"--data", "x"}, "/metrics", "405"},
        {"a head too long", {"--header", "X-Long: " + std::string(10000, 'a')}, "/metrics", "431"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(httpStatus(metricsPort, c.curlOptions, c.path), c.status);
    }
    // Not HTTP at all: a 400, and the connection ends.
    TcpClient client(metricsPort);
    ASSERT_TRUE(client.sendAll("hello\r\n\r\n", 9));
    std::optional<Bytes> answer = client.readToEnd();
    ASSERT_TRUE(answer);
    EXPECT_EQ(std::string(answer->begin(), answer->end()).rfind("HTTP/1.1 400 ", 0), 0u);

    // Connections that never send cannot keep a scrape out: beyond 16 the oldest gives way.
    std::vector<std::unique_ptr<TcpClient>> idle;
    for (int i = 0; i < 16; ++i) idle.push_back(std::make_unique<TcpClient>(metricsPort));
    EXPECT_EQ(httpStatus(metricsPort, {}, "/metrics"), "200");
    EXPECT_TRUE(idle.front()->closedWithin(kWait));
}

// An agent that cannot reach its Center says where, why, and when it tries again.
TEST(OperatorLinesTest, UnreachableCenterIsNamedWithTheReason) {
    const unsigned closed = freePort();
    Agent agent("lonely", closed);
    agent.start();
    EXPECT_NE(agent.process().waitForLine(ChildProcess::Err,
                                          "127.0.0.1:" + std::to_string(closed) +
                                              ": Connection refused (10061); next attempt in 30 s",
                                          kWait),
              "")
        << agent.process().text(ChildProcess::Err);
    EXPECT_EQ(agent.stop(), 0);
}

// A Center that cannot listen says on what and why, with the system's reason and code.
TEST(OperatorLinesTest, CenterThatCannotListenSaysWhy) {
    Center busy;   // holds its port
    const std::string taken = "127.0.0.1:" + std::to_string(busy.port());
    struct Case {
        std::vector<std::string> words;
        std::string line;
    } cases[] = {
        {{"--listen", "192.0.2.1:47102"}, "cannot listen on 192.0.2.1:47102: Cannot assign requested address (10049)"},
        {{"--listen", taken}, "cannot listen on " + taken + ": Address already in use (10048)"},
        {{"--listen", "127.0.0.1:0", "--metrics", taken},
         "cannot serve metrics on " + taken + ": Address already in use (10048)"},
    };
    for (const Case& c : cases) {
        CommandResult r = runCenterCommand(c.words);
        EXPECT_EQ(r.exitCode, 1) << r.err;
        EXPECT_NE(r.err.find(c.line), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace e2e
