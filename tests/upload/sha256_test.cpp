// SHA-256 against digests computed by sha256sum, at the padding's edges.
#include "upload/sha256.h"

#include <gtest/gtest.h>

namespace {

TEST(Sha256, DigestsOfSha256sum) {
    struct Case {
        std::string text;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"\xff\x80",
         "85c61621ebd04403f66d96fe300cf10b3844de7358184f1276cb08790fd135f1"},  // high bytes
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        // 55 bytes: the length still fits the block; 56: it takes another one.
        {std::string(55, 'x'), "d5e285683cd4efc02d021a5c62014694958901005d6f71e89e0989fac77e4072"},
        {std::string(56, 'x'), "04c26261370ee7541549d16dee320c723e3fd14671e66a099afe0a377c16888e"},
        {std::string(64, 'x'), "7ce100971f64e7001e8fe5a51973ecdfe1ced42befe7ee8d5fd6219506b5393c"},
        {std::string(1000, 'a'),
         "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3"},
        {"2024-05-01T09:20:36Z403.500 MHzSONDE",
         "5aa7a8d6a6fa9f29bdbd0f53eedc398ff1411f099ac58ca4ca0dcdef630cbf80"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(upload::sha256_hex(c.text), c.digest) << c.text.size() << " bytes";
    }
}

}  // namespace
