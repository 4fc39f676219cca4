#pragma once
// The stand-ins for rtl_fm, rtl_power and orva-decode (tests/receiver/
// standins) first on PATH, and the directory they work in named, for as
// long as the object lives; the receiver's decoders inherit both. `path`
// replaces the rest of PATH when given.
#include <cstdlib>
#include <string>

class StandIns {
  public:
    explicit StandIns(const std::string& dir, const std::string& path = "") {
        const char* old = std::getenv("PATH");
        old_path_ = old ? old : "/usr/bin:/bin";
        const std::string rest =
            path.empty() ? ORVA_SOURCE_DIR "/tests/receiver/standins:" + old_path_ : path;
        setenv("PATH", rest.c_str(), 1);
        setenv("ORVA_STANDIN_DIR", dir.c_str(), 1);
    }
    ~StandIns() {
        setenv("PATH", old_path_.c_str(), 1);
        unsetenv("ORVA_STANDIN_DIR");
    }
    StandIns(const StandIns&) = delete;
    StandIns& operator=(const StandIns&) = delete;

  private:
    std::string old_path_;
};
