#include "http/static_file_memory.h"

#include <atomic>
#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "station/file_times.h"

namespace {

constexpr std::size_t kLargestPage = kLargestRememberedPage;
constexpr std::size_t kAllPages = 4 * 1024 * 1024;

struct Page {
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::shared_ptr<const std::string> bytes;
};

struct Pages {
    std::mutex mutex;
    std::map<std::pair<dev_t, ino_t>, Page> by_file;
    std::size_t bytes = 0;
    std::atomic<std::uint64_t> hits{0};
};

// Never destroyed: connection threads may still serve while the process exits.
Pages& pages() {
    static Pages* const p = new Pages;
    return *p;
}

// Only settled readings are remembered: their change time was clearly older
// than the reading, so any later change shows in it.
bool unchanged(const Page& page, const struct stat& st) {
    return page.size == st.st_size && same_time(page.modified, st.st_mtim) &&
           same_time(page.changed, st.st_ctim);
}

}  // namespace

std::optional<std::string> remembered_page(const struct stat& st) {
    std::shared_ptr<const std::string> bytes;
    Pages& p = pages();
    {
        std::lock_guard<std::mutex> lock(p.mutex);
        const auto it = p.by_file.find({st.st_dev, st.st_ino});
        if (it == p.by_file.end() || !unchanged(it->second, st)) return std::nullopt;
        bytes = it->second.bytes;
    }
    p.hits.fetch_add(1, std::memory_order_relaxed);
    return *bytes;
}

void remember_page(const struct stat& before, const timespec& began, const struct stat& after,
                   const std::string& bytes) {
    if (bytes.size() > kLargestPage || !reading_settled(before, began, after)) return;
    Page page;
    page.size = before.st_size;
    page.modified = before.st_mtim;
    page.changed = before.st_ctim;
    page.bytes = std::make_shared<const std::string>(bytes);
    Pages& p = pages();
    std::lock_guard<std::mutex> lock(p.mutex);
    const auto file = std::make_pair(before.st_dev, before.st_ino);
    const auto known = p.by_file.find(file);
    if (known != p.by_file.end()) p.bytes -= known->second.bytes->size();
    // Pages of files long replaced or gone fill it up in the end.
    if (p.bytes + bytes.size() > kAllPages) {
        p.by_file.clear();
        p.bytes = 0;
    }
    p.by_file[file] = std::move(page);
    p.bytes += bytes.size();
}

std::uint64_t remembered_page_hits() {
    return pages().hits.load(std::memory_order_relaxed);
}
