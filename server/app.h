#pragma once
// The station record every handler reads: the station directory and every
// path derived from it. Filled once at start-up, read-only afterwards; each
// connection thread holds its own copy. The copies share the memories of the
// per-sonde logs (the summary's, the overview's and the coverage's), which
// live as long as the process.
#include <memory>
#include <string>

class SondeLogMemory;
std::shared_ptr<SondeLogMemory> new_sonde_log_memory();
class OverviewMemory;
std::shared_ptr<OverviewMemory> new_overview_memory();
class CoverageMemory;
std::shared_ptr<CoverageMemory> new_coverage_memory();

struct App {
    std::string base_dir;
    std::string web_dir;
    std::string script_path;
    std::string log_path;
    std::string config_path;
    std::string offsets_path;
    std::string spectrum_path;
    std::string peaks_path;
    std::string sondes_dir;
    std::shared_ptr<SondeLogMemory> sonde_logs = new_sonde_log_memory();
    std::shared_ptr<OverviewMemory> overview_logs = new_overview_memory();
    std::shared_ptr<CoverageMemory> coverage_logs = new_coverage_memory();
};

// Derives the eight station paths from base_dir by plain concatenation: no
// normalisation, a trailing "/" stays ("/srv/st/" gives "/srv/st//web").
App make_app(const std::string& base_dir);
