#pragma once
#include <string>

// A directory under /tmp that is removed with everything in it at the end of
// its scope. Paths given to its members are relative to it.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

    // Writes a file, creating its parent directories.
    void write(const std::string& rel, const std::string& content, int mode = 0644) const;
    void mkdir(const std::string& rel) const;
    std::string read(const std::string& rel) const;

  private:
    std::string path_;
};
