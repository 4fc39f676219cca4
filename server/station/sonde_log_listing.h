#pragma once
// The per-sonde logs <serial>.json directly in the sondes directory that are
// regular files, with their status, for the answers that go over all of
// them. A symbolic link is not followed (one could lead anywhere), as
// /api/sonde does not follow one.
#include <sys/stat.h>

#include <string>
#include <vector>

struct ListedLog {
    std::string name;  // "<serial>.json"
    struct stat st;
};

class SondeLogListing {
  public:
    explicit SondeLogListing(const std::string& sondes_dir);
    ~SondeLogListing();
    SondeLogListing(const SondeLogListing&) = delete;
    SondeLogListing& operator=(const SondeLogListing&) = delete;

    bool found() const { return found_; }        // the directory is there
    bool complete() const { return complete_; }  // its whole listing was read
    int dir_fd() const { return dir_fd_; }       // open while the listing lives
    const std::vector<ListedLog>& logs() const { return logs_; }
    // The names of every log listed, sorted.
    std::vector<std::string> sorted_names() const;

  private:
    bool found_ = false;
    bool complete_ = false;
    int dir_fd_ = -1;
    std::vector<ListedLog> logs_;
};
