/*
 * Exercises the functions that judge a request by its raw text: one looks up a header value, one
 * tells whether the head has ended, and one decides whether another site sent the request.
 * Everything runs on strings in memory, with no server or socket. Both CRLF and bare newline
 * endings appear, since either may close a head.
 */
#include <gtest/gtest.h>

#include "http/origin_check.h"

TEST(HeaderValue, NamesWithoutRegardToCaseAndOnlyInTheHead) {
    // The host value has two blanks before it and one after, and the expected result has none of
    // them.
    const std::string req =
        "POST /api/stop HTTP/1.1\r\nhost:  station:8073 \r\nORIGIN: http://x\r\n\r\nOrigin: "
        "body\r\n";
    EXPECT_EQ(header_value(req, "Host"), "station:8073");
    EXPECT_EQ(header_value(req, "origin"), "http://x");
    EXPECT_EQ(header_value(req, "Sec-Fetch-Site"), std::nullopt);
    // Origin stands only after the blank line here, so a lookup that ran on into the body would
    // return "b" instead of nothing.
    EXPECT_EQ(header_value("POST /x HTTP/1.1\nHost: a\n\nOrigin: b\n", "Origin"), std::nullopt);
    // "Host" is a prefix of "Host-Name", so the whole name up to the colon has to match.
    EXPECT_EQ(header_value("POST / HTTP/1.1\r\nHost-Name: a\r\n\r\n", "Host"), std::nullopt);
}

TEST(HeadIsComplete, BlankLineEndsTheHead) {
    EXPECT_FALSE(head_is_complete("POST /api/stop HTTP/1.1\r\nHost: a\r\n"));
    EXPECT_TRUE(head_is_complete("POST /api/stop HTTP/1.1\r\nHost: a\r\n\r\n"));
    EXPECT_TRUE(head_is_complete("POST /api/stop HTTP/1.1\nHost: a\n\n"));
}

TEST(CrossSiteRefusal, Table) {
    const struct {
        const char* name;
        const char* headers;
        bool allowed;
    } cases[] = {
        {"no headers (curl, scripts)", "Host: st:8073\r\n", true},
        {"same-origin", "Host: st:8073\r\nSec-Fetch-Site: same-origin\r\n", true},
        {"typed into the address bar", "Sec-Fetch-Site: none\r\n", true},
        {"cross-site", "Host: st:8073\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"same-site is another origin", "Sec-Fetch-Site: same-site\r\n", false},
        {"fetch site wins over a matching origin",
         "Host: st:8073\r\nOrigin: http://st:8073\r\nSec-Fetch-Site: cross-site\r\n", false},
        {"matching origin", "Host: st:8073\r\nOrigin: http://st:8073\r\n", true},
        {"matching origin, host case differs", "Host: ST:8073\r\nOrigin: http://st:8073\r\n", true},
        {"behind a TLS proxy", "Host: st.example.org\r\nOrigin: https://st.example.org\r\n", true},
        {"other host", "Host: st:8073\r\nOrigin: http://evil.example\r\n", false},
        {"other port", "Host: st:8073\r\nOrigin: http://st:8080\r\n", false},
        {"null origin", "Host: st:8073\r\nOrigin: null\r\n", false},
        {"origin without host", "Origin: http://st:8073\r\n", false},
        {"origin with a path", "Host: st\r\nOrigin: http://st/x\r\n", false},
    };
    for (const auto& c : cases) {
        // Each headers string ends its last line with CRLF, so the one added here forms the blank
        // line that closes the head.
        const std::string req = std::string("POST /api/stop HTTP/1.1\r\n") + c.headers + "\r\n";
        // The function returns a value when it refuses, so an empty result means the request is
        // allowed.
        EXPECT_EQ(!cross_site_refusal(req).has_value(), c.allowed) << c.name;
    }
}
