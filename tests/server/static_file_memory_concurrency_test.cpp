// The page memory under requests on another thread: a page rewritten in place,
// its size and times put back, while it is being read is never answered from
// memory with bytes other than the file's, neither at once nor once the change
// is old enough for a reading to be trusted.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "app.h"
#include "http/http.h"
#include "http/static_file_memory.h"
#include "temp_dir.h"

namespace {

// A thread that asks for the page without pause until it goes out of scope.
class Asker {
  public:
    explicit Asker(const App& app)
        : thread_([this, copy = app] {
              while (asking_.load()) {
                  static_file_response(copy, "/page.html");
                  answers_.fetch_add(1);
              }
          }) {}
    ~Asker() {
        asking_ = false;
        thread_.join();
    }
    void wait_for_answers(int n) const {
        while (answers_.load() < n) std::this_thread::yield();
    }

  private:
    std::atomic<bool> asking_{true};
    std::atomic<int> answers_{0};
    std::thread thread_;
};

TEST(StaticFileMemoryConcurrency, AnEqualSizeRewriteDuringAReadingIsNeverServedStale) {
    TempDir dir;
    App app;
    app.web_dir = dir.path();
    const std::string page = dir / "page.html";
    // Large enough that a reading takes a while; each round's bytes its own.
    const auto content = [](int round) {
        return std::string(64 * 1024, static_cast<char>('a' + round % 26));
    };
    dir.write("page.html", content(0));
    const std::uint64_t hits_before = remembered_page_hits();
    for (int round = 1; round <= 4; ++round) {
        {
            Asker asker(app);
            asker.wait_for_answers(2);
            struct stat st;
            ASSERT_EQ(stat(page.c_str(), &st), 0);
            const int fd = open(page.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const std::string bytes = content(round);
            ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0),
                      static_cast<ssize_t>(bytes.size()));
            const timespec times[2] = {st.st_atim, st.st_mtim};
            ASSERT_EQ(futimens(fd, times), 0);
            close(fd);
        }
        ASSERT_EQ(static_file_response(app, "/page.html")->body, content(round))
            << "round " << round;
        // Past a tick and the time after which a change time is trusted: the
        // next readings are kept, and answers come from memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        for (int i = 0; i < 2; ++i)
            ASSERT_EQ(static_file_response(app, "/page.html")->body, content(round))
                << "round " << round << ", once old enough";
    }
    EXPECT_GE(remembered_page_hits() - hits_before, 4u);
}

}  // namespace
