#pragma once
// The station API. Each handler builds the one response of its request;
// handle_client sends it.
#include <optional>
#include <string>

#include "app.h"
#include "http/http.h"

Response status_response(const App& app);
// action is "start", "stop" or "restart"; the router has checked the method.
Response control_response(const App& app, const std::string& action);
Response log_response(const App& app, const std::string& query);
Response config_response(const App& app);
Response offsets_response(const App& app);
Response spectrum_response(const App& app);
Response peaks_response(const App& app);
// Tagged with the state of data/uploads.json: an If-None-Match that names
// the tag is answered 304 without reading the file.
Response uploads_response(const App& app,
                          const std::optional<std::string>& if_none_match = std::nullopt);
std::string radiosondes_json(const App& app);
