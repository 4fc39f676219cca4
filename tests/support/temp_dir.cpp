/*
 * Gives a test its own scratch directory, created under a unique name and removed with its content
 * when the object goes. A failed creation throws, while failures during the removal are swallowed.
 */
#include "temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

TempDir::TempDir() {
    char tmpl[] = "/tmp/orva-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Unreadable directories made by a test would stop the removal.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        // Symbolic links are left out because the permission change follows them and would alter a
        // directory outside the tree.
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path_, ec);
}

void TempDir::write(const std::string& rel, const std::string& content, int mode) const {
    const fs::path p = fs::path(path_) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    // Set explicitly, since the mode of a newly created file is cut down by the umask and an
    // existing file keeps its old one.
    chmod(p.c_str(), static_cast<mode_t>(mode));
}

void TempDir::mkdir(const std::string& rel) const {
    fs::create_directories(fs::path(path_) / rel);
}

// A file that cannot be opened reads as an empty string.
std::string TempDir::read(const std::string& rel) const {
    std::ifstream in(fs::path(path_) / rel, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}
