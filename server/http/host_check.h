#pragma once
// On a station without a control key, a page on a domain its owner makes
// resolve to the station's address ("DNS rebinding") is, to the browser, of
// the station's own origin: Sec-Fetch-Site and Origin pass. What it cannot
// change is the Host it sends, the page's own name. Control requests are
// taken only for a Host that is an IP address literal, "localhost", or a name
// the owner lists in the file allowed_hosts of the station directory (one
// name a line, without port; blank lines and lines beginning with "#" are
// skipped). A request without any Host comes from no browser and passes, as
// scripts and old clients always have.
#include <optional>
#include <string>

// The name of a Host value without its port: "[::1]:8073" -> "::1",
// "Station:80" -> "Station"; nothing when the value is no host[:port].
std::optional<std::string> host_name_of(const std::string& host);

// Nothing when the request's Host may drive the station, else the reason to
// refuse. The list file is read afresh each time; a missing one lists nothing.
std::optional<std::string> host_refusal(const std::string& request_text,
                                        const std::string& allowed_hosts_path);
