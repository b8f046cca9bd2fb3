#pragma once
// "--name value" command-line words for the load generators.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bench {

class Options {
public:
    // words exclude the program and the subcommand; false with a message on bad input.
    bool parse(const std::vector<std::string>& words, std::string& error);

    bool has(const std::string& name) const { return values_.count(name) != 0; }
    std::string text(const std::string& name, const std::string& fallback) const;
    std::uint64_t number(const std::string& name, std::uint64_t fallback) const;
    double seconds(const std::string& name, double fallback) const;
    // "40123,40124": the ports a workload spreads its sessions over.
    std::vector<std::uint16_t> ports(const std::string& name) const;
    // Values that failed to convert since parse(); reported by the caller.
    const std::string& conversionError() const { return conversionError_; }

private:
    std::map<std::string, std::string> values_;
    mutable std::string conversionError_;
};

}  // namespace bench
