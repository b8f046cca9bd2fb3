/*
 * Collects key-value pairs into one text body and prints it as a single brace-wrapped line. Each
 * add overload renders its value as JSON text and passes it to raw, which puts a comma before
 * every pair but the first. Every call returns the object, so calls chain.
 */
#pragma once
// One flat JSON object on one line, for the driver to parse.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace bench {

class JsonLine {
public:
    JsonLine& add(const std::string& key, const std::string& value) { return raw(key, "\"" + value + "\""); }
    JsonLine& add(const std::string& key, const char* value) { return add(key, std::string(value)); }
    JsonLine& add(const std::string& key, bool value) { return raw(key, value ? "true" : "false"); }
    JsonLine& add(const std::string& key, std::uint64_t value) { return raw(key, std::to_string(value)); }
    JsonLine& add(const std::string& key, int value) { return raw(key, std::to_string(value)); }
    JsonLine& add(const std::string& key, double value) {
        char text[64];
        std::snprintf(text, sizeof text, "%.6f", value);
        return raw(key, text);
    }
    JsonLine& add(const std::string& key, const std::vector<double>& values) {
        std::string list = "[";
        for (std::size_t i = 0; i < values.size(); ++i) {
            char text[64];
            // The separator goes before every element but the first, so {1.5, 2} becomes
            // [1.5000,2.0000].
            std::snprintf(text, sizeof text, "%s%.4f", i ? "," : "", values[i]);
            list += text;
        }
        return raw(key, list + "]");
    }
    void print() const {
        std::printf("{%s}\n", body_.c_str());
        // The flush makes the line available to a reading pipe at once, not when the buffer fills
        // or the process ends.
        std::fflush(stdout);
    }

private:
    JsonLine& raw(const std::string& key, const std::string& value) {
        if (!body_.empty()) body_ += ",";
        body_ += "\"" + key + "\":" + value;
        return *this;
    }
    std::string body_;
};

}  // namespace bench
