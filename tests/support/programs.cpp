/*
 * Support for tests that run programs in the background and look at what they leave behind: their
 * output files, their JSON records and their surviving processes. A child is forked with its
 * output appended to a file, then signalled or polled for its exit, and its destructor kills and
 * reaps it if no exit was recorded. The JSON check is a strict recursive descent over the text
 * that builds no values.
 */
#include "programs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "test_emulator.h"

namespace {

namespace fs = std::filesystem;

// All methods share the cursor i_ and advance it past what they accept. A false result leaves it
// wherever the mismatch was found; nothing backtracks, so the first failure has to end the whole
// check. The text is held by reference and must outlive the object.
class JsonCheck {
  public:
    explicit JsonCheck(const std::string& s) : s_(s) {}
    bool whole_object() {
        space();
        if (!object(0)) return false;
        space();
        return i_ == s_.size();
    }

  private:
    bool more() const { return i_ < s_.size(); }
    bool digit() const { return more() && s_[i_] >= '0' && s_[i_] <= '9'; }
    bool at(char c) const { return more() && s_[i_] == c; }
    void space() {
        while (more() && (at(' ') || at('\t') || at('\n') || at('\r'))) ++i_;
    }
    bool word(const char* w) {
        const std::size_t n = std::strlen(w);
        if (s_.compare(i_, n, w) != 0) return false;
        i_ += n;
        return true;
    }
    bool hex() {
        if (!more()) return false;
        const char c = s_[i_++];
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    }
    bool string() {
        if (!at('"')) return false;
        ++i_;
        while (more()) {
            // Read as unsigned, because with a signed char the bytes from 0x80 up would be
            // negative and fail the control character test below.
            const unsigned char c = static_cast<unsigned char>(s_[i_++]);
            if (c == '"') return true;
            if (c < 0x20) return false;
            if (c != '\\') continue;
            if (!more()) return false;
            // strchr also finds the terminating null of its list, so a null byte after a backslash
            // has to be ruled out separately.
            const char e = s_[i_++];
            if (e == 'u') {
                for (int k = 0; k < 4; ++k)
                    if (!hex()) return false;
            } else if (e == '\0' || !std::strchr("\"\\/bfnrt", e)) {
                return false;
            }
        }
        return false;
    }
    bool number() {
        if (at('-')) ++i_;
        if (!digit()) return false;
        // A leading zero stands alone: for "01" the number ends after the 0, and the caller then
        // meets a 1 where it needs a comma or a closing bracket.
        if (at('0'))
            ++i_;
        else
            while (digit()) ++i_;
        if (at('.')) {
            ++i_;
            if (!digit()) return false;
            while (digit()) ++i_;
        }
        if (at('e') || at('E')) {
            ++i_;
            if (at('+') || at('-')) ++i_;
            if (!digit()) return false;
            while (digit()) ++i_;
        }
        return true;
    }
    bool value(int depth) {
        // Each nested object or array adds one to the depth, and a value at depth 65 is refused,
        // which bounds the recursion on hostile or broken text.
        if (depth > 64) return false;
        if (at('{')) return object(depth + 1);
        if (at('[')) return array(depth + 1);
        if (at('"')) return string();
        if (at('t')) return word("true");
        if (at('f')) return word("false");
        if (at('n')) return word("null");
        return number();
    }
    template <class Item>
    bool members(char close, Item item) {
        // Skips the opening bracket, which the caller has already seen.
        ++i_;
        space();
        if (at(close)) {
            ++i_;
            return true;
        }
        // After a comma another item is required, so "[1,]" fails: the item parser meets the
        // closing bracket and finds no digit.
        for (;;) {
            if (!item()) return false;
            space();
            if (at(close)) {
                ++i_;
                return true;
            }
            if (!at(',')) return false;
            ++i_;
            space();
        }
    }
    bool object(int depth) {
        if (!at('{')) return false;
        return members('}', [&] {
            if (!string()) return false;
            space();
            if (!at(':')) return false;
            ++i_;
            space();
            return value(depth);
        });
    }
    bool array(int depth) {
        return members(']', [&] { return value(depth); });
    }

    const std::string& s_;
    std::size_t i_ = 0;
};

}  // namespace

bool is_json_object(const std::string& text) {
    return JsonCheck(text).whole_object();
}

std::vector<std::string> read_lines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::vector<pid_t> processes_in(const std::string& dir) {
    std::vector<pid_t> found;
    // The cwd links in /proc hold resolved paths, so the directory must be resolved too or a
    // symbolic link in it would prevent any match.
    const std::string root = fs::weakly_canonical(dir).string();
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", ec);
        // A process that has just ended, or whose link may not be read, is passed over.
        if (ec) continue;
        const std::string where = cwd.string();
        // The added slash keeps /tmp/ab from counting as below /tmp/a.
        if (where != root && where.rfind(root + "/", 0) != 0) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text;
        std::getline(stat, text);
        // The command name in parentheses may itself contain blanks and parentheses, so the last
        // one is the anchor. In "12 (a) b) S 1" the state letter S stands two places after it.
        const auto paren = text.rfind(')');
        if (paren == std::string::npos || paren + 2 >= text.size() || text[paren + 2] == 'Z')
            continue;
        found.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return found;
}

bool wait_until(const std::function<bool()>& done, int timeout_ms) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
        // The condition is tested before the clock, so it gets at least one try even with a
        // time-out of 0.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

Program::Program(const std::string& binary, const std::vector<std::string>& args,
                 const std::string& out_file, int pass_fd) {
    std::vector<std::string> argv_s = test_emulator_prefix();
    argv_s.push_back(binary);
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in argv_s, which must not change from here until the exec.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    pid_ = fork();
    if (pid_ == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        dup2(null_in, 0);
        dup2(out, 1);
        dup2(out, 2);
        // Comes after the copies to 1 and 2, since out or null_in may itself be descriptor 3 and
        // would be overwritten here.
        if (pass_fd >= 0) dup2(pass_fd, 3);
        close_range(pass_fd >= 0 ? 4 : 3, ~0U, 0);
        execvp(argv[0], argv.data());
        // _exit leaves without running the exit handlers and flushing the buffers that the child
        // inherited from the test.
        _exit(127);
    }
    close(out);
}

Program::~Program() {
    // A status below 0 means the child has not been reaped. Once it has been, its pid may belong
    // to another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

void Program::signal(int sig) {
    if (pid_ > 0 && status_ < 0) kill(pid_, sig);
}

int Program::wait_exit(int timeout_ms) {
    wait_until(
        [&] {
            int st;
            // A known status ends the polling at once, so repeated calls return the same result
            // without waiting for a child that is already reaped.
            if (status_ >= 0 || waitpid(pid_, &st, WNOHANG) != pid_) return status_ >= 0;
            status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            return true;
        },
        timeout_ms);
    return status_;
}
