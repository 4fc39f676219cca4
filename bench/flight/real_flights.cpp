#include "real_flights.h"

#include <dirent.h>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "station/json_text.h"

namespace {

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (true) {
        const std::size_t comma = line.find(',', start);
        out.push_back(line.substr(start, comma == std::string::npos ? comma : comma - start));
        if (comma == std::string::npos) return out;
        start = comma + 1;
    }
}

// The field as a JSON number, when it reads whole as a finite number.
std::optional<std::string> json_number(const std::string& text) {
    if (text.empty()) return std::nullopt;
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return std::nullopt;
    char out[32];
    std::snprintf(out, sizeof out, "%.10g", v);
    return std::string(out);
}

}  // namespace

std::vector<std::string> sonde_log_of_csv(const std::string& csv) {
    std::istringstream lines(csv);
    std::string line;
    if (!std::getline(lines, line)) return {};
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::vector<std::string> header = fields_of(line);
    const auto column = [&](const char* name) {
        const auto at = std::find(header.begin(), header.end(), name);
        return at == header.end() ? -1 : static_cast<int>(at - header.begin());
    };
    const int time = column("timestamp");
    const int serial = column("serial");
    const int type = column("type");
    // The members the receiver writes, in its order, as numbers.
    const std::pair<const char*, int> numbers[] = {
        {"lat", column("lat")},      {"lon", column("lon")},     {"alt", column("alt")},
        {"vel_h", column("vel_h")},  {"vel_v", column("vel_v")}, {"heading", column("heading")},
        {"freq", column("freq_mhz")}};
    if (time < 0 || serial < 0 || numbers[0].second < 0 || numbers[1].second < 0 ||
        numbers[2].second < 0)
        return {};

    std::vector<std::string> records;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> row = fields_of(line);
        const auto field = [&](int i) {
            return i >= 0 && i < static_cast<int>(row.size()) ? row[i] : "";
        };
        if (field(time).empty() || !json_number(field(numbers[0].second)) ||
            !json_number(field(numbers[1].second)) || !json_number(field(numbers[2].second)))
            continue;
        std::string r = "{\"serial\":\"" + json_escape(field(serial)) + "\"";
        if (!field(type).empty()) r += ",\"type\":\"" + json_escape(field(type)) + "\"";
        r += ",\"datetime\":\"" + json_escape(field(time)) + "\"";
        for (const auto& [key, at] : numbers)
            if (const auto number = json_number(field(at)))
                r += ",\"" + std::string(key) + "\":" + *number;
        records.push_back(r + "}");
    }
    return records;
}

std::vector<RealFlight> read_real_flights(const std::string& dir) {
    std::vector<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".log") == 0)
                names.push_back(name);
        }
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    std::vector<RealFlight> flights;
    for (const std::string& name : names) {
        std::ifstream in(dir + "/" + name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        RealFlight f{name, sonde_log_of_csv(text.str())};
        if (!f.records.empty()) flights.push_back(std::move(f));
    }
    return flights;
}
