// The control key's file reading and the Authorization header, without a
// server: which request heads carry the key, and the key file's edge cases.
#include <gtest/gtest.h>
#include <unistd.h>

#include "http/control_key.h"
#include "temp_dir.h"

namespace {

const std::string kKey = "0123456789abcdef0123456789abcdef";

TEST(ControlKeyRequest, OnlyAnAuthorizationHeaderOfTheHeadCounts) {
    TempDir dir;
    dir.write("control.key", kKey + "\n", 0600);
    const struct {
        const char* name;
        std::string head_and_body;
        int status;  // 0: may run
    } cases[] = {
        {"right key", "Authorization: Bearer " + kKey + "\r\n\r\n", 0},
        {"name and scheme in other case", "authorization: bEARER " + kKey + "\r\n\r\n", 0},
        {"blanks around the key", "Authorization:\tBearer  \t" + kKey + "  \r\n\r\n", 0},
        {"bare line feeds", "Host: a\nAuthorization: Bearer " + kKey + "\n\n", 0},
        {"among other headers", "Host: a\r\nAuthorization: Bearer " + kKey + "\r\nX: y\r\n\r\n", 0},
        {"only in the body", "Host: a\r\n\r\nAuthorization: Bearer " + kKey + "\r\n", 401},
        {"inside another header's value", "X-Note: Authorization: Bearer " + kKey + "\r\n\r\n",
         401},
        {"a longer header name", "X-Authorization: Bearer " + kKey + "\r\n\r\n", 401},
        {"folded onto a continuation line", "X: a\r\n Authorization: Bearer " + kKey + "\r\n\r\n",
         401},
        {"scheme glued to the key", "Authorization: Bearer" + kKey + "\r\n\r\n", 401},
        {"scheme without a key", "Authorization: Bearer \r\n\r\n", 401},
        {"the key without a scheme", "Authorization: " + kKey + "\r\n\r\n", 401},
    };
    for (const auto& c : cases) {
        const auto r = control_key_refusal(dir / "control.key",
                                           "POST /api/start HTTP/1.1\r\n" + c.head_and_body);
        EXPECT_EQ(r ? r->status : 0, c.status) << c.name;
    }
}

TEST(ControlKeyRequest, NoKeyFileLetsEveryRequestRun) {
    TempDir dir;
    EXPECT_FALSE(control_key_refusal(dir / "control.key", "POST /api/stop HTTP/1.1\r\n\r\n"));
    EXPECT_FALSE(control_key_refusal(dir / "no-such-dir/control.key", "POST / HTTP/1.1\r\n\r\n"));
}

TEST(ControlKeyFile, EdgesOfWhatIsTaken) {
    TempDir dir;
    const std::string path = dir / "control.key";
    const auto read_with = [&](const std::string& content) {
        unlink(path.c_str());
        dir.write("control.key", content, 0600);
        return read_control_key(path);
    };
    EXPECT_EQ(read_with("\t " + kKey + "\r\n").key, kKey);
    EXPECT_EQ(read_with(std::string(4096, 'k')).state, ControlKey::State::usable);
    const ControlKey too_long = read_with(std::string(4097, 'k'));
    EXPECT_EQ(too_long.state, ControlKey::State::refused);
    EXPECT_EQ(too_long.reason, "control refused: control.key is longer than 4096 bytes\n");

    // A link to nowhere is not "no key": protection stays on.
    unlink(path.c_str());
    ASSERT_EQ(symlink("missing", path.c_str()), 0);
    EXPECT_EQ(read_control_key(path).reason, "control refused: control.key cannot be read\n");
}

TEST(BearerMatches, EveryByteAndTheLengthCount) {
    const std::string key = "abcdefghijklmnop";
    const struct {
        std::string presented;
        bool matches;
    } cases[] = {
        {key, true},
        {"Abcdefghijklmnop", false},
        {"abcdefghijklmnoP", false},
        {"abcdefghijklmno", false},
        {"abcdefghijklmnopq", false},
        {key + key, false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bearer_matches("Bearer " + c.presented, key), c.matches) << c.presented;
    EXPECT_FALSE(bearer_matches(std::nullopt, key));
    EXPECT_FALSE(bearer_matches("Bearer ", ""));
}

}  // namespace

namespace {

// Root reads a key file whoever owns it: only the owner tells whether the
// server's own user or root wrote it.
TEST(ControlKeyFile, OwnedByAnotherUserIsRefusedRootAndTheServersUserAreTaken) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file away needs root";
    TempDir dir;
    const std::string path = dir / "control.key";
    dir.write("control.key", kKey, 0600);
    EXPECT_EQ(read_control_key(path).state, ControlKey::State::usable);  // root's own
    ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
    const ControlKey foreign = read_control_key(path);
    EXPECT_EQ(foreign.state, ControlKey::State::refused);
    EXPECT_NE(foreign.reason.find("owned by another user"), std::string::npos) << foreign.reason;
}

}  // namespace
